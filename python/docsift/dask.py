"""Collections of documents on Dask: a bag of records, read in worker
processes on every Dask worker.

    >>> from distributed import Client
    >>> import docsift.dask
    >>> client = Client("tcp://scheduler:8786")      # or Client(LocalCluster(...))
    >>> bag = docsift.dask.extract_bag(["/data/archive/**/*.pdf", "/data/mail/*.docx"])
    >>> docsift.dask.to_jsonl(bag, "/data/out")          # one JSON-lines file per partition
    >>> df = docsift.dask.to_dataframe(bag).compute()    # pandas

Globs are expanded where ``extract_bag`` is called; the paths must be
readable under the same names on every Dask worker (a shared or identically
mounted file system). Sources can also be (name, bytes) pairs, which travel
with the task graph. Each task reads its partition with the docsift worker
pool of its Dask worker process, so a document that crashes, hangs (over
``timeout`` seconds) or exhausts memory (over ``max_memory``) costs one
record with that status, never the Dask worker.
"""

from __future__ import annotations

import datetime
import glob
import json
import os
from typing import Any, Dict, Iterable, List, Optional, Union

import dask.bag

from . import _extract_records, _options, parse_size

__all__ = ["extract_bag", "to_jsonl", "to_dataframe", "expand_sources", "RECORD_COLUMNS"]

# Columns of to_dataframe, with their pandas types.
RECORD_COLUMNS: Dict[str, str] = {
    "file": "object", "status": "object", "reader": "object", "format": "object", "message": "object",
    "warnings": "object", "pages": "int64", "size": "int64", "text": "object", "parts": "object",
    "properties": "object",
}

_GLOB_CHARS = set("*?[")


def expand_sources(paths_or_globs: Union[str, "os.PathLike[str]", Iterable[Any]]) -> List[Any]:
    """Paths, globs (``**`` matches folders at any depth) and (name, bytes)
    pairs as a list of sources: each glob replaced by its matching files,
    sorted; a plain path is kept even when it does not exist (its record then
    says "error")."""
    if isinstance(paths_or_globs, (str, os.PathLike)):
        paths_or_globs = [paths_or_globs]
    sources: List[Any] = []
    for item in paths_or_globs:
        if isinstance(item, tuple):
            sources.append(item)
            continue
        text = os.fspath(item)
        if isinstance(text, str) and _GLOB_CHARS & set(text):
            sources.extend(sorted(p for p in glob.glob(text, recursive=True) if os.path.isfile(p)))
        else:
            sources.append(text)
    return sources


def _dask_threads() -> int:
    """Threads of the Dask worker running this task (the documents it reads at once); cores elsewhere."""
    try:
        from distributed import get_worker
        return max(1, get_worker().state.nthreads)
    except (ImportError, ValueError, AttributeError):
        return os.cpu_count() or 1


def _read_partition(sources: List[Any], limits: Dict[str, Any], opts: Dict[str, Any]) -> List[Dict[str, Any]]:
    # One task reads its documents in turn; the Dask worker's threads run
    # tasks side by side and share one docsift pool with a process per thread.
    return list(_extract_records(sources, jobs=1, workers=_dask_threads(), opts=opts, **limits))


def extract_bag(paths_or_globs: Union[str, "os.PathLike[str]", Iterable[Any]], *, partition_size: int = 16,
                timeout: Optional[float] = 60, max_memory: Union[None, int, str] = "2G",
                **options: Any) -> dask.bag.Bag:
    """A Dask bag with one record (a dict, as ``docsift.extract_many``
    yields) per document of paths_or_globs, in that order.

    partition_size: documents per task. timeout / max_memory: limits of
    each document in its worker process (None or 0: none). options: those of
    ``docsift.extract`` (password, passwords, form, body_only, max_length,
    reader, ansi_codepage, pages). Nothing is read until the bag is computed.
    """
    if partition_size < 1:
        raise ValueError("partition_size must be at least 1")
    opts = _options(**options)
    limits = {"timeout": float(timeout or 0), "max_memory": parse_size(max_memory)}
    sources = expand_sources(paths_or_globs)
    if not sources:
        return dask.bag.from_sequence([], npartitions=1)
    bag = dask.bag.from_sequence(sources, partition_size=partition_size)
    return bag.map_partitions(_read_partition, limits, opts)


def _json_default(value: Any) -> Any:
    if isinstance(value, datetime.datetime) and value.tzinfo is not None:
        # As the command writes dates: UTC with "Z".
        return value.astimezone(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    if isinstance(value, (datetime.datetime, datetime.date)):
        return value.isoformat()
    raise TypeError(f"{type(value).__name__} is not JSON serialisable")


def record_json(record: Dict[str, Any]) -> str:
    """One record as one line of JSON (dates in ISO 8601)."""
    return json.dumps(record, ensure_ascii=False, default=_json_default)


def to_jsonl(bag: dask.bag.Bag, folder: Union[str, "os.PathLike[str]"]) -> List[str]:
    """Writes the records as JSON lines, one file per partition
    (folder/0.jsonl, 1.jsonl, ...), and returns the file names. Runs the bag."""
    folder = os.fspath(folder)
    os.makedirs(folder, exist_ok=True)
    return bag.map(record_json).to_textfiles(os.path.join(folder, "*.jsonl"), encoding="utf-8")


def to_dataframe(bag: dask.bag.Bag) -> "dask.dataframe.DataFrame":
    """The records as a Dask DataFrame with the columns of RECORD_COLUMNS
    (parts, properties and warnings as Python objects); ``.compute()`` gives a
    pandas DataFrame."""
    import pandas
    meta = pandas.DataFrame({name: pandas.Series(dtype=kind) for name, kind in RECORD_COLUMNS.items()})
    return bag.to_dataframe(meta=meta)
