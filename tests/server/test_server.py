#!/usr/bin/python3
"""docsift serve over real HTTP on loopback, as clients of the Tika server
use it: curl and Python's http.client with Tika's request forms. Answers are
compared with the command's output for the same documents.

usage: test_server.py DOCSIFT SAMPLES_DIR [CORPUS_DIR]
With CORPUS_DIR (and DOCSIFT_SERVER_CORPUS=1), every corpus document is
compared instead of the samples-based checks; exit status 77 when the corpus
is absent (ctest counts it as skipped).
"""
import base64
import hashlib
import http.client
import json
import os
import select
import signal
import struct
import subprocess
import sys
import threading
import time
import unittest

DOCSIFT = SAMPLES = CORPUS = None
REQUEST_TIMEOUT = 60       # seconds per HTTP request or command run
MAX_BODY = 4 << 20


class Server:
    """A docsift serve process on a free loopback port, stopped by SIGTERM."""

    def __init__(self, *args, env=None):
        e = dict(os.environ)
        e.update(env or {})
        self.proc = subprocess.Popen([DOCSIFT, "serve", "--host", "127.0.0.1", "--port", "0", *args],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=e)
        self.log = []
        deadline = time.monotonic() + 20
        line = b""
        while not line.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.proc.stderr], [], [], left)[0]:
                self.proc.kill()
                raise RuntimeError("the server did not start")
            chunk = os.read(self.proc.stderr.fileno(), 1)
            if not chunk:
                raise RuntimeError("the server exited: " + line.decode())
            line += chunk
        self.first_line = line.decode()
        self.port = int(line.split(b"http://127.0.0.1:")[1].split()[0])
        self.reader = threading.Thread(target=self._read_log, daemon=True)
        self.reader.start()

    def _read_log(self):
        for raw in self.proc.stderr:
            self.log.append(raw.decode("utf-8", "replace"))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            code = self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise
        self.reader.join(timeout=5)
        return code

    def connection(self):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=REQUEST_TIMEOUT)

    def request(self, method, path, body=None, headers=None, conn=None):
        own = conn is None
        conn = conn or self.connection()
        try:
            for attempt in (0, 1):
                try:
                    conn.request(method, path, body=body, headers=headers or {})
                    r = conn.getresponse()
                    data = r.read()
                    return r.status, dict((k.lower(), v) for k, v in r.getheaders()), data
                except (BrokenPipeError, ConnectionResetError, http.client.RemoteDisconnected):
                    # a kept-alive connection the server closed after its idle time: one new try,
                    # as HTTP client libraries do
                    if own or attempt:
                        raise
                    conn.close()
        finally:
            if own:
                conn.close()

    def curl(self, *args):
        out = subprocess.run(["curl", "-s", "-S", "--max-time", str(REQUEST_TIMEOUT), "-w", "\n%{http_code}", *args],
                             capture_output=True, timeout=REQUEST_TIMEOUT + 5, check=True).stdout
        body, _, code = out.rpartition(b"\n")
        return int(code), body


def run_command(*args, env=None):
    e = dict(os.environ)
    e.update(env or {})
    r = subprocess.run([DOCSIFT, *args], capture_output=True, timeout=REQUEST_TIMEOUT, env=e)
    return r.returncode, r.stdout, r.stderr.decode("utf-8", "replace")


def rc4(key, data):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 255
        s[i], s[j] = s[j], s[i]
    out = bytearray()
    i = j = 0
    for b in data:
        i = (i + 1) & 255
        j = (j + s[i]) & 255
        s[i], s[j] = s[j], s[i]
        out.append(b ^ s[(s[i] + s[j]) & 255])
    return bytes(out)


def encrypted_pdf(user, owner, text):
    """A one-page PDF under the standard security handler, RC4 40-bit (R2)."""
    pad = bytes.fromhex("28BF4E5E4E758A4164004E56FFFA01082E2E00B6D0683E802F0CA9FE6453697A")
    padded = lambda pw: (pw.encode("latin-1") + pad)[:32]
    perms = struct.pack("<i", -4)
    file_id = hashlib.md5(b"docsift server test").digest()
    o_entry = rc4(hashlib.md5(padded(owner)).digest()[:5], padded(user))
    key = hashlib.md5(padded(user) + o_entry + perms + file_id).digest()[:5]
    u_entry = rc4(key, pad)

    def obj_key(num):
        return hashlib.md5(key + num.to_bytes(3, "little") + (0).to_bytes(2, "little")).digest()[:10]

    content = rc4(obj_key(4), ("BT /F1 12 Tf 72 720 Td (%s) Tj ET" % text).encode("latin-1"))
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
        b" /Resources << /Font << /F1 5 0 R >> >> >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        b"<< /Filter /Standard /V 1 /R 2 /O <" + o_entry.hex().encode() + b"> /U <" + u_entry.hex().encode() +
        b"> /P -4 >>",
    ]
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for n, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % n + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += (b"trailer\n<< /Size %d /Root 1 0 R /Encrypt 6 0 R /ID [<%s><%s>] >>\nstartxref\n%d\n%%%%EOF\n"
            % (len(objects) + 1, file_id.hex().encode(), file_id.hex().encode(), xref))
    return bytes(out)


def multipart(field, filename, data, content_type="application/octet-stream"):
    boundary = "docsift-test-boundary-7d1f"
    body = (("--%s\r\nContent-Disposition: form-data; name=\"%s\"; filename=\"%s\"\r\n"
             "Content-Type: %s\r\n\r\n" % (boundary, field, filename, content_type)).encode()
            + data + ("\r\n--%s--\r\n" % boundary).encode())
    return body, "multipart/form-data; boundary=" + boundary


def sample(name):
    path = os.path.join(SAMPLES, name)
    with open(path, "rb") as f:
        return path, f.read()


class ServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The server's zone is not UTC, so that dates must be converted.
        cls.server = Server("-j", "2", "--max-body", str(MAX_BODY), env={"TZ": "Europe/Berlin"})

    @classmethod
    def tearDownClass(cls):
        code = cls.server.stop()
        assert code == 0, "the server's exit status was %d" % code

    def samples(self):
        names = sorted(n for n in os.listdir(SAMPLES) if not n.startswith("."))
        self.assertTrue(names)
        return names

    def test_text_endpoints_equal_the_command(self):
        conn = self.server.connection()  # one kept-alive connection for all requests
        for name in self.samples():
            path, data = sample(name)
            with self.subTest(name=name):
                code, plain, _ = run_command(path)
                self.assertEqual(code, 0)
                _, html, _ = run_command("--format", "html", path)
                _, markdown, _ = run_command("--format", "md", path)
                # The name, as clients send it, gives the HTML title (the file name without folders).
                named = {"File-Name": name}
                forms = [("/tika", {}, plain, "text/plain"),
                         ("/tika", {"Accept": "text/plain"}, plain, "text/plain"),
                         ("/tika/text", {}, plain, "text/plain"),
                         ("/tika", {"Accept": "text/html", **named}, html, "text/html"),
                         ("/tika/html", named, html, "text/html"),
                         ("/tika", {"Accept": "text/markdown"}, markdown, "text/markdown"),
                         ("/tika/md", {}, markdown, "text/markdown")]
                for url, headers, expected, ctype in forms:
                    status, h, body = self.server.request("PUT", url, data, headers, conn)
                    self.assertEqual(status, 200, url)
                    self.assertEqual(body, expected, url)
                    self.assertTrue(h["content-type"].startswith(ctype), h["content-type"])
                    self.assertEqual(h.get("x-docsift-status"), "ok")
                # curl -T, as Tika's documentation writes it
                status, body = self.server.curl("-T", path, "http://127.0.0.1:%d/tika" % self.server.port)
                self.assertEqual((status, body), (200, plain))
                status, body = self.server.curl("-X", "PUT", "--data-binary", "@" + path,
                                                "http://127.0.0.1:%d/tika/text" % self.server.port)
                self.assertEqual((status, body), (200, plain))

    def test_json_meta_and_rmeta(self):
        for name in self.samples():
            path, data = sample(name)
            with self.subTest(name=name):
                _, plain, _ = run_command(path)
                _, html, _ = run_command("--format", "html", path)
                _, meta_out, _ = run_command("--meta", path, env={"TZ": "UTC"})
                props = json.loads(meta_out)
                headers = {"File-Name": name}

                status, h, body = self.server.request("PUT", "/tika", data, dict(headers, Accept="application/json"))
                self.assertEqual(status, 200)
                self.assertEqual(h["content-type"], "application/json")
                obj = json.loads(body)
                self.assertEqual(obj["X-TIKA:content"], plain.decode())
                self.assertEqual(obj["resourceName"], name)
                self.assertEqual(obj["Content-Length"], str(len(data)))
                self.assertIn("docsift", obj["X-TIKA:Parsed-By"])
                self.assertGreaterEqual(int(obj["X-TIKA:parse_time_millis"]), 0)
                for key, prop in [("dc:title", "title"), ("dc:creator", "author"), ("meta:last-author", "last_author"),
                                  ("meta:word-count", "word_count"), ("meta:page-count", "page_count"),
                                  ("dc:language", "language")]:
                    self.assertEqual(obj.get(key), str(props[prop]) if prop in props else None, key)
                for key, prop in [("dcterms:created", "created"), ("dcterms:modified", "last_saved")]:
                    # the server runs in another time zone than the command: the same UTC instant
                    self.assertEqual(obj.get(key), props.get(prop), key)
                if "page_count" in props or name.endswith(".pdf"):
                    self.assertRegex(obj["xmpTPg:NPages"], r"^[1-9][0-9]*$")

                status, _, body = self.server.request("PUT", "/tika/json", data, headers)
                self.assertEqual((status, json.loads(body)["X-TIKA:content"]), (200, plain.decode()))
                status, _, body = self.server.request("PUT", "/tika/html", data, dict(headers, Accept="application/json"))
                self.assertEqual(json.loads(body)["X-TIKA:content"], html.decode())

                status, h, body = self.server.request("PUT", "/meta", data, dict(headers, Accept="application/json"))
                meta = json.loads(body)
                self.assertNotIn("X-TIKA:content", meta)
                self.assertEqual({k: v for k, v in meta.items() if k != "X-TIKA:parse_time_millis"},
                                 {k: v for k, v in obj.items() if k not in ("X-TIKA:content", "X-TIKA:parse_time_millis")})
                status, h, body = self.server.request("PUT", "/meta", data, headers)  # CSV by default
                self.assertTrue(h["content-type"].startswith("text/csv"))
                self.assertIn(b'"Content-Type","%s"' % meta["Content-Type"].encode(), body)
                if "dc:title" in meta:
                    status, _, body = self.server.request("PUT", "/meta/dc:title", data, dict(headers, Accept="text/plain"))
                    self.assertEqual((status, body.decode()), (200, meta["dc:title"] + "\n"))
                status, _, _ = self.server.request("PUT", "/meta/no:such-key", data, headers)
                self.assertEqual(status, 404)

                for url, expected in [("/rmeta", html), ("/rmeta/text", plain), ("/rmeta/html", html),
                                      ("/rmeta/ignore", None)]:
                    status, h, body = self.server.request("PUT", url, data, headers)
                    self.assertEqual(status, 200, url)
                    docs = json.loads(body)
                    self.assertIsInstance(docs, list)
                    self.assertEqual(len(docs), 1)
                    self.assertEqual(docs[0].get("X-TIKA:content"), expected.decode() if expected else None, url)
                    self.assertEqual(docs[0]["X-TIKA:embedded_depth"], "0")

                status, _, body = self.server.request("PUT", "/detect/stream", data, headers)
                self.assertEqual((status, body.decode().strip()), (200, meta["Content-Type"]))

    def test_embedded_documents_in_rmeta_and_unpack(self):
        import io
        import zipfile

        def mail(subject, body):
            return f"From: a@example.org\r\nSubject: {subject}\r\n\r\n{body}\r\n".encode()

        inner = io.BytesIO()
        with zipfile.ZipFile(inner, "w") as z:
            z.writestr("deep.eml", mail("Deep", "Deep words."))
        outer = io.BytesIO()
        with zipfile.ZipFile(outer, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("a/top.eml", mail("Top", "Top words."))
            z.writestr("../../evil/inner.zip", inner.getvalue())
        data = outer.getvalue()
        headers = {"File-Name": "bundle.zip"}

        status, _, body = self.server.request("PUT", "/rmeta/text", data, headers)
        self.assertEqual(status, 200)
        docs = json.loads(body)
        self.assertEqual([(d.get("X-TIKA:embedded_resource_path"), d["X-TIKA:embedded_depth"]) for d in docs],
                         [(None, "0"), ("/a/top.eml", "1"), ("/../../evil/inner.zip", "1"),
                          ("/../../evil/inner.zip/deep.eml", "2")])
        self.assertEqual(docs[1]["dc:title"], "Top")
        self.assertEqual(docs[1]["X-TIKA:content"], "Top words.\n")
        self.assertEqual(docs[3]["X-TIKA:content"], "Deep words.\n")
        self.assertEqual(docs[3]["resourceName"], "deep.eml")

        # The text answers carry the embedded text as the command prints it.
        status, _, body = self.server.request("PUT", "/tika/text", data, headers)
        self.assertIn(b"==> bundle.zip/a/top.eml <==\nTop words.", body)

        status, h, body = self.server.request("PUT", "/unpack", data, headers)
        self.assertEqual((status, h["content-type"]), (200, "application/zip"))
        with zipfile.ZipFile(io.BytesIO(body)) as z:
            self.assertEqual(z.namelist(), ["a/top.eml", "evil/inner.zip", "evil/inner.zip.embedded/deep.eml"])
            self.assertEqual(z.read("a/top.eml"), mail("Top", "Top words."))
            self.assertEqual(z.read("evil/inner.zip"), inner.getvalue())
        status, _, _ = self.server.request("PUT", "/unpack", mail("Alone", "No attachments."), {"File-Name": "a.eml"})
        self.assertEqual(status, 204)

    def test_native_record_equals_the_command(self):
        for name in self.samples():
            path, data = sample(name)
            with self.subTest(name=name):
                _, out, _ = run_command("--json", path)
                expected = json.loads(out)
                status, _, body = self.server.request("POST", "/extract", data, {"File-Name": name})
                self.assertEqual(status, 200)
                record = json.loads(body)
                self.assertEqual(record.pop("file"), name)
                expected.pop("file")
                self.assertEqual(record, expected)

    def test_page_range(self):
        path, data = sample("field-report.pdf")
        _, second, _ = run_command("--json", "--pages", "2", path)
        status, _, body = self.server.request("POST", "/extract?pages=2", data, {"File-Name": "field-report.pdf"})
        self.assertEqual(status, 200)
        record = json.loads(body)
        self.assertEqual(record["text"], json.loads(second)["text"])
        self.assertNotIn("\f", record["text"])
        status, _, body = self.server.request("POST", "/extract?pages=2-1", data, {"File-Name": "field-report.pdf"})
        self.assertEqual(status, 400)
        _, docx = sample("field-report.docx")
        status, _, body = self.server.request("POST", "/extract?pages=1", docx, {"File-Name": "field-report.docx"})
        self.assertEqual((status, json.loads(body)["status"]), (200, "unsupported"))

    def test_form_uploads_and_name_hints(self):
        path, data = sample("field-report.docx")
        _, plain, _ = run_command(path)
        status, body = self.server.curl("-F", "upload=@" + path, "http://127.0.0.1:%d/tika/form" % self.server.port)
        self.assertEqual((status, body), (200, plain))
        form, ctype = multipart("upload", "field-report.docx", data)
        status, _, body = self.server.request("POST", "/tika/form", form, {"Content-Type": ctype})
        self.assertEqual((status, body), (200, plain))
        status, _, body = self.server.request("POST", "/rmeta/form/text", form, {"Content-Type": ctype})
        self.assertEqual(json.loads(body)[0]["resourceName"], "field-report.docx")
        status, _, _ = self.server.request("POST", "/tika/form", data, {})  # not a form
        self.assertEqual(status, 400)
        # Content-Disposition names the file; path elements are dropped.
        for header in ['attachment; filename="../../etc/field-report.docx"',
                       "attachment; filename*=UTF-8''field%20report.docx"]:
            status, _, body = self.server.request("PUT", "/meta", data,
                                                  {"Content-Disposition": header, "Accept": "application/json"})
            self.assertIn(json.loads(body)["resourceName"], ("field-report.docx", "field report.docx"))

    def test_passwords(self):
        data = encrypted_pdf("secret", "owner", "Tide tables for the estuary")
        cases = [({}, 422, "encrypted", "a password is needed"),
                 ({"Password": "wrong"}, 422, "encrypted", "not right"),
                 ({"Password": "secret"}, 200, "ok", "Tide tables for the estuary"),
                 ({"PasswordBase64UTF8": base64.b64encode(b"secret").decode()}, 200, "ok", "Tide tables"),
                 ({"Password": "owner"}, 200, "ok", "Tide tables")]
        for headers, code, state, text in cases:
            with self.subTest(headers=headers):
                status, h, body = self.server.request("PUT", "/tika", data, headers)
                self.assertEqual((status, h["x-docsift-status"]), (code, state))
                self.assertIn(text, body.decode())
        pdf = os.path.join(os.environ.get("TMPDIR", "/tmp"), "docsift_server_locked_%d.pdf" % os.getpid())
        with open(pdf, "wb") as f:
            f.write(data)
        try:
            status, body = self.server.curl("-T", pdf, "-H", "Password: secret",
                                            "http://127.0.0.1:%d/tika" % self.server.port)
            _, out, _ = run_command("--password", "secret", pdf)
            self.assertEqual((status, body), (200, out))
        finally:
            os.remove(pdf)

    def test_error_statuses(self):
        _, docdata = sample("field-report.doc")
        cases = [("unsupported", os.urandom(2000) + b"\0" * 100, 415),
                 ("damaged", docdata[:5000], 422),
                 ("empty", b"", 415)]
        conn = self.server.connection()
        for state, data, code in cases:
            with self.subTest(state=state):
                for url in ("/tika", "/rmeta", "/meta", "/tika/json"):
                    status, h, body = self.server.request("PUT", url, data, {"File-Name": "x.doc"} if state == "damaged" else {}, conn)
                    self.assertEqual(status, code, url)
                    self.assertTrue(body.strip(), "a message")
                # the native record answers 200 with the status inside
                status, _, body = self.server.request("PUT", "/extract", data, {}, conn)
                self.assertEqual(status, 200)
                self.assertIn(json.loads(body)["status"], ("unsupported", "damaged"))
        # Too large: refused, and the same connection still serves the next request.
        status, _, body = self.server.request("PUT", "/tika", b"\0" * (MAX_BODY + 1), {}, conn)
        self.assertEqual(status, 413)
        status, _, _ = self.server.request("GET", "/version", None, {}, conn)
        self.assertEqual(status, 200)
        big = os.path.join(os.environ.get("TMPDIR", "/tmp"), "docsift_server_big_%d" % os.getpid())
        with open(big, "wb") as f:
            f.truncate(MAX_BODY * 3)
        try:
            status, _ = self.server.curl("-T", big, "http://127.0.0.1:%d/tika" % self.server.port)
            self.assertEqual(status, 413)
        finally:
            os.remove(big)
        # Header lines and URLs are bounded.
        self.assertEqual(self.server.request("PUT", "/tika", b"x", {"X-Long": "a" * 10000})[0], 400)
        self.assertEqual(self.server.request("GET", "/" + "a" * 10000)[0], 414)
        # Unknown endpoints and methods; no request names a server-side file.
        self.assertEqual(self.server.request("PUT", "/nothing", b"abc", {}, conn)[0], 404)
        self.assertEqual(self.server.request("GET", "/etc/passwd", None, {}, conn)[0], 404)
        self.assertEqual(self.server.request("PUT", "/tika", b"", {"fileUrl": "file:///etc/passwd"}, conn)[0], 415)
        self.assertEqual(self.server.request("GET", "/version", None, {}, conn)[0], 200)

    def test_service_endpoints(self):
        status, _, body = self.server.request("GET", "/version")
        _, out, _ = run_command("--version")
        self.assertEqual((status, body), (200, out))
        status, _, body = self.server.request("GET", "/tika")
        self.assertEqual(status, 200)
        self.assertIn(b"PUT", body)
        status, _, body = self.server.request("GET", "/health")
        health = json.loads(body)
        self.assertEqual((status, health["status"], health["workers"]), (200, "ok", 2))
        status, _, body = self.server.request("GET", "/parsers", None, {"Accept": "application/json"})
        parsers = json.loads(body)
        _, readers, _ = run_command("--list-readers")
        names = sorted(line.split()[1] for line in readers.decode().splitlines())
        self.assertEqual(sorted(p["name"] for p in parsers["children"]), names)
        status, _, body = self.server.request("GET", "/parsers")
        self.assertEqual(len(body.decode().splitlines()), len(names))

    def test_zz_access_log(self):
        # one line per request: time, client, method, path, status, bytes, milliseconds, type
        self.server.request("GET", "/version")
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and not any(" GET /version 200 " in l for l in self.server.log):
            time.sleep(0.05)
        lines = [l for l in self.server.log if " GET /version 200 " in l]
        self.assertTrue(lines)
        self.assertRegex(lines[-1], r"^\S+Z 127\.0\.0\.1 GET /version 200 in=0 out=\d+ \d+ms text/plain\n$")
        self.assertTrue(any(" PUT /tika 415 " in l and l.rstrip().endswith("unsupported") for l in self.server.log))


class ShutdownTest(unittest.TestCase):
    def test_sigterm_finishes_requests_in_flight(self):
        server = Server("-j", "1")
        _, data = sample("field-report.pdf")
        results = []

        def client():
            results.append(server.request("PUT", "/tika", data)[0])

        threads = [threading.Thread(target=client) for _ in range(4)]
        for t in threads:
            t.start()
        time.sleep(0.05)
        code = server.stop()
        for t in threads:
            t.join(timeout=REQUEST_TIMEOUT)
        self.assertEqual(code, 0)
        self.assertTrue(any("stopped" in l for l in server.log))
        # requests that reached the server were answered
        self.assertTrue(all(r == 200 for r in results), results)

    def test_usage_errors(self):
        for args in (["--port", "70000"], ["--max-body", "0"], ["--queue", "x"], ["--nothing"]):
            code, _, err = run_command("serve", *args)
            self.assertEqual(code, 2, args)
            self.assertIn("usage: docsift serve", err)
        code, out, _ = run_command("serve", "--help")
        self.assertEqual(code, 0)
        self.assertIn(b"--max-body", out)


class FaultTest(unittest.TestCase):
    """Workers that crash, hang or run out of memory (the pool's test trigger)."""

    def test_crash_hang_oom_queue_and_drain(self):
        server = Server("-j", "1", "--queue", "0", "--timeout", "2", "--max-memory", "64M",
                        env={"DOCSIFT_TEST_FAULT": "crash:crash-me.doc,hang:hang-me.doc,oom:oom-me.doc"})
        _, data = sample("field-report.doc")
        _, plain, _ = run_command(os.path.join(SAMPLES, "field-report.doc"))
        try:
            for name, code, state in [("crash-me.doc", 422, "crashed"), ("hang-me.doc", 504, "timeout"),
                                      ("oom-me.doc", 422, "out-of-memory")]:
                with self.subTest(name=name):
                    started = time.monotonic()
                    status, h, body = server.request("PUT", "/tika", data, {"File-Name": name})
                    self.assertEqual((status, h["x-docsift-status"]), (code, state))
                    self.assertTrue(body.startswith(state.encode() + b": "), body)
                    self.assertLess(time.monotonic() - started, 30)
                    # the worker was replaced: the next document is read
                    status, _, body = server.request("PUT", "/tika", data, {"File-Name": "fine.doc"})
                    self.assertEqual((status, body), (200, plain))
            status, _, body = server.request("PUT", "/rmeta", data, {"File-Name": "crash-me.doc"})
            self.assertEqual(status, 422)

            # One worker, no queue: a second document while one hangs is refused.
            results = []
            hung = threading.Thread(target=lambda: results.append(
                server.request("PUT", "/tika", data, {"File-Name": "hang-me.doc"})[0]))
            hung.start()
            deadline = time.monotonic() + 10
            while json.loads(server.request("GET", "/health")[2])["in_flight"] < 1 and time.monotonic() < deadline:
                time.sleep(0.02)
            status, h, body = server.request("PUT", "/tika", data, {"File-Name": "fine.doc"})
            self.assertEqual(status, 503)
            self.assertEqual(h.get("retry-after"), "1")
            # SIGTERM while the hanging document is in flight: it is answered, then the server exits.
            code = server.stop()
            hung.join(timeout=REQUEST_TIMEOUT)
            self.assertEqual(results, [504])
            self.assertEqual(code, 0)
        finally:
            if server.proc.poll() is None:
                server.stop()


class CorpusTest(unittest.TestCase):
    """Every corpus document through /tika and /rmeta/text against the command."""

    def test_corpus(self):
        rows = []
        with open(os.path.join(CORPUS, "MANIFEST.tsv"), encoding="utf-8") as f:
            header = f.readline().rstrip("\n").split("\t")
            for line in f:
                row = dict(zip(header, line.rstrip("\n").split("\t")))
                rows.append(row)
        server = Server("-j", "2", "--max-body", "512M")
        deadline = time.monotonic() + 480
        compared = failures = 0
        try:
            conn = server.connection()
            for row in rows:
                if time.monotonic() > deadline:
                    self.fail("the corpus run took too long (%d compared)" % compared)
                path = os.path.join(CORPUS, row["relpath"])
                if not os.path.isfile(path):
                    continue
                args = ["--password", row["password"]] if row.get("password") else []
                code, out, _ = run_command(*args, path)
                with open(path, "rb") as f:
                    data = f.read()
                headers = {"File-Name": os.path.basename(path)}
                pw = row.get("password")
                if pw and pw.isascii() and pw == pw.strip():
                    headers["Password"] = pw
                elif pw:  # header values are trimmed and not UTF-8: Tika's other header
                    headers["PasswordBase64UTF8"] = base64.b64encode(pw.encode()).decode()
                status, h, body = server.request("PUT", "/tika", data, headers, conn)
                with self.subTest(file=row["relpath"]):
                    compared += 1
                    # the command prints the text of partial reads too (exit status 1)
                    if code == 0 or h.get("x-docsift-status") == "partial":
                        self.assertEqual(status, 200)
                        self.assertEqual(body, out)
                        status, _, rbody = server.request("PUT", "/rmeta/text", data, headers, conn)
                        docs = json.loads(rbody)
                        # /rmeta gives each embedded document an object of its own: the first one holds
                        # the document's text alone.
                        own = out if len(docs) == 1 else run_command(*args, "--embedded", "none", path)[1]
                        self.assertEqual(docs[0]["X-TIKA:content"].encode(), own)
                    else:
                        self.assertIn(status, (415, 422, 500, 504), h.get("x-docsift-status"))
                        self.assertEqual(out, b"")
        finally:
            conn.close()
            self.assertEqual(server.stop(), 0)
        print("corpus: %d documents compared" % compared, file=sys.stderr)


def main():
    global DOCSIFT, SAMPLES, CORPUS
    DOCSIFT, SAMPLES = sys.argv[1], sys.argv[2]
    CORPUS = sys.argv[3] if len(sys.argv) > 3 else None
    os.environ.pop("DOCSIFT_TEST_FAULT", None)
    if os.environ.get("DOCSIFT_SERVER_CORPUS"):
        if not CORPUS or not os.path.isfile(os.path.join(CORPUS, "MANIFEST.tsv")):
            print("corpus absent: skipped", file=sys.stderr)
            sys.exit(77)
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(CorpusTest)
    else:
        suite = unittest.TestSuite([unittest.defaultTestLoader.loadTestsFromTestCase(ServerTest),
                                    unittest.defaultTestLoader.loadTestsFromTestCase(ShutdownTest),
                                    unittest.defaultTestLoader.loadTestsFromTestCase(FaultTest)])
    ok = unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful()
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
