#!/usr/bin/python3
"""docsift's Python package against the Python libraries users pick today,
one run, side by side, on the corpus:

  PDF:  docsift.extract, PyMuPDF (python3-fitz), pdfminer.six (python3-pdfminer), pypdf (python3-pypdf)
  DOCX: docsift.extract, python-docx (python3-docx)

Each library reads every document of the format in a child process of its
own (time measured around the library call only, a per-document alarm of
--timeout seconds); texts are scored against the corpus references with the
tokeniser of textscore.py (bag-of-tokens F1, as its default options). Then
docsift.dask over the whole corpus on a LocalCluster with one worker process
and with two.

    sudo apt-get install python3-fitz python3-pdfminer python3-pypdf python3-docx
    PYTHONPATH=build/python /usr/bin/python3 bench/python_bench.py [--corpus ../shared/corpus]
"""

import argparse
import importlib.util
import json
import os
import signal
import subprocess
import sys
import time
import types

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


# ---------------------------------------------------------------- readers (run in the child)

def read_docsift(path, password):
    import docsift
    return docsift.extract(path, password=password, body_only=True).text


def read_pymupdf(path, password):
    import fitz
    with fitz.open(path) as doc:
        if doc.needs_pass and not doc.authenticate(password or ""):
            raise RuntimeError("password")
        return "".join(page.get_text() for page in doc)


def read_pdfminer(path, password):
    from pdfminer.high_level import extract_text
    return extract_text(path, password=password or "")


def read_pypdf(path, password):
    from pypdf import PdfReader
    reader = PdfReader(path)
    if reader.is_encrypted:
        reader.decrypt(password or "")
    return "\n".join(page.extract_text() for page in reader.pages)


def read_python_docx(path, password):
    import docx
    from docx.table import Table
    from docx.text.paragraph import Paragraph
    document = docx.Document(path)
    lines = []
    for child in document.element.body.iterchildren():
        if child.tag.endswith("}p"):
            lines.append(Paragraph(child, document).text)
        elif child.tag.endswith("}tbl"):
            for row in Table(child, document).rows:
                lines.extend(cell.text for cell in row.cells)
    return "\n".join(lines)


READERS = {"docsift": read_docsift, "pymupdf": read_pymupdf, "pdfminer": read_pdfminer, "pypdf": read_pypdf,
           "python-docx": read_python_docx}
MODULES = {"docsift": "docsift", "pymupdf": "fitz", "pdfminer": "pdfminer.high_level", "pypdf": "pypdf",
           "python-docx": "docx"}


class Timeout(Exception):
    pass


def child(name, timeout):
    """Reads the (path, password) pairs of stdin's JSON list; one JSON line per document on stdout."""
    read = READERS[name]
    importlib.import_module(MODULES[name])

    def alarm(signum, frame):
        raise Timeout()

    signal.signal(signal.SIGALRM, alarm)
    for path, password in json.load(sys.stdin):
        start = time.perf_counter()
        signal.alarm(timeout)
        try:
            text, error = read(path, password or None), None
        except Timeout:
            text, error = "", "timeout"
        except Exception as e:  # noqa: BLE001 - every library failure is a result here
            text, error = "", f"{type(e).__name__}: {e}"[:200]
        finally:
            signal.alarm(0)
        seconds = time.perf_counter() - start
        print(json.dumps({"path": path, "seconds": seconds, "text": text, "error": error}), flush=True)


# ---------------------------------------------------------------- the parent

def load_textscore(path):
    found = importlib.util.spec_from_file_location("textscore", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def run_library(name, items, timeout):
    pairs = [(i["path"], i["password"]) for i in items]
    proc = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", name, "--timeout", str(timeout)],
                          input=json.dumps(pairs), capture_output=True, text=True,
                          timeout=timeout * len(pairs) + 120)
    if proc.returncode != 0:
        raise RuntimeError(f"{name}: {proc.stderr.strip()[-500:]}")
    return {r["path"]: r for r in map(json.loads, proc.stdout.splitlines())}


def compare(fmt, names, items, ts, timeout):
    opts = types.SimpleNamespace(dehyphenate=False, unify_punct=True, lower=False, punct=False)
    scored = [i for i in items if i["ref"]]
    refs = {i["path"]: ts.tokenise(ts.read_text(i["ref"]), opts) for i in scored}
    print(f"\n{fmt.upper()}: {len(items)} documents ({len(scored)} with a reference)\n")
    print("| library | total s | mean ms | failed | mean F1 | files/s | time vs docsift |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    base = None
    for name in names:
        try:
            importlib.import_module(MODULES[name])
        except ImportError:
            print(f"| {name} | not installed | | | | | |")
            continue
        results = run_library(name, items, timeout)
        total = sum(r["seconds"] for r in results.values())
        failed = sum(1 for r in results.values() if r["error"])
        f1 = [ts.bag_scores(refs[p], ts.tokenise(results[p]["text"], opts))[2] for p in refs if p in results]
        base = base if base is not None else total
        print(f"| {name} | {total:.2f} | {1000 * total / len(items):.1f} | {failed} | "
              f"{sum(f1) / max(1, len(f1)):.3f} | {len(items) / total:.1f} | {total / base:.1f}x |")


def bench_dask(items, repeat):
    import tempfile

    import distributed
    import docsift.dask
    paths = [i["path"] for i in items if not i["password"]] * repeat
    print(f"\nDask: {len(paths)} documents (the corpus {repeat} times), extract_bag(partition_size=20) written by "
          f"the workers with to_jsonl\n")
    print("| Dask worker processes | seconds | documents/s | speed-up |")
    print("|---:|---:|---:|---:|")
    one = None
    for workers in (1, 2):
        with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                                      dashboard_address=None, silence_logs=40) as cluster, \
                distributed.Client(cluster), tempfile.TemporaryDirectory() as out:
            docsift.dask.extract_bag(paths[:8], partition_size=1).compute()  # workers and pools started
            start = time.perf_counter()
            files = docsift.dask.to_jsonl(docsift.dask.extract_bag(paths, partition_size=20), out)
            seconds = time.perf_counter() - start
            lines = sum(1 for f in files for _ in open(f, encoding="utf-8"))
        assert lines == len(paths)
        one = one or seconds
        print(f"| {workers} | {seconds:.2f} | {len(paths) / seconds:.0f} | {one / seconds:.2f}x |")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--corpus", default=os.path.join(ROOT, "..", "shared", "corpus"))
    ap.add_argument("--textscore", default=os.path.join(ROOT, "..", "shared", "tools", "textscore.py"))
    ap.add_argument("--timeout", type=int, default=60, help="seconds per document and library")
    ap.add_argument("--no-dask", action="store_true")
    ap.add_argument("--only-dask", action="store_true")
    ap.add_argument("--repeat", type=int, default=3, help="passes over the corpus in the Dask run")
    ap.add_argument("--child", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.child:
        return child(args.child, args.timeout)
    ts = load_textscore(args.textscore)
    manifest = os.path.join(args.corpus, "MANIFEST.tsv")
    if not os.path.isfile(manifest):
        sys.exit(f"no corpus at {args.corpus}")
    print(f"docsift Python benchmark; {os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f}")
    if not args.only_dask:
        compare_all(manifest, ts, args.timeout)
    if not args.no_dask:
        bench_dask(ts.load_items(manifest, None), args.repeat)


def compare_all(manifest, ts, timeout):
    compare("pdf", ["docsift", "pymupdf", "pdfminer", "pypdf"], ts.load_items(manifest, None, formats={"pdf"}),
            ts, timeout)
    compare("docx", ["docsift", "python-docx"], ts.load_items(manifest, None, formats={"docx"}), ts, timeout)


if __name__ == "__main__":
    main()
