#!/usr/bin/python3
"""Load on docsift serve over loopback: many requests over the corpus at a
fixed concurrency, damaged (mutated) copies mixed in.

Reports failed requests (transport errors and answers that are not the
document's own status), whether the server is alive at the end, its resident
memory after the run against after the warm-up (server process and its
workers), requests/s, p50/p99 latency, and the same files through the
command (one process per file, same concurrency) for comparison.

  bench/serve_load.py --docsift build/docsift --corpus ../shared/corpus \\
      [--requests 10000] [--concurrency 16] [--mutated 0.15] [--max-seconds 900]

Loopback only; bounded in request count and time.
"""
import argparse
import http.client
import json
import os
import random
import signal
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor

DOC_STATUS = {415, 422, 504}  # the document's own answer (unsupported, damaged/encrypted/crashed, timeout)


def rss_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def descendants(pid):
    """Every process below pid (the pool's helper and its workers)."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except (OSError, IndexError, ValueError):
            continue
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        for c in children.get(p, []):
            out.append(c)
            todo.append(c)
    return out


def memory(pid):
    return rss_kib(pid), sum(rss_kib(p) for p in descendants(pid))


def load_corpus(corpus, limit_bytes):
    docs = []
    manifest = os.path.join(corpus, "MANIFEST.tsv")
    with open(manifest, encoding="utf-8") as f:
        header = f.readline().rstrip("\n").split("\t")
        for line in f:
            row = dict(zip(header, line.rstrip("\n").split("\t")))
            path = os.path.join(corpus, row["relpath"])
            if not os.path.isfile(path) or os.path.getsize(path) > limit_bytes:
                continue
            with open(path, "rb") as d:
                docs.append({"name": os.path.basename(path), "data": d.read(), "password": row.get("password", ""),
                             "path": path, "mutated": False})
    return docs


def mutate(rng, doc):
    data = bytearray(doc["data"])
    kind = rng.choice(["flip", "truncate", "zero", "splice"])
    if kind == "flip" and data:
        for _ in range(max(1, len(data) // 2000)):
            data[rng.randrange(len(data))] ^= 1 << rng.randrange(8)
    elif kind == "truncate" and data:
        del data[rng.randrange(len(data)):]
    elif kind == "zero" and data:
        start = rng.randrange(len(data))
        end = min(len(data), start + rng.randrange(1, 4096))
        data[start:end] = bytes(end - start)
    else:
        start = rng.randrange(len(data) + 1)
        data[start:start] = os.urandom(rng.randrange(1, 512))
    return {"name": "mutated-" + kind + "-" + doc["name"], "data": bytes(data), "password": doc["password"],
            "path": None, "mutated": True}


def percentile(values, p):
    if not values:
        return 0.0
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100.0 * (len(values) - 1))))]


class Client:
    ENDPOINTS = [("/tika", {}), ("/tika", {}), ("/tika", {}), ("/rmeta/text", {}),
                 ("/meta", {"Accept": "application/json"}), ("/tika", {"Accept": "application/json"})]

    def __init__(self, port):
        self.port = port
        self.local = threading.local()

    def conn(self):
        c = getattr(self.local, "conn", None)
        if c is None:
            c = self.local.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=120)
        return c

    def send(self, doc, endpoint):
        url, extra = endpoint
        headers = dict(extra)
        headers["File-Name"] = doc["name"]
        if doc["password"]:
            headers["PasswordBase64UTF8"] = __import__("base64").b64encode(doc["password"].encode()).decode()
        start = time.monotonic()
        try:
            c = self.conn()
            c.request("PUT", url, body=doc["data"], headers=headers)
            r = c.getresponse()
            r.read()
            status, state = r.status, r.getheader("X-Docsift-Status", "")
        except (OSError, http.client.HTTPException) as e:
            self.local.conn = None
            return time.monotonic() - start, None, type(e).__name__
        return time.monotonic() - start, status, state


def run_requests(client, plan, concurrency, deadline):
    results = [None] * len(plan)

    def one(i):
        if time.monotonic() > deadline:
            return
        results[i] = client.send(*plan[i])

    with ThreadPoolExecutor(concurrency) as pool:
        list(pool.map(one, range(len(plan))))
    return [r for r in results if r is not None]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--docsift", default="build/docsift")
    ap.add_argument("--corpus", default="../shared/corpus")
    ap.add_argument("--requests", type=int, default=10000)
    ap.add_argument("--warmup", type=int, default=-1, help="warm-up requests (default: each document and mutant once)")
    ap.add_argument("--concurrency", type=int, default=16)
    ap.add_argument("--jobs", type=int, default=0, help="server workers (-j; 0 = cores)")
    ap.add_argument("--mutated", type=float, default=0.15, help="share of mutated documents")
    ap.add_argument("--max-doc-bytes", type=int, default=64 << 20)
    ap.add_argument("--max-seconds", type=float, default=900, help="stop issuing requests after this long")
    ap.add_argument("--command-files", type=int, default=2000, help="requests repeated through the command")
    ap.add_argument("--queue", type=int, default=16, help="server --queue (its threads: workers + queue + 8)")
    ap.add_argument("--seed", type=int, default=21)
    ap.add_argument("--json", help="also write the figures to this file")
    a = ap.parse_args()
    a.requests = max(1, min(a.requests, 1000000))
    rng = random.Random(a.seed)

    docs = load_corpus(a.corpus, a.max_doc_bytes)
    if not docs:
        sys.exit("no corpus documents under " + a.corpus)
    mutants = [mutate(rng, rng.choice(docs)) for _ in range(max(1, len(docs) // 2))]

    def plan(n):
        out = []
        for _ in range(n):
            doc = rng.choice(mutants) if rng.random() < a.mutated else rng.choice(docs)
            out.append((doc, rng.choice(Client.ENDPOINTS)))
        return out

    args = [a.docsift, "serve", "--host", "127.0.0.1", "--port", "0", "--timeout", "20", "--max-body", "256M",
            "--queue", str(a.queue)]
    if a.jobs:
        args += ["-j", str(a.jobs)]
    log = tempfile.TemporaryFile()
    server = subprocess.Popen(args, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL)
    first = server.stderr.readline().decode()
    if "http://127.0.0.1:" not in first:
        sys.exit("the server did not start: " + first)
    port = int(first.split("http://127.0.0.1:")[1].split()[0])
    threading.Thread(target=lambda: [log.write(l) for l in server.stderr], daemon=True).start()
    client = Client(port)
    figures = {"documents": len(docs), "mutants": len(mutants), "concurrency": a.concurrency}
    try:
        deadline = time.monotonic() + a.max_seconds
        if a.warmup < 0:
            warm = [(d, ("/tika", {})) for d in docs + mutants]
            rng.shuffle(warm)
        else:
            warm = plan(a.warmup)
        run_requests(client, warm, a.concurrency, deadline)
        figures["rss_warm_server_kib"], figures["rss_warm_workers_kib"] = memory(server.pid)

        requests = plan(a.requests)
        start = time.monotonic()
        results = []
        quarters = []  # resident memory of the server after each quarter of the run
        for q in range(4):
            part = requests[q * len(requests) // 4:(q + 1) * len(requests) // 4]
            results += run_requests(client, part, a.concurrency, deadline)
            quarters.append(memory(server.pid)[0])
        elapsed = time.monotonic() - start
        figures["rss_server_by_quarter_kib"] = quarters
        figures["rss_after_server_kib"], figures["rss_after_workers_kib"] = memory(server.pid)

        latencies = [r[0] * 1000 for r in results]
        by_status = {}
        failed = []
        for (lat, status, state), (doc, endpoint) in zip(results, requests):
            key = str(status) + ("/" + state if state else "")
            by_status[key] = by_status.get(key, 0) + 1
            own = status == 200 or (status in DOC_STATUS and state)
            if not own:
                failed.append((doc["name"], endpoint[0], status, state))
        try:
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            c.request("GET", "/health")
            alive = c.getresponse().status == 200
        except OSError:
            alive = False
        figures.update({
            "requests": len(results), "seconds": round(elapsed, 2),
            "requests_per_s": round(len(results) / elapsed, 1) if elapsed > 0 else 0,
            "p50_ms": round(percentile(latencies, 50), 1), "p99_ms": round(percentile(latencies, 99), 1),
            "failed": len(failed), "alive": alive, "answers": dict(sorted(by_status.items())),
            "rss_ratio_server": round(figures["rss_after_server_kib"] / max(1, figures["rss_warm_server_kib"]), 3),
        })
        figures["failed_examples"] = failed[:10]
    finally:
        server.send_signal(signal.SIGTERM)
        try:
            figures["exit_status"] = server.wait(timeout=60)
        except subprocess.TimeoutExpired:
            server.kill()
            figures["exit_status"] = "killed"

    # The same files through the command, one process per file.
    n = min(a.command_files, len(requests))
    with tempfile.TemporaryDirectory() as scratch:
        def command(i):
            doc = requests[i][0]
            path = doc["path"]
            if path is None:
                path = os.path.join(scratch, "%d-%s" % (i, doc["name"]))
                with open(path, "wb") as f:
                    f.write(doc["data"])
            cmd = [a.docsift] + (["--password", doc["password"]] if doc["password"] else []) + [path]
            t = time.monotonic()
            try:
                subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
            except subprocess.TimeoutExpired:
                pass
            return (time.monotonic() - t) * 1000

        start = time.monotonic()
        with ThreadPoolExecutor(a.concurrency) as pool:
            times = list(pool.map(command, range(n)))
        elapsed = time.monotonic() - start
    figures.update({"command_files": n, "command_files_per_s": round(n / elapsed, 1) if elapsed > 0 else 0,
                    "command_p50_ms": round(percentile(times, 50), 1),
                    "command_p99_ms": round(percentile(times, 99), 1)})

    for k, v in figures.items():
        print("%-24s %s" % (k, v))
    if a.json:
        with open(a.json, "w") as f:
            json.dump(figures, f, indent=1)
    ok = figures["failed"] == 0 and figures["alive"] and figures["exit_status"] == 0
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
