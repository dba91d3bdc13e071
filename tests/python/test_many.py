"""docsift.extract_many: documents read in worker processes; a forced crash,
hang and memory blow-up each give one record and the run goes on."""

import os

import pytest

# The worker pool's test trigger, read when a pool is created: documents
# whose names end with these make their worker crash, hang or allocate
# without bound instead of reading them.
os.environ["DOCSIFT_TEST_FAULT"] = "crash:fault-crash.pdb,hang:fault-hang.pdb,oom:fault-oom.pdb"

import docsift  # noqa: E402
from conftest import corpus_rows, damaged_palmdoc, encrypted_pdf, sample_files  # noqa: E402


def in_process(source, **options):
    return docsift.extract(source, **options).to_dict()


def test_records_equal_extract_in_order_with_workers_reused():
    sources = [str(p) for p in sample_files()] + [str(p) for p, pw in corpus_rows()[::7] if not pw]
    expected = []
    for s in sources:
        try:
            expected.append(in_process(s))
        except (docsift.Error, FileNotFoundError, MemoryError) as failure:
            expected.append(getattr(failure, "status", "error"))
    for _ in range(2):
        records = list(docsift.extract_many(sources, jobs=2, timeout=120, max_memory="3G"))
        got = [r if r["status"] in ("ok", "partial", "empty") else r["status"] for r in records]
        assert got == expected
    pool = docsift._pool(2, 120.0, 3 << 30)
    assert pool.workers == 2 and pool.started == 2  # no process per document


def test_crash_hang_and_memory_blow_up_are_records_and_the_run_goes_on():
    samples = [str(p) for p in sample_files()]
    # A short time limit for the hang; the memory blow-up gets a long one, so
    # a busy machine cannot turn it into a time-out.
    runs = [
        ({"timeout": 3, "max_memory": 0}, [samples[0], ("fault-crash.pdb", b"x"), samples[1],
                                           ("fault-hang.pdb", b"x"), samples[2]], ["ok", "crashed", "ok", "timeout",
                                                                                     "ok"]),
        ({"timeout": 120, "max_memory": "256M"}, [samples[3], ("fault-oom.pdb", b"x"), samples[4]],
         ["ok", "out-of-memory", "ok"]),
    ]
    for limits, sources, statuses in runs:
        records = list(docsift.extract_many(sources, jobs=2, **limits))
        assert [r["file"] for r in records] == [s if isinstance(s, str) else s[0] for s in sources]
        assert [r["status"] for r in records] == statuses
        for r in records:
            if r["status"] == "ok":
                assert r == in_process(r["file"])
            else:
                assert r["message"] and r["text"] == ""
        # The broken workers were replaced; the pool goes on reading.
        assert list(docsift.extract_many([samples[5]], jobs=2, **limits)) == [in_process(samples[5])]


def test_failures_are_records_not_exceptions():
    sources = [("secret.pdf", encrypted_pdf()), ("words.bin", b"\x00\x01 no document"), ("cut.pdb", damaged_palmdoc()),
               "/no/such/file.doc"]
    records = list(docsift.extract_many(sources, jobs=2))
    assert [r["status"] for r in records] == ["encrypted", "unsupported", "damaged", "error"]
    assert records[0]["message"] == "the document is encrypted: a password is needed"
    assert records[3]["message"] == "file not found"


def test_options_reach_the_workers():
    ods = str([p for p in sample_files() if p.suffix == ".ods"][0])
    [full, body] = [next(docsift.extract_many([ods], body_only=b)) for b in (False, True)]
    assert full["parts"] and body["parts"] == {}
    assert body == in_process(ods, body_only=True)
    rows = [(p, pw) for p, pw in corpus_rows() if pw]
    for path, password in rows[:4]:
        [r] = docsift.extract_many([str(path)], passwords=["wrong", password])
        assert r["status"] != "encrypted" or r["reader"] == "", path


def test_sources_are_consumed_lazily():
    consumed = []

    def sources():
        for p in sample_files():
            consumed.append(p)
            yield str(p)

    it = docsift.extract_many(sources(), jobs=1)
    first = next(it)
    assert first["file"] == str(sample_files()[0]) and len(consumed) <= 2
    it.close()


@pytest.mark.parametrize("text,size", [("2G", 2 << 30), ("512M", 512 << 20), ("1.5GiB", 3 << 29), ("100k", 102400),
                                       ("4096", 4096), (None, 0), (0, 0), (12345, 12345)])
def test_parse_size(text, size):
    assert docsift.parse_size(text) == size


def test_bad_arguments():
    for bad in ("lots", "-1G", -5):
        with pytest.raises(ValueError):
            docsift.parse_size(bad)
    with pytest.raises(ValueError):
        list(docsift.extract_many([], jobs=-1))
    with pytest.raises(ValueError):
        docsift.extract_many([], form="pdf")


def test_a_forked_child_starts_its_own_workers():
    sample = str(sample_files()[0])
    [parent] = docsift.extract_many([sample], jobs=1)
    read, write = os.pipe()
    pid = os.fork()
    if pid == 0:  # the child: a record from its own pool, reported through the pipe
        try:
            [r] = docsift.extract_many([sample], jobs=1)
            ok = r == parent and docsift._pool(1, 60.0, 2 << 30).started == 1
            os.write(write, b"1" if ok else b"0")
        finally:
            os._exit(0)
    os.close(write)
    answer = os.read(read, 1)
    os.close(read)
    os.waitpid(pid, 0)
    assert answer == b"1"
    [again] = docsift.extract_many([sample], jobs=1)
    assert again == parent and docsift._pool(1, 60.0, 2 << 30).started == 1
