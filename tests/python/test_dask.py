"""docsift.dask on a distributed LocalCluster with two worker processes:
one record per document, equal to docsift.extract; JSON lines and DataFrames."""

import json
import os

import pytest

# The worker pool's test trigger, inherited by the cluster's worker processes.
os.environ["DOCSIFT_TEST_FAULT"] = "crash:fault-crash.pdb,hang:fault-hang.pdb"

import distributed  # noqa: E402

import docsift  # noqa: E402
import docsift.dask  # noqa: E402
from conftest import SAMPLES, corpus_rows, sample_files  # noqa: E402


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                       dashboard_address=None, silence_logs=40)
    with cluster, distributed.Client(cluster) as c:
        yield c


def expected_record(path, password):
    try:
        return docsift.extract(path, password=password).to_dict()
    except (docsift.Error, FileNotFoundError, MemoryError):
        return None


def check_records(records, sources):
    assert [r["file"] for r in records] == [str(p) for p, _ in sources]
    for record, (path, password) in zip(records, sources):
        expected = expected_record(path, password)
        if expected is None:
            assert record["status"] not in ("ok", "partial", "empty"), path
            with pytest.raises(Exception) as failure:
                docsift.extract(path, password=password)
            assert getattr(failure.value, "message", record["message"]) == record["message"]
        else:
            assert record == expected, path


def test_cluster_reads_samples_one_record_per_file(client):
    bag = docsift.dask.extract_bag(str(SAMPLES / "*"), partition_size=3)
    assert bag.npartitions == 3
    records = bag.compute()
    check_records(records, [(p, None) for p in sample_files()])
    workers = client.run(lambda: __import__("os").getpid())
    assert len(workers) == 2


def test_cluster_reads_corpus(client):
    rows = [r for r in corpus_rows() if not r[1]]
    if not rows:
        pytest.skip("corpus ../shared/corpus is absent")
    records = docsift.dask.extract_bag([str(p) for p, _ in rows], partition_size=32).compute()
    check_records(records, rows)


def test_options_limits_and_failures_in_tasks(client):
    sources = [str(SAMPLES / "tide-stations.ods"), str(SAMPLES / "missing.docx"), ("junk.pdb", b"not a book"),
               ("fault-hang.pdb", b"x"), ("fault-crash.pdb", b"x"), str(SAMPLES / "field-report.odt")]
    records = docsift.dask.extract_bag(sources, partition_size=3, body_only=True, timeout=3).compute()
    assert [r["status"] for r in records] == ["ok", "error", "damaged", "timeout", "crashed", "ok"]
    assert records[0]["parts"] == {} and records[0]["text"] == docsift.extract(sources[0]).text
    assert records[5] == docsift.extract(sources[5], body_only=True).to_dict()
    # The Dask workers survived their documents' faults.
    assert len(client.scheduler_info()["workers"]) == 2


def test_jsonl_and_dataframe(tmp_path):
    # The local threaded scheduler: the same functions work without a cluster.
    bag = docsift.dask.extract_bag([str(SAMPLES / "*.pdf"), str(SAMPLES / "*.epub")], partition_size=1)
    files = docsift.dask.to_jsonl(bag, tmp_path / "out")
    assert len(files) == 2
    lines = [json.loads(line) for f in sorted(files) for line in open(f, encoding="utf-8")]
    expected = docsift.extract(SAMPLES / "field-report.pdf")
    assert lines[0]["text"] == expected.text
    assert lines[0]["properties"]["created"] == expected.properties["created"].strftime("%Y-%m-%dT%H:%M:%SZ")
    df = docsift.dask.to_dataframe(bag).compute()
    assert list(df.columns) == list(docsift.dask.RECORD_COLUMNS)
    assert list(df["status"]) == ["ok", "ok"] and list(df["reader"]) == ["pdf", "epub"]
    assert df["pages"].iloc[0] == 2


def test_expand_sources():
    assert docsift.dask.expand_sources(str(SAMPLES / "*.pd?")) == [str(SAMPLES / "field-report.pdf"),
                                                                   str(SAMPLES / "harbour-notes.pdb")]
    assert docsift.dask.expand_sources(["a/missing.doc", ("n.pdf", b"%PDF")]) == ["a/missing.doc", ("n.pdf", b"%PDF")]
    assert docsift.dask.expand_sources(str(SAMPLES / "*.nothing")) == []
    with pytest.raises(ValueError):
        docsift.dask.extract_bag("x", partition_size=0)
