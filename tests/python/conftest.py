"""Shared fixtures of the Python tests: the command, the samples, the corpus
(skipped when ../shared/corpus is absent) and small documents built in code."""

import csv
import os
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
SAMPLES = ROOT / "samples"
CORPUS = ROOT / ".." / "shared" / "corpus"


def command_path() -> str:
    cli = os.environ.get("DOCSIFT_CLI") or str(ROOT / "build" / "docsift")
    if not os.access(cli, os.X_OK):
        pytest.fail(f"the docsift command is not built ({cli}); set DOCSIFT_CLI")
    return cli


def sample_files():
    files = sorted(p for p in SAMPLES.iterdir() if p.is_file())
    assert files, "samples/ is empty"
    return files


def corpus_rows():
    """(path, password) of every corpus document; empty when the corpus is absent.
    DOCSIFT_CORPUS_STRIDE=N keeps every Nth (the sanitizer build, where each
    document costs a hundred times more, sets it)."""
    manifest = CORPUS / "MANIFEST.tsv"
    if not manifest.is_file():
        return []
    with open(manifest, newline="", encoding="utf-8") as f:
        rows = list(csv.DictReader(f, delimiter="\t"))
    stride = max(1, int(os.environ.get("DOCSIFT_CORPUS_STRIDE", "1")))
    return [(CORPUS / r["relpath"], r["password"] or None) for r in rows[::stride]
            if (CORPUS / r["relpath"]).is_file()]


def corpus_or_skip():
    rows = corpus_rows()
    if not rows:
        pytest.skip("corpus ../shared/corpus is absent")
    return rows


def run_command(path, password=None, *args):
    """(exit status, stdout bytes, stderr text) of `docsift [--password PW] ARGS PATH`."""
    argv = [command_path()]
    if password is not None:
        argv += ["--password", password]
    argv += list(args) + ["--", str(path)]
    p = subprocess.run(argv, capture_output=True, timeout=120)
    return p.returncode, p.stdout, p.stderr.decode("utf-8", "replace")


def encrypted_pdf() -> bytes:
    """A one-page PDF under the standard security handler (RC4 40-bit) whose
    user password is not empty: the /U value matches no password we try."""
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
        b"<< /Length 4 >>\nstream\nxxxx\nendstream",
        b"<< /Filter /Standard /V 1 /R 2 /O <" + b"11" * 32 + b"> /U <" + b"22" * 32 + b"> /P -4 >>",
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
    out += (b"trailer\n<< /Size %d /Root 1 0 R /Encrypt 5 0 R /ID [<" % (len(objects) + 1) + b"ab" * 16 +
            b"> <" + b"ab" * 16 + b">] >>\nstartxref\n%d\n%%%%EOF\n" % xref)
    return bytes(out)


def damaged_palmdoc() -> bytes:
    """A PalmDoc whose record list is cut off: the format is known, nothing can be read."""
    return (SAMPLES / "harbour-notes.pdb").read_bytes()[:100]
