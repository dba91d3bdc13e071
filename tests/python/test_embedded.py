"""Documents inside documents through `import docsift`: the tree of an
archive holding a message with an attachment, as the command reports it."""

import io
import json
import subprocess
import zipfile

import docsift

from conftest import command_path


def message(subject: str, body: str, attachment: bytes = b"") -> bytes:
    if not attachment:
        return f"From: a@example.org\r\nTo: b@example.org\r\nSubject: {subject}\r\n\r\n{body}\r\n".encode()
    import base64
    b64 = base64.encodebytes(attachment).decode().replace("\n", "\r\n")
    return ("From: a@example.org\r\nTo: b@example.org\r\nSubject: " + subject + "\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n" + body +
            "\r\n--b\r\nContent-Type: application/zip\r\nContent-Transfer-Encoding: base64\r\n"
            "Content-Disposition: attachment; filename=\"inner.zip\"\r\n\r\n" + b64 + "--b--\r\n").encode()


def zipped(members) -> bytes:
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in members:
            z.writestr(name, data)
    return out.getvalue()


def test_tree_matches_the_command(tmp_path):
    inner = zipped([("deep.eml", message("Deep", "Deepest words."))])
    outer = zipped([("mail/top.eml", message("Top", "Top words.", inner))])
    path = tmp_path / "bundle.zip"
    path.write_bytes(outer)

    e = docsift.extract(str(path))
    assert e.status == "ok" and e.reader == "zip"
    assert [(d.path, d.depth, d.reader) for d in e.embedded] == [
        ("bundle.zip/mail/top.eml", 1, "eml"),
        ("bundle.zip/mail/top.eml/attachment-1/inner.zip", 2, "zip"),
        ("bundle.zip/mail/top.eml/attachment-1/inner.zip/deep.eml", 3, "eml"),
    ]
    top, _, deep = e.embedded
    assert top.text == "Top words.\n" and top.properties["title"] == "Top"
    assert top.properties["to"] == "b@example.org"
    assert deep.parent == e.embedded[1].path and deep.text == "Deepest words.\n"
    assert isinstance(deep, docsift.EmbeddedDocument) and deep.succeeded

    # The same records as the command's, field by field.
    out = subprocess.run([command_path(), "--embedded", "records", str(path)], capture_output=True, check=True)
    records = [json.loads(line) for line in out.stdout.decode().splitlines()]
    assert [r["path"] for r in records[1:]] == [d.path for d in e.embedded]
    for r, d in zip(records[1:], e.embedded):
        assert (r["sha256"], r["name"], r["status"], r["text"]) == (d.sha256, d.name, d.status, d.text)

    # Bytes work alike, and the worker pool carries the tree across processes.
    assert [d.path for d in docsift.extract(("bundle.zip", outer)).embedded] == [d.path for d in e.embedded]
    many = list(docsift.extract_many([str(path)]))
    assert many[0]["embedded"] == [d.to_dict() for d in e.embedded]
