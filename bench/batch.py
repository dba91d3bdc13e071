#!/usr/bin/env python3
"""Batch throughput of the docsift command (one run, figures side by side).

1. Corpus files/s with -j 1 and -j 2 (--repeat runs each, alternating: best and median).
2. Worker overhead per small file: -j 1 (one worker process) against
   --in-process over many copies of a small document.
3. The batch against one process per file of the usual single-format tools
   (pdftotext, antiword, docx2txt, pandoc) on the files those tools read.

Usage: bench/batch.py [--docsift build/docsift] [--corpus ../shared/corpus]
The tools of part 3 come from Debian: poppler-utils antiword docx2txt pandoc.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# Extension -> command line of a tool that prints the text of one file.
TOOLS = {
    ".pdf": ["pdftotext", "-q", "{}", "-"],
    ".doc": ["antiword", "{}"],
    ".docx": ["docx2txt", "{}", "-"],
    ".odt": ["pandoc", "-f", "odt", "-t", "plain", "{}"],
    ".epub": ["pandoc", "-f", "epub", "-t", "plain", "{}"],
}


def timed(cmd, stdin=None):
    start = time.perf_counter()
    subprocess.run(cmd, stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return time.perf_counter() - start


def best(cmd, repeat):
    return min(timed(cmd) for _ in range(repeat))


def median(values):
    v = sorted(values)
    n = len(v)
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2


def corpus_files(corpus):
    out = []
    for dirpath, _, names in os.walk(corpus):
        for n in sorted(names):
            p = os.path.join(dirpath, n)
            if os.path.isfile(p) and n not in ("MANIFEST.tsv", "README.md"):
                out.append(p)
    return sorted(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--docsift", default=os.path.join(ROOT, "build", "docsift"))
    ap.add_argument("--corpus", default=os.path.join(ROOT, "..", "shared", "corpus"))
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--small", type=int, default=2000, help="copies of a small document for the overhead")
    ap.add_argument("--corpus-only", action="store_true", help="part 1 only")
    a = ap.parse_args()
    ds = a.docsift
    if not os.path.exists(ds):
        sys.exit("no docsift at %s (build it first)" % ds)
    print("load average before: %.2f %.2f %.2f, processors: %d" % (os.getloadavg() + (os.cpu_count(),)))

    files = corpus_files(a.corpus) if os.path.isdir(a.corpus) else []
    with tempfile.TemporaryDirectory() as tmp:
        if files:
            # -j 1 and -j 2 alternate, so a change in the machine's load
            # touches both; best and median of the runs.
            times = {1: [], 2: []}
            for _ in range(a.repeat):
                for j in (1, 2):
                    times[j].append(timed([ds, "-q", "-j", str(j), "--jsonl", "/dev/null", a.corpus]))
            for j in (1, 2):
                print("corpus, -j %d: %d files, best %.3f s = %.1f files/s, median %.3f s = %.1f files/s"
                      % (j, len(files), min(times[j]), len(files) / min(times[j]), median(times[j]),
                         len(files) / median(times[j])))
            print("corpus, -j 2 / -j 1: best %.2fx, median %.2fx, per-pair median %.2fx"
                  % (min(times[1]) / min(times[2]), median(times[1]) / median(times[2]),
                     median([t1 / t2 for t1, t2 in zip(times[1], times[2])])))

        if a.corpus_only:
            print("load average after: %.2f %.2f %.2f" % os.getloadavg())
            return
        sample = os.path.join(ROOT, "samples", "harbour-notes.pdb")
        small = os.path.join(tmp, "small")
        os.mkdir(small)
        for i in range(a.small):
            shutil.copyfile(sample, os.path.join(small, "n%05d.pdb" % i))
        worker = best([ds, "-q", "-j", "1", "--jsonl", "/dev/null", small], a.repeat)
        inproc = best([ds, "-q", "--in-process", "--jsonl", "/dev/null", small], a.repeat)
        print("small files (%d x %d bytes): -j 1 %.3f s, --in-process %.3f s, worker overhead %.3f ms per file"
              % (a.small, os.path.getsize(sample), worker, inproc, (worker - inproc) * 1000 / a.small))

        if files:
            chosen = [f for f in files if os.path.splitext(f)[1].lower() in TOOLS]
            present = {ext for ext, cmd in TOOLS.items() if shutil.which(cmd[0])}
            chosen = [f for f in chosen if os.path.splitext(f)[1].lower() in present]
            missing = sorted({TOOLS[e][0] for e in TOOLS} - {TOOLS[e][0] for e in present})
            if missing:
                print("not installed (their files are left out): " + ", ".join(missing))
            if chosen:
                listing = os.path.join(tmp, "list")
                with open(listing, "w") as f:
                    f.write("\n".join(chosen) + "\n")
                batch = best([ds, "-q", "-j", "2", "--jsonl", "/dev/null", "--files-from", listing], a.repeat)
                per_tool = {}
                start = time.perf_counter()
                for f in chosen:
                    cmd = [c.replace("{}", f) for c in TOOLS[os.path.splitext(f)[1].lower()]]
                    per_tool[cmd[0]] = per_tool.get(cmd[0], 0.0) + timed(cmd)
                tools = time.perf_counter() - start
                detail = ", ".join("%s %.2f s" % kv for kv in sorted(per_tool.items()))
                print("same %d files: docsift -j 2 batch %.2f s | one tool process per file %.2f s (%s) | %.1fx"
                      % (len(chosen), batch, tools, detail, tools / batch))
    print("load average after: %.2f %.2f %.2f" % os.getloadavg())


if __name__ == "__main__":
    main()
