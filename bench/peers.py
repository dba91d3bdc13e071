#!/usr/bin/env python3
"""Per-process cost of docsift against the usual single-format tools, side by side in one run.

For each format, the smallest and the largest corpus file (or the files given) are read by
`docsift FILE` and by each peer tool installed, one whole process per run; the figures are
the median of --runs runs: CPU time (user + system, from the process's own resource usage),
minor page faults and peak resident memory. The ratio is the fastest peer's CPU time over
docsift's (above 1: docsift is faster).

Usage: bench/peers.py [--docsift build/docsift] [--corpus ../shared/corpus] [--runs 7] [FILE...]
Peers come from Debian: antiword catdoc poppler-utils mupdf-tools docx2txt odt2txt unrtf pandoc
html2text w3m xlsx2csv libmobi-tools.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# Extension -> peers: name and command line ({} is the file).
PEERS = {
    ".doc": [("antiword", ["antiword", "{}"]), ("catdoc", ["catdoc", "{}"])],
    ".pdf": [("pdftotext", ["pdftotext", "-q", "{}", "-"]), ("mutool", ["mutool", "draw", "-q", "-F", "txt", "{}"])],
    ".docx": [("docx2txt", ["docx2txt", "{}", "-"])],
    ".odt": [("odt2txt", ["odt2txt", "{}"])],
    ".epub": [("mutool", ["mutool", "draw", "-q", "-F", "txt", "{}"])],
    ".fb2": [("mutool", ["mutool", "draw", "-q", "-F", "txt", "{}"])],
    ".rtf": [("unrtf", ["unrtf", "--text", "--nopict", "{}"]),
             ("pandoc", ["pandoc", "-f", "rtf", "-t", "plain", "--wrap=none", "{}"])],
    ".html": [("html2text", ["html2text", "-utf8", "-nobs", "-width", "100000", "{}"]),
              ("w3m", ["w3m", "-dump", "-cols", "100000", "-T", "text/html", "{}"]),
              ("pandoc", ["pandoc", "-f", "html", "-t", "plain", "--wrap=none", "{}"])],
    ".xlsx": [("xlsx2csv", ["xlsx2csv", "-a", "-d", "tab", "{}"])],
    ".xls": [("xls2csv", ["xls2csv", "-d", "utf-8", "{}"])],
    ".ppt": [("catppt", ["catppt", "-d", "utf-8", "{}"])],
    # mobitool writes its parts to files: the temporary folder is {dir}.
    ".mobi": [("mobitool", ["mobitool", "-s", "-o", "{dir}", "{}"])],
    ".azw3": [("mobitool", ["mobitool", "-s", "-o", "{dir}", "{}"])],
}
# Peers slower than a second a file (LibreOffice, calibre) are measured by
# the corpus scoring tool instead (../shared/tools/textscore.py --peers).


def run_once(cmd):
    """CPU seconds, minor faults and exit status of one process."""
    with open(os.devnull, "wb") as null:
        p = subprocess.Popen(cmd, stdout=null, stderr=null)
        _, status, ru = os.wait4(p.pid, 0)
    return ru.ru_utime + ru.ru_stime, ru.ru_minflt, 0, os.waitstatus_to_exitcode(status)


def peak_rss(cmd):
    """Peak RSS (KiB) of the command run under /usr/bin/time (the small
    launcher's own pages do not count: a child's maximum starts from the
    parent's size at fork, so Python cannot measure it directly)."""
    if not os.path.exists("/usr/bin/time"):
        return float("nan")
    r = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        return float(r.stderr.decode(errors="replace").strip().splitlines()[-1])
    except (ValueError, IndexError):
        return float("nan")


def measure(cmd, runs):
    samples = [run_once(cmd) for _ in range(runs)]
    return (statistics.median(s[0] for s in samples) * 1000, statistics.median(s[1] for s in samples),
            peak_rss(cmd), samples[-1][3])


def corpus_picks(corpus):
    """A small (the smallest of at least 4 KiB: tinier ones are damage
    samples) and the largest file of each format."""
    by_ext = {}
    for dirpath, _, names in os.walk(corpus):
        for n in names:
            ext = os.path.splitext(n)[1].lower()
            if ext in PEERS and ".truth" not in n and ".ref" not in n:
                p = os.path.join(dirpath, n)
                by_ext.setdefault(ext, []).append((os.path.getsize(p), p))
    picks = []
    for ext in sorted(by_ext):
        files = sorted(by_ext[ext])
        small = [f for f in files if f[0] >= 4096] or files
        picks.append(small[0][1])
        if len(files) > 1:
            picks.append(files[-1][1])
    return picks


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--docsift", default=os.path.join(ROOT, "build", "docsift"))
    ap.add_argument("--corpus", default=os.path.join(ROOT, "..", "shared", "corpus"))
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("files", nargs="*")
    a = ap.parse_args()
    files = a.files or (corpus_picks(a.corpus) if os.path.isdir(a.corpus) else [])
    if not files:
        sys.exit("no files: give some, or a corpus folder with --corpus")
    print(f"median of {a.runs} runs; CPU ms / minor faults / peak RSS KiB; ratio = fastest peer CPU / docsift CPU")
    print(f"{'file':44} {'KiB':>7}  {'tool':10} {'CPU ms':>8} {'faults':>7} {'RSS':>7}  ratio")
    for f in files:
        ext = os.path.splitext(f)[1].lower()
        name = os.path.basename(f)[-44:]
        size = os.path.getsize(f) // 1024
        ours = measure([a.docsift, f], a.runs)
        print(f"{name:44} {size:7}  {'docsift':10} {ours[0]:8.1f} {ours[1]:7.0f} {ours[2]:7.0f}"
              + ("" if ours[3] == 0 else f"  (exit {ours[3]})"))
        best = None
        for tool, cmd in PEERS.get(ext, []):
            if not shutil.which(cmd[0]):
                continue
            with tempfile.TemporaryDirectory() as scratch:
                r = measure([c.replace("{}", f).replace("{dir}", scratch) for c in cmd], a.runs)
            best = r[0] if best is None else min(best, r[0])
            print(f"{'':44} {'':7}  {tool:10} {r[0]:8.1f} {r[1]:7.0f} {r[2]:7.0f}"
                  + ("" if r[3] == 0 else f"  (exit {r[3]})"))
        if best is not None and ours[0] > 0:
            print(f"{'':44} {'':7}  {'':10} {'':8} {'':7} {'':7}  {best / ours[0]:.2f}x")


if __name__ == "__main__":
    main()
