"""docsift.extract as Python users call it: results equal the command's,
paths and bytes agree, options act, failures raise the right exceptions."""

import datetime
import json
import pathlib

import pytest

import docsift
from conftest import (CORPUS, SAMPLES, corpus_or_skip, corpus_rows, damaged_palmdoc, encrypted_pdf, run_command,
                      sample_files)

FAILURES = (docsift.Error, FileNotFoundError, MemoryError)


def iso(value):
    # Dates are aware UTC datetimes; the command writes them with "Z".
    if isinstance(value, datetime.datetime):
        assert value.utcoffset() == datetime.timedelta(0)
        return value.strftime("%Y-%m-%dT%H:%M:%SZ")
    return value


def check_failure(path, password, message):
    with pytest.raises(FAILURES) as failure:
        docsift.extract(path, password=password)
    if isinstance(failure.value, docsift.Error):
        assert failure.value.message == message
        assert failure.value.status not in ("ok", "partial", "empty")


def check_against_command_json(path, password):
    """extract equals the record of `docsift --json` (text, parts,
    properties, status, pages, warnings), or raises with its message."""
    rc, out, err = run_command(path, password, "--json")
    # The command's exit status: 0 for ok and empty, 1 for any other status.
    if not out.strip():  # no record: the message is on standard error only
        assert rc == 1 and err.startswith(f"docsift: {path}: "), err
        check_failure(path, password, err[len(f"docsift: {path}: "):-1])
        return
    record = json.loads(out)
    assert rc == (0 if record["status"] in ("ok", "empty") else 1)
    if record["status"] not in ("ok", "partial", "empty"):
        check_failure(path, password, record["message"])
        return
    e = docsift.extract(path, password=password)
    assert e.text == record["text"]
    parts = {k: v for k, v in record.items()
             if k not in ("file", "reader", "status", "message", "warnings", "pages", "text", "properties", "embedded")}
    assert e.parts == parts
    # The embedded documents, in the same order with the same text.
    assert [(d.path, d.status, d.text) for d in e.embedded] == [
        (r["path"], r["status"], r["text"]) for r in record.get("embedded", [])]
    assert {k: iso(v) for k, v in e.properties.items()} == record["properties"]
    assert (e.status, e.reader, e.pages, e.warnings, e.file) == (
        record["status"], record["reader"], record.get("pages", 0), record.get("warnings", []), record["file"])


@pytest.mark.parametrize("path", sample_files(), ids=lambda p: p.name)
def test_sample_equals_command(path):
    rc, out, err = run_command(path)
    assert rc == 0, err
    e = docsift.extract(path)
    assert e.status == "ok"
    assert e.full_text() == out.decode("utf-8")
    check_against_command_json(path, None)


@pytest.mark.parametrize("path,password", corpus_rows() or [pytest.param(None, None, marks=pytest.mark.skip(
    reason="corpus ../shared/corpus is absent"))], ids=lambda v: str(pathlib.Path(v).relative_to(CORPUS))
    if isinstance(v, pathlib.Path) else "")
def test_corpus_equals_command(path, password):
    check_against_command_json(path, password)


def test_corpus_bytes_and_path_agree():
    for path, password in corpus_or_skip():
        try:
            by_path = docsift.extract(path, password=password)
        except FAILURES as failure:
            with pytest.raises(type(failure)):
                docsift.extract((str(path), path.read_bytes()), password=password)
            continue
        by_bytes = docsift.extract((str(path), path.read_bytes()), password=password)
        assert by_bytes == by_path, path


def test_bytes_memoryview_bytearray_and_path_agree():
    for path in sample_files():
        data = path.read_bytes()
        expected = docsift.extract(path).to_dict()
        for source in (data, bytearray(data), memoryview(data), memoryview(bytearray(data))):
            got = docsift.extract(source).to_dict()
            assert got.pop("file") == ""
            assert got == {k: v for k, v in expected.items() if k != "file"}
        assert docsift.extract((path.name, data)).file == path.name
        assert docsift.extract(pathlib.Path(path)) == docsift.extract(str(path))


def test_record_fields():
    e = docsift.extract(SAMPLES / "field-report.pdf")
    assert (e.status, e.reader, e.format, e.pages, e.message, e.warnings) == ("ok", "pdf", "application/pdf", 2, "",
                                                                             [])
    assert e.size == (SAMPLES / "field-report.pdf").stat().st_size
    assert e.properties["title"] == "Field Report: Salt Marsh Survey"
    assert isinstance(e.properties["created"], datetime.datetime)
    assert e.succeeded
    assert set(e.to_dict()) == {"file", "status", "reader", "format", "message", "warnings", "pages", "size", "text",
                                "parts", "properties", "embedded"}
    assert docsift.extract(SAMPLES / "field-report.epub").properties["created"].year > 2000


def test_options():
    ods = SAMPLES / "tide-stations.ods"
    full = docsift.extract(ods)
    assert set(full.parts) == {"headers", "footers"}
    body = docsift.extract(ods, body_only=True)
    assert body.parts == {} and body.text == full.text
    html = docsift.extract(SAMPLES / "field-report.docx", form="html")
    assert html.text.lstrip().startswith("<") and "Salt Marsh" in html.text
    rtf = docsift.extract(SAMPLES / "field-report.docx", form="rtf")
    assert rtf.text.startswith("{\\rtf")
    short = docsift.extract(SAMPLES / "field-report.docx", max_length=40)
    assert 0 < len(short.text.rstrip("\n")) <= 40
    forced = docsift.extract(SAMPLES / "field-report.odt", reader="opendocument")
    assert forced == docsift.extract(SAMPLES / "field-report.odt")
    cp = docsift.extract(SAMPLES / "harbour-notes.pdb", ansi_codepage=1251)
    assert cp.status == "ok"


def test_pages():
    pdf = SAMPLES / "field-report.pdf"
    full = docsift.extract(pdf)
    assert "\f" in full.text and full.pages == 2
    second = full.text[full.text.index("\f") + 1:]
    for pages in (2, "2", "2-2", "2-", (2, None), (2, 2)):
        assert docsift.extract(pdf, pages=pages).text == second, pages
    assert docsift.extract(pdf.read_bytes(), pages="2").text == second
    assert list(docsift.extract_many([pdf], pages="2-"))[0]["text"] == second
    assert docsift.extract(pdf, pages=(3, None)).status == "empty"
    with pytest.raises(docsift.UnsupportedFormatError, match="docx documents have no pages"):
        docsift.extract(SAMPLES / "field-report.docx", pages="1")
    for bad in ("0", "3-1", "a", (0, 2), (3, 1), (1, 2, 3)):
        with pytest.raises((ValueError, TypeError)):
            docsift.extract(pdf, pages=bad)


def test_detect_and_readers():
    names = [r.name for r in docsift.readers()]
    assert {"word", "docx", "pdf", "opendocument", "epub", "palmdoc"} <= set(names)
    for path in sample_files():
        e = docsift.extract(path)
        assert docsift.detect(path) == e.reader
        assert docsift.detect(path.read_bytes()) == e.reader
    assert docsift.detect(b"\x00\x01\x02 binary, no format") is None
    assert docsift.detect(b"plain words, no format") == "text"
    assert docsift.__version__.count(".") == 2


@pytest.mark.parametrize("source,kwargs,error,message", [
    (encrypted_pdf(), {}, docsift.PasswordError, "a password is needed"),
    (encrypted_pdf(), {"password": "wrong"}, docsift.PasswordError, "the password is not right"),
    (encrypted_pdf(), {"passwords": ["a", "b", ""]}, docsift.PasswordError, "the password is not right"),
    (b"\x00\x01\x02\x03 binary bytes, no document", {}, docsift.UnsupportedFormatError, "unsupported file format"),
    (b"", {}, docsift.UnsupportedFormatError, "unsupported file format"),
    (damaged_palmdoc(), {}, docsift.DamagedFileError, "read error"),
    (SAMPLES / "field-report.docx", {"reader": "palmdoc"}, docsift.Error, ""),
], ids=["encrypted", "wrong-password", "wrong-passwords", "unsupported", "empty-input", "damaged", "wrong-reader"])
def test_failures_raise(source, kwargs, error, message):
    with pytest.raises(error) as failure:
        docsift.extract(source, **kwargs)
    assert message in str(failure.value)
    assert failure.value.message == str(failure.value)
    assert failure.value.status in docsift.STATUSES
    assert isinstance(failure.value, docsift.Error)


def test_missing_file_and_bad_arguments():
    with pytest.raises(FileNotFoundError) as failure:
        docsift.extract(SAMPLES / "no-such-file.docx")
    assert failure.value.filename.endswith("no-such-file.docx")
    for kwargs in ({"form": "pdf"}, {"max_length": -1}, {"reader": "nosuchreader"}, {"ansi_codepage": 77777}):
        with pytest.raises(ValueError):
            docsift.extract(SAMPLES / "field-report.docx", **kwargs)
    with pytest.raises(TypeError):
        docsift.extract(42)
    with pytest.raises(TypeError):
        docsift.extract(SAMPLES / "field-report.docx", passwords="secret")


def test_corpus_passwords_open_encrypted_documents():
    rows = [(p, pw) for p, pw in corpus_or_skip() if pw]
    assert rows
    for path, password in rows:
        try:
            e = docsift.extract(path, passwords=["not-it", password])
        except docsift.UnsupportedFormatError:
            continue
        except docsift.Error as failure:
            assert failure.status != "encrypted", path
            continue
        assert e.succeeded
