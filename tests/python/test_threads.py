"""Calls from several threads (the GIL is released while a document is read)
give the same records as one thread."""

import concurrent.futures
import itertools

import docsift
from conftest import corpus_rows, sample_files


def record(source):
    path, password = source
    try:
        return docsift.extract(path, password=password).to_dict()
    except docsift.Error as failure:
        return ("failed", type(failure).__name__, failure.message)


def test_eight_threads_equal_one():
    # The samples, and a spread of corpus formats when the corpus is present
    # (every fifth document keeps the run short).
    sources = [(p, None) for p in sample_files()] + corpus_rows()[::5]
    # Bytes sources too: their buffers are read without the GIL as well.
    one = [record(s) for s in sources]
    work = list(itertools.chain.from_iterable([sources] * 3))
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        many = list(pool.map(record, work))
    assert many == one * 3


def test_threads_on_shared_bytes():
    data = [(p.name, p.read_bytes()) for p in sample_files()]
    one = [docsift.extract(d).to_dict() for d in data]
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        many = list(pool.map(lambda d: docsift.extract(d).to_dict(), data * 4))
    assert many == one * 4
