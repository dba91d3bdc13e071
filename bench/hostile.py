#!/usr/bin/python3
"""Cost of hostile inputs: small hand-made files that ask for a lot of work.

Builds each input in a temporary folder (or --dir, where built inputs are
kept and reused), runs the docsift command on it and prints, per input, its
size, the exit status, the CPU seconds and peak memory of the run (the
child's own rusage), the bytes of text written and the first line of the
messages. The goal: every input of 10 MB or less within 2 s of CPU and
512 MB of peak memory with the default limits.

  /usr/bin/python3 bench/hostile.py [--bin build/docsift] [--dir DIR] [--only NAME] [--timeout S]
"""
import argparse
import os
import resource
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

MiB = 1 << 20


# ---- building blocks ----

def deflate_repeated(unit, total, head=b"", tail=b""):
    """Raw deflate of head + unit repeated up to total bytes + tail; returns
    (compressed, crc32, size). Fed in big chunks so building stays quick."""
    comp = zlib.compressobj(9, zlib.DEFLATED, -15, 9)
    out = [comp.compress(head)]
    crc = zlib.crc32(head)
    size = len(head)
    chunk = unit * max(1, (4 * MiB) // len(unit))
    body = (total // len(unit)) * len(unit)
    left = body
    while left > 0:
        piece = chunk if left >= len(chunk) else chunk[:left]
        out.append(comp.compress(piece))
        crc = zlib.crc32(piece, crc)
        left -= len(piece)
    out.append(comp.compress(tail))
    crc = zlib.crc32(tail, crc)
    out.append(comp.flush())
    return b"".join(out), crc & 0xFFFFFFFF, size + body + len(tail)


def stored(data):
    return (data, zlib.crc32(data) & 0xFFFFFFFF, len(data), 0)


def deflated(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    z = c.compress(data) + c.flush()
    return (z, zlib.crc32(data) & 0xFFFFFFFF, len(data), 8)


def write_zip(path, members):
    """members: list of (name, (data, crc, size, method)); sizes < 4 GiB."""
    with open(path, "wb") as f:
        central = []
        for name, (data, crc, size, method) in members:
            off = f.tell()
            n = name.encode()
            f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, 0, 0x21, crc, len(data), size, len(n), 0))
            f.write(n)
            f.write(data)
            central.append(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, method, 0, 0x21, crc, len(data),
                                       size, len(n), 0, 0, 0, 0, 0, off) + n)
        cd = f.tell()
        for c in central:
            f.write(c)
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(central), len(central), f.tell() - cd, cd, 0))


def docx(path, document_member):
    ct = (b'<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/'
          b'content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.'
          b'relationships+xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.'
          b'openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
    rels = (b'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/'
            b'2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/'
            b'2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>')
    write_zip(path, [("[Content_Types].xml", deflated(ct)), ("_rels/.rels", deflated(rels)),
                     ("word/document.xml", document_member)])


W_HEAD = (b'<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/'
          b'wordprocessingml/2006/main"><w:body>')
W_TAIL = b"</w:body></w:document>"


def pdf(path, page_contents, streams):
    """page_contents: per page, a list of stream indexes (its /Contents);
    streams: list of (dict_extra, data) written once each."""
    objs = {}
    n_pages = len(page_contents)
    font = 3
    first_stream = 4
    first_page = first_stream + len(streams)
    objs[1] = b"<< /Type /Catalog /Pages 2 0 R >>"
    kids = b" ".join(b"%d 0 R" % (first_page + i) for i in range(n_pages))
    objs[2] = b"<< /Type /Pages /Kids [" + kids + b"] /Count %d >>" % n_pages
    objs[font] = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
    with open(path, "wb") as f:
        f.write(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
        offsets = {}

        def put(num, body, stream=None):
            offsets[num] = f.tell()
            f.write(b"%d 0 obj\n" % num)
            f.write(body)
            if stream is not None:
                f.write(b"\nstream\n")
                f.write(stream)
                f.write(b"\nendstream")
            f.write(b"\nendobj\n")

        put(1, objs[1])
        put(2, objs[2])
        put(font, objs[font])
        for i, (extra, data) in enumerate(streams):
            put(first_stream + i, b"<< /Length %d %s >>" % (len(data), extra), data)
        for p, parts in enumerate(page_contents):
            refs = b" ".join(b"%d 0 R" % (first_stream + s) for s in parts)
            contents = b"[" + refs + b"]" if len(parts) != 1 else refs
            put(first_page + p, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 "
                b"%d 0 R >> >> /Contents %s >>" % (font, contents))
        size = first_page + n_pages
        xref = f.tell()
        f.write(b"xref\n0 %d\n0000000000 65535 f \n" % size)
        for num in range(1, size):
            f.write(b"%010d 00000 n \n" % offsets[num])
        f.write(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref))


def flate(unit, total, head=b"", tail=b""):
    """zlib (not raw) stream of head + repeated unit + tail."""
    raw, crc, size = deflate_repeated(unit, total, head, tail)
    # zlib wrapper: header, raw deflate, Adler-32 of the data.
    adler = 1
    # Adler-32 of a long repetition is computed piecewise like the CRC.
    adler = zlib.adler32(head, adler)
    chunk = unit * max(1, (4 * MiB) // len(unit))
    left = (total // len(unit)) * len(unit)
    while left > 0:
        piece = chunk if left >= len(chunk) else chunk[:left]
        adler = zlib.adler32(piece, adler)
        left -= len(piece)
    adler = zlib.adler32(tail, adler)
    return b"\x78\xda" + raw + struct.pack(">I", adler & 0xFFFFFFFF)


# ---- the inputs ----

def build_docx_zero_bomb(path):
    z, crc, size = deflate_repeated(b"\0", 10 ** 9)
    docx(path, (z, crc, size, 8))


def build_docx_900mb_text(path):
    z, crc, size = deflate_repeated(b"ab ", 900 * 10 ** 6,
                                    W_HEAD + b"<w:p><w:r><w:t>", b"</w:t></w:r></w:p>" + W_TAIL)
    docx(path, (z, crc, size, 8))


def build_docx_10m_paragraphs(path):
    z, crc, size = deflate_repeated(b"<w:p><w:r><w:t>a</w:t></w:r></w:p>", 10 ** 7 * 34, W_HEAD, W_TAIL)
    docx(path, (z, crc, size, 8))


def build_epub_5x1gb(path):
    head = b'<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml"><body><p>'
    z, crc, size = deflate_repeated(b"ab ", 10 ** 9, head, b"</p></body></html>")
    container = (b'<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:'
                 b'container"><rootfiles><rootfile full-path="OPS/book.opf" media-type="application/oebps-package'
                 b'+xml"/></rootfiles></container>')
    items = b"".join(b'<item id="c%d" href="c%d.xhtml" media-type="application/xhtml+xml"/>' % (i, i) for i in range(5))
    refs = b"".join(b'<itemref idref="c%d"/>' % i for i in range(5))
    opf = (b'<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="2.0"><metadata xmlns:dc='
           b'"http://purl.org/dc/elements/1.1/"><dc:title>Big</dc:title></metadata><manifest>' + items +
           b'</manifest><spine>' + refs + b'</spine></package>')
    members = [("mimetype", stored(b"application/epub+zip")), ("META-INF/container.xml", deflated(container)),
               ("OPS/book.opf", deflated(opf))]
    members += [("OPS/c%d.xhtml" % i, (z, crc, size, 8)) for i in range(5)]
    write_zip(path, members)


def build_pdf_8_refs(path):
    data = flate(b"q 1 0 0 1 0 0 cm Q\n", 256 * MiB)
    pdf(path, [[0] * 8], [(b"/Filter /FlateDecode", data)])


def build_pdf_200_pages(path):
    data = flate(b"q 1 0 0 1 0 0 cm Q\n", 256 * MiB)
    pdf(path, [[i] for i in range(200)], [(b"/Filter /FlateDecode", data)] * 200)


def build_pdf_tj_one_position(path):
    data = flate(b"(The same words again) Tj 0 0 Td\n", 256 * MiB, b"BT /F1 12 Tf 72 700 Td\n", b"ET\n")
    pdf(path, [[0]], [(b"/Filter /FlateDecode", data)])


def build_pdf_8m_runs(path):
    # One-letter runs, each a little further right and lower (8M runs).
    rows = []
    for i in range(1000):
        rows.append(b"(%c) Tj " % (97 + i % 26))
    unit = b"".join(rows) + b"\n"
    data = flate(unit, 8 * 10 ** 6 * 7, b"BT /F1 1 Tf 0.001 Tc 10 700 Td\n", b"ET\n")
    pdf(path, [[0]], [(b"/Filter /FlateDecode", data)])


def build_pdf_2m_close_lines(path):
    data = flate(b"(abcdefghij) '\n", 2 * 10 ** 6 * 15, b"BT /F1 10 Tf 0.001 TL 72 750 Td\n", b"ET\n")
    pdf(path, [[0]], [(b"/Filter /FlateDecode", data)])


# ---- documents inside documents (bounded by the tree's limits) ----

def zip_bytes(members):
    """A ZIP archive of (name, bytes) members, each deflated, as bytes."""
    import io
    buf = io.BytesIO()
    central = []
    for name, data in members:
        z, crc, size, method = deflated(data) if isinstance(data, bytes) else data
        off = buf.tell()
        n = name.encode()
        buf.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, 0, 0x21, crc, len(z), size, len(n), 0))
        buf.write(n)
        buf.write(z)
        central.append(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, method, 0, 0x21, crc, len(z), size,
                                   len(n), 0, 0, 0, 0, 0, off) + n)
    cd = buf.tell()
    for c in central:
        buf.write(c)
    buf.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(central), len(central), buf.tell() - cd, cd, 0))
    return buf.getvalue()


def build_zip_of_zips(path):
    # 42.zip-like: 16 members of 512 MiB of zeros per leaf, three more
    # levels of 16 archives each: 32 TiB claimed.
    z, crc, size = deflate_repeated(b"\0", 1 << 29)
    level = zip_bytes([("zeros%02d.bin" % i, (z, crc, size, 8)) for i in range(16)])
    for depth in range(3):
        level = zip_bytes([("level%d-%02d.zip" % (depth, i), level) for i in range(16)])
    with open(path, "wb") as f:
        f.write(level)


def build_docx_self_embedding(path):
    # A DOCX whose word/embeddings/ holds a DOCX ... twelve levels deep.
    ct = (b'<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/'
          b'content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.'
          b'relationships+xml"/><Default Extension="docx" ContentType="application/vnd.openxmlformats-'
          b'officedocument.wordprocessingml.document"/><Override PartName="/word/document.xml" ContentType="'
          b'application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
    rels = (b'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/'
            b'2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/'
            b'2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>')
    inner = None
    for level in range(12, 0, -1):
        members = [("[Content_Types].xml", ct), ("_rels/.rels", rels),
                   ("word/document.xml", W_HEAD + b"<w:p><w:r><w:t>Level %d</w:t></w:r></w:p>" % level + W_TAIL)]
        if inner is not None:
            members.append(("word/embeddings/level%d.docx" % (level + 1), inner))
        inner = zip_bytes(members)
    with open(path, "wb") as f:
        f.write(inner)


def build_eml_100k_attachments(path):
    with open(path, "wb") as f:
        f.write(b"From: a@example.org\r\nSubject: flood\r\nMIME-Version: 1.0\r\n"
                b"Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nBody.\r\n")
        for i in range(100000):
            f.write(b"--b\r\nContent-Type: application/octet-stream\r\n"
                    b"Content-Disposition: attachment; filename=f%d.bin\r\n\r\nx\r\n" % i)
        f.write(b"--b--\r\n")


def build_pdf_attachment_bomb(path):
    # An attached file whose stream inflates to 4 GiB of zeros.
    bomb = flate(b"\0", 4 << 30)
    objs = [
        b"<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [(zeros.bin) 4 0 R] >> >> >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R >>",
        b"<< /Type /Filespec /F (zeros.bin) /EF << /F 5 0 R >> >>",
        None,
        None,
    ]
    content = b"BT /F1 12 Tf 72 700 Td (Cover page) Tj ET"
    with open(path, "wb") as f:
        f.write(b"%PDF-1.7\n")
        offsets = []
        for i, body in enumerate(objs, 1):
            offsets.append(f.tell())
            if i == 5:
                f.write(b"5 0 obj\n<< /Type /EmbeddedFile /Filter /FlateDecode /Length %d >>\nstream\n" % len(bomb))
                f.write(bomb + b"\nendstream\nendobj\n")
            elif i == 6:
                f.write(b"6 0 obj\n<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream\nendobj\n")
            else:
                f.write(b"%d 0 obj\n" % i + body + b"\nendobj\n")
        xref = f.tell()
        f.write(b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1))
        for off in offsets:
            f.write(b"%010d 00000 n \n" % off)
        f.write(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref))


INPUTS = [
    ("docx-zero-bomb", "docx", build_docx_zero_bomb, "document.xml inflates to 10^9 zero bytes"),
    ("docx-900mb-text", "docx", build_docx_900mb_text, "900 MB of text in one paragraph"),
    ("epub-5x1gb", "epub", build_epub_5x1gb, "5 chapters of 1 GB each"),
    ("docx-10m-paragraphs", "docx", build_docx_10m_paragraphs, "10M tiny paragraphs"),
    ("pdf-8-refs", "pdf", build_pdf_8_refs, "/Contents = 8 references to one 256 MiB stream"),
    ("pdf-200-pages", "pdf", build_pdf_200_pages, "200 pages x 256 MiB Flate each"),
    ("pdf-tj-one-position", "pdf", build_pdf_tj_one_position, "256 MiB of Tj text at one position"),
    ("pdf-8m-runs", "pdf", build_pdf_8m_runs, "8M one-letter text runs"),
    ("pdf-2m-close-lines", "pdf", build_pdf_2m_close_lines, "2M close lines of 10 letters"),
    ("zip-of-zips", "zip", build_zip_of_zips, "42.zip-like: 4 levels of 16, 32 TiB of zeros claimed"),
    ("docx-self-embedding", "docx", build_docx_self_embedding, "a DOCX embedding a DOCX, 12 levels deep"),
    ("eml-100k-attachments", "eml", build_eml_100k_attachments, "an e-mail with 100,000 tiny attachments"),
    ("pdf-attachment-bomb", "pdf", build_pdf_attachment_bomb, "an attached file inflating to 4 GiB"),
]


# ---- running ----

def run(binary, path, out_path, timeout):
    """(exit status or 'killed', CPU s, peak MB, first message line, text bytes)"""
    with open(out_path, "wb") as out, tempfile.TemporaryFile() as err:
        proc = subprocess.Popen([binary, path], stdout=out, stderr=err)
        start = time.monotonic()
        status = None
        while True:
            pid, st, ru = os.wait4(proc.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() - start > timeout:
                os.kill(proc.pid, signal.SIGKILL)
                pid, st, ru = os.wait4(proc.pid, 0)
                status = "killed"
                break
            time.sleep(0.02)
        proc.returncode = 0  # reaped above
        if status is None:
            status = os.waitstatus_to_exitcode(st)
        err.seek(0)
        lines = err.read().decode("utf-8", "replace").splitlines()
    cpu = ru.ru_utime + ru.ru_stime
    peak = ru.ru_maxrss / 1024.0  # KiB -> MiB
    msg = lines[0] if lines else ""
    if path in msg:
        msg = msg.split(path + ": ", 1)[-1]
    if len(lines) > 1:
        msg += " (+%d)" % (len(lines) - 1)
    return status, cpu, peak, msg, os.path.getsize(out_path)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", default="build/docsift")
    ap.add_argument("--dir", help="folder for the inputs (kept and reused); default a temporary one")
    ap.add_argument("--only", action="append", help="run only this input (repeatable)")
    ap.add_argument("--timeout", type=float, default=120.0, help="wall-clock seconds per run")
    args = ap.parse_args()
    binary = os.path.abspath(args.bin)
    tmp = None
    folder = args.dir
    if not folder:
        tmp = tempfile.TemporaryDirectory(prefix="hostile-")
        folder = tmp.name
    os.makedirs(folder, exist_ok=True)
    print("| input | size | exit | CPU s | peak MB | text bytes | goal | message |")
    print("|---|---|---|---|---|---|---|---|")
    failed = 0
    for name, ext, build, what in INPUTS:
        if args.only and name not in args.only:
            continue
        path = os.path.join(folder, name + "." + ext)
        if not os.path.exists(path):
            build(path + ".part")
            os.rename(path + ".part", path)
        size = os.path.getsize(path)
        status, cpu, peak, msg, text = run(binary, path, os.path.join(folder, name + ".txt"), args.timeout)
        small = size <= 10 * MiB
        ok = status != "killed" and cpu <= 2.0 and peak <= 512
        goal = ("ok" if ok else "MISSED") if small else "n/a (> 10 MB)"
        if small and not ok:
            failed += 1
        print("| %s: %s | %.0f KB | %s | %.2f | %.0f | %d | %s | %s |" %
              (name, what, size / 1024.0, status, cpu, peak, text, goal, msg.replace("|", "/")[:100]))
        sys.stdout.flush()
        os.remove(os.path.join(folder, name + ".txt"))
    if tmp:
        tmp.cleanup()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
