"""Text and properties of office documents, e-books and PDF files.

    >>> import docsift
    >>> doc = docsift.extract("report.docx")
    >>> doc.text, doc.parts.get("footnotes"), doc.properties.get("title")

``extract`` reads one document in this process (the GIL is released while it
reads, so threads run in parallel). ``extract_many`` reads many in worker
processes, where a hostile file can crash, hang or exhaust memory only its own
worker: each document gives a record, failures included. ``docsift.dask``
spreads the same work over a Dask cluster.
"""

from __future__ import annotations

import concurrent.futures
import errno
import os
import re
import threading
from collections import deque
from typing import Any, Dict, Iterable, Iterator, List, NamedTuple, Optional, Tuple, Union

from . import _docsift

__version__: str = _docsift.__version__

__all__ = [
    "extract",
    "extract_many",
    "detect",
    "readers",
    "parse_size",
    "STATUSES",
    "Extraction",
    "EmbeddedDocument",
    "Reader",
    "Error",
    "PasswordError",
    "UnsupportedFormatError",
    "DamagedFileError",
    "__version__",
]

_FORMS = {"plain": 0, "text": 0, "rtf": 1, "html": 2, "md": 3, "markdown": 3, "blocks": 4}
STATUSES: Tuple[str, ...] = tuple(_docsift.status_names())


class Error(Exception):
    """A document could not be read. ``message`` is the library's message,
    ``status`` its status name ("damaged", "error", ...) and ``extraction``
    the result (warnings, reader) when there is one."""

    def __init__(self, message: str, status: str = "error", extraction: Optional["Extraction"] = None):
        super().__init__(message)
        self.message = message
        self.status = status
        self.extraction = extraction
        self.file = extraction.file if extraction is not None else ""


class PasswordError(Error):
    """The document is encrypted: no password was given, or none of the given ones is right."""


class UnsupportedFormatError(Error):
    """The input is not in a format docsift reads."""


class DamagedFileError(Error):
    """The format was recognised but nothing could be read from the input."""


_ERRORS = {
    "encrypted": PasswordError,
    "unsupported": UnsupportedFormatError,
    "damaged": DamagedFileError,
}


class Extraction:
    """The result of reading one document.

    ``text`` is the main text (UTF-8 decoded, in the chosen form); ``parts``
    maps secondary texts ("footnotes", "endnotes", "headers", "footers",
    "annotations", "textboxes", "macros", ...) to their text; ``properties``
    holds the summary properties that are set (strings, integers, and
    ``datetime`` values in UTC, with ``tzinfo``, for "created",
    "last_saved", "last_printed"). ``status`` is "ok", "partial" (read with warnings),
    "empty" or, in records of ``extract_many``, a failure status.
    ``embedded`` lists the documents inside this one (attachments, archive
    members, embedded objects), the whole tree in document order, each an
    ``EmbeddedDocument``.
    """

    _FIELDS = ("file", "status", "reader", "format", "message", "warnings", "pages", "size", "text", "parts",
               "properties")
    __slots__ = _FIELDS + ("embedded",)

    def __init__(self, record: Dict[str, Any]):
        self.file: str = record["file"]
        self.status: str = record["status"]
        self.reader: str = record["reader"]
        self.format: str = record["format"]
        self.message: str = record["message"]
        self.warnings: List[str] = record["warnings"]
        self.pages: int = record["pages"]
        self.size: int = record["size"]
        self.text: str = record["text"]
        self.parts: Dict[str, str] = record["parts"]
        self.properties: Dict[str, Any] = record["properties"]
        self.embedded: List["EmbeddedDocument"] = [EmbeddedDocument(r) for r in record.get("embedded", ())]

    @property
    def succeeded(self) -> bool:
        """True for ok, partial and empty."""
        return self.status in ("ok", "partial", "empty")

    def full_text(self) -> str:
        """The text as the command prints it: the main text, then each part after a blank line."""
        return "".join([self.text] + ["\n" + t for t in self.parts.values()])

    def to_dict(self) -> Dict[str, Any]:
        """The record: a dict with the attributes as keys."""
        record = {name: getattr(self, name) for name in self._FIELDS}
        record["embedded"] = [d.to_dict() for d in self.embedded]
        return record

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Extraction):
            return NotImplemented
        return self.to_dict() == other.to_dict()

    def __repr__(self) -> str:
        return (f"<Extraction file={self.file!r} status={self.status!r} reader={self.reader!r} "
                f"text={len(self.text)} chars parts={list(self.parts)}>")


class EmbeddedDocument(Extraction):
    """A document inside another: an ``Extraction`` with its place in the tree.

    ``path`` is the input's name followed by the name of each document on the
    way in ("mail.eml/attachment-1/report.pdf"), ``parent`` the holder's path,
    ``depth`` 1 for a document directly inside the input, ``name`` its name in
    the holder and ``sha256`` the digest of its bytes.
    """

    _FIELDS = Extraction._FIELDS + ("path", "parent", "depth", "name", "sha256")
    __slots__ = ("path", "parent", "depth", "name", "sha256")

    def __init__(self, record: Dict[str, Any]):
        super().__init__(record)
        self.path: str = record["path"]
        self.parent: str = record["parent"]
        self.depth: int = record["depth"]
        self.name: str = record["name"]
        self.sha256: str = record["sha256"]

    def __repr__(self) -> str:
        return f"<EmbeddedDocument path={self.path!r} status={self.status!r} reader={self.reader!r}>"


class Reader(NamedTuple):
    """One document reader of the library."""
    name: str
    description: str
    mime_type: str
    extensions: Tuple[str, ...]


Source = Union[str, "os.PathLike[str]", "os.PathLike[bytes]", bytes, bytearray, memoryview]


def _passwords(password: Optional[str], passwords: Iterable[str]) -> List[str]:
    result = [] if password is None else [password]
    if isinstance(passwords, (str, bytes)):
        raise TypeError("passwords must be a sequence of strings, not a single string")
    result.extend(passwords)
    for p in result:
        if not isinstance(p, str):
            raise TypeError("passwords must be strings")
    return result


def _pages(pages: Union[None, int, str, Tuple[int, Optional[int]]]) -> Tuple[int, int]:
    """(first, last) of a page range: None (every page), a page number, "A-B" / "A-" / "A" as the command
    takes it, or a (first, last) pair whose last may be None (to the end). First page 1."""
    if pages is None:
        return (0, 0)
    if isinstance(pages, str):
        return tuple(_docsift.parse_pages(pages))
    if isinstance(pages, int) and not isinstance(pages, bool):
        pages = (pages, pages)
    if not isinstance(pages, tuple) or len(pages) != 2:
        raise TypeError("pages must be None, a page number, 'A-B' or a (first, last) pair")
    first, last = pages
    last = 0 if last is None else last
    for v in (first, last):
        if not isinstance(v, int) or isinstance(v, bool):
            raise TypeError("page numbers must be integers")
    if first < 1 or last < 0 or (last and last < first):
        raise ValueError(f"pages must satisfy 1 <= first <= last (first page 1), not {pages!r}")
    return (first, last)


def _options(password: Optional[str] = None, passwords: Iterable[str] = (), form: str = "plain",
             body_only: bool = False, max_length: int = 0, reader: Optional[str] = None,
             ansi_codepage: Optional[int] = None,
             pages: Union[None, int, str, Tuple[int, Optional[int]]] = None) -> Dict[str, Any]:
    """The keyword arguments of the compiled functions, checked."""
    if form not in _FORMS:
        raise ValueError(f"form must be 'plain', 'rtf', 'html', 'md' or 'blocks', not {form!r}")
    if not isinstance(max_length, int) or max_length < 0:
        raise ValueError("max_length must be a non-negative integer")
    return {
        "form": _FORMS[form],
        "body_only": bool(body_only),
        "max_length": max_length,
        "passwords": _passwords(password, passwords),
        "reader": reader or "",
        "ansi_codepage": ansi_codepage or 0,
        "pages": _pages(pages),
    }


def _is_data(source: Any) -> bool:
    return isinstance(source, (bytes, bytearray, memoryview))


def _source(source: Any) -> Tuple[Optional[bytes], Any, bytes]:
    """(path as bytes or None, data or None, name as bytes) of a source:
    a path, a buffer, or a (name, buffer) pair."""
    if _is_data(source):
        return None, source, b""
    if isinstance(source, tuple) and len(source) == 2 and _is_data(source[1]):
        return None, source[1], os.fsencode(source[0])
    try:
        path = os.fsencode(source)
    except TypeError:
        raise TypeError(f"a source is a path, bytes, a memoryview or a (name, bytes) pair, not "
                        f"{type(source).__name__}") from None
    return path, None, path


def _raise_for(e: Extraction) -> Extraction:
    if e.succeeded:
        return e
    cls = _ERRORS.get(e.status)
    if cls is not None:
        raise cls(e.message, e.status, e)
    if e.status == "error" and e.message == "file not found":
        raise FileNotFoundError(errno.ENOENT, os.strerror(errno.ENOENT), e.file)
    if e.status == "out-of-memory":
        raise MemoryError(e.message)
    raise Error(e.message, e.status, e)


def extract(source: Source, *, password: Optional[str] = None, passwords: Iterable[str] = (),
            form: str = "plain", body_only: bool = False, max_length: int = 0, reader: Optional[str] = None,
            ansi_codepage: Optional[int] = None,
            pages: Union[None, int, str, Tuple[int, Optional[int]]] = None) -> Extraction:
    """Reads one document and returns its ``Extraction``.

    source: a path (str or os.PathLike), the document's bytes (bytes,
    bytearray, memoryview), or a (name, bytes) pair whose name helps detection
    by extension.
    password / passwords: tried in turn on encrypted documents ("" is a
    password). form: "plain", "rtf", "html", "md" (Markdown) or "blocks" (a
    JSON array of blocks). body_only: the main text only
    (no parts). max_length: characters of text, 0 = no limit. reader: a reader
    name (see ``readers()``) instead of detection. ansi_codepage: code page of
    8-bit text that names none (default 1252). pages: the pages to read,
    first page 1: a number, "A-B" / "A-" / "A", or a (first, last) pair
    (last None: to the end); for formats without pages a range raises
    UnsupportedFormatError.

    Raises PasswordError, UnsupportedFormatError, DamagedFileError (all
    ``Error``), ``Error`` for other failures, FileNotFoundError for a missing
    file and ValueError for invalid options. The GIL is released while the
    document is read.
    """
    opts = _options(password, passwords, form, body_only, max_length, reader, ansi_codepage, pages)
    path, data, name = _source(source)
    if path is not None:
        record = _docsift.extract_path(path, **opts)
    else:
        record = _docsift.extract_data(data, name, **opts)
    return _raise_for(Extraction(record))


def detect(source: Source) -> Optional[str]:
    """The name of the reader for a document (path, bytes or (name, bytes)), or None when no reader fits."""
    path, data, name = _source(source)
    if path is not None:
        with open(path, "rb") as f:
            data = f.read()
    found = _docsift.detect_data(data, name)
    return None if found is None else found[0]


def readers() -> List[Reader]:
    """The readers of the library, in detection order."""
    return [Reader(n, d, m, tuple(e)) for n, d, m, e in _docsift.readers()]


# ---- Many documents in worker processes ----

_SIZE = re.compile(r"^\s*(\d+(?:\.\d+)?)\s*([kmgt]?)i?b?\s*$", re.IGNORECASE)


def parse_size(value: Union[None, int, str]) -> int:
    """Bytes of a size: an int, or a string such as "512M", "2G", "1.5GiB"; None or 0: no limit."""
    if value is None:
        return 0
    if isinstance(value, int):
        if value < 0:
            raise ValueError("a size cannot be negative")
        return value
    m = _SIZE.match(str(value))
    if not m:
        raise ValueError(f"not a size: {value!r} (e.g. 2G, 512M)")
    scale = {"": 1, "k": 1 << 10, "m": 1 << 20, "g": 1 << 30, "t": 1 << 40}[m.group(2).lower()]
    return int(float(m.group(1)) * scale)


_pools: Dict[Tuple[int, float, int], Any] = {}
_pools_lock = threading.Lock()
_inherited_pools: List[Dict[Tuple[int, float, int], Any]] = []


def _forget_pools_after_fork() -> None:
    # A forked child must not talk to its parent's workers: it starts its
    # own. The inherited pools are kept, unused (closing them in the child
    # would only close the child's copies of their sockets), and the lock,
    # which another thread of the parent may have held, is new.
    global _pools, _pools_lock
    _inherited_pools.append(_pools)
    _pools = {}
    _pools_lock = threading.Lock()


os.register_at_fork(after_in_child=_forget_pools_after_fork)


def _pool(workers: int, timeout: float, max_memory: int) -> Any:
    """A worker pool shared by the calls with the same settings in this process (workers are reused)."""
    key = (workers, timeout, max_memory)
    with _pools_lock:
        pool = _pools.get(key)
        if pool is None:
            pool = _pools[key] = _docsift.WorkerPool(workers, timeout, max_memory)
        return pool


def _run_one(pool: Any, source: Any, opts: Dict[str, Any]) -> Dict[str, Any]:
    path, data, name = _source(source)
    if path is not None:
        return pool.run_path(path, **opts)
    return pool.run_data(data, name, **opts)


def extract_many(sources: Iterable[Source], *, jobs: Optional[int] = None, timeout: Optional[float] = 60,
                 max_memory: Union[None, int, str] = "2G", **options: Any) -> Iterator[Dict[str, Any]]:
    """Reads many documents in worker processes and yields one record per
    source, in the order of the sources.

    A record is a dict with the keys of ``Extraction`` (``file``,
    ``status``, ``reader``, ``format``, ``message``, ``warnings``,
    ``pages``, ``size``, ``text``, ``parts``, ``properties``). Failures are
    records too: "encrypted", "unsupported", "damaged", "error", and
    "timeout" (over ``timeout`` seconds), "out-of-memory" (over
    ``max_memory`` bytes of address space, e.g. "2G") or "crashed" for a
    document that broke its worker; the worker is replaced and the run goes
    on. Sources are paths, bytes or (name, bytes) pairs. jobs: documents read
    at once (default: the number of cores). timeout / max_memory: None or 0
    for no limit. options: those of ``extract``. Sources are consumed
    lazily, a few ahead of the results; workers are kept for later calls with
    the same jobs and limits.
    """
    opts = _options(**options)
    jobs = jobs or os.cpu_count() or 1
    if jobs < 1:
        raise ValueError("jobs must be at least 1")
    return _extract_records(sources, jobs=jobs, workers=jobs, timeout=float(timeout or 0),
                            max_memory=parse_size(max_memory), opts=opts)


def _extract_records(sources: Iterable[Source], *, jobs: int, workers: int, timeout: float, max_memory: int,
                     opts: Dict[str, Any]) -> Iterator[Dict[str, Any]]:
    """Records of sources, jobs at a time, from the shared pool of workers processes with these limits."""
    pool = _pool(workers, timeout, max_memory)
    if jobs == 1:
        for source in sources:
            yield _run_one(pool, source, opts)
        return
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs, thread_name_prefix="docsift") as executor:
        pending: deque = deque()
        try:
            for source in sources:
                pending.append(executor.submit(_run_one, pool, source, opts))
                if len(pending) >= 2 * jobs:
                    yield pending.popleft().result()
            while pending:
                yield pending.popleft().result()
        finally:
            for f in pending:
                f.cancel()
