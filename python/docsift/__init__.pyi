import os
from datetime import datetime
from typing import Any, Dict, Iterable, Iterator, List, NamedTuple, Optional, Tuple, Union

__version__: str
STATUSES: Tuple[str, ...]

Source = Union[str, os.PathLike[str], os.PathLike[bytes], bytes, bytearray, memoryview,
               Tuple[Union[str, os.PathLike[str]], Union[bytes, bytearray, memoryview]]]
PropertyValue = Union[str, int, datetime]
Record = Dict[str, Any]

class Error(Exception):
    message: str
    status: str
    file: str
    extraction: Optional["Extraction"]
    def __init__(self, message: str, status: str = ..., extraction: Optional["Extraction"] = ...) -> None: ...

class PasswordError(Error): ...
class UnsupportedFormatError(Error): ...
class DamagedFileError(Error): ...

class Extraction:
    file: str
    status: str
    reader: str
    format: str
    message: str
    warnings: List[str]
    pages: int
    size: int
    text: str
    parts: Dict[str, str]
    properties: Dict[str, PropertyValue]
    embedded: List["EmbeddedDocument"]
    def __init__(self, record: Record) -> None: ...
    @property
    def succeeded(self) -> bool: ...
    def full_text(self) -> str: ...
    def to_dict(self) -> Record: ...

class EmbeddedDocument(Extraction):
    path: str
    parent: str
    depth: int
    name: str
    sha256: str

class Reader(NamedTuple):
    name: str
    description: str
    mime_type: str
    extensions: Tuple[str, ...]

def extract(source: Source, *, password: Optional[str] = ..., passwords: Iterable[str] = ..., form: str = ...,
            body_only: bool = ..., max_length: int = ..., reader: Optional[str] = ...,
            ansi_codepage: Optional[int] = ...) -> Extraction: ...
def detect(source: Source) -> Optional[str]: ...
def readers() -> List[Reader]: ...
def parse_size(value: Union[None, int, str]) -> int: ...
def extract_many(sources: Iterable[Source], *, jobs: Optional[int] = ..., timeout: Optional[float] = ...,
                 max_memory: Union[None, int, str] = ..., password: Optional[str] = ...,
                 passwords: Iterable[str] = ..., form: str = ..., body_only: bool = ..., max_length: int = ...,
                 reader: Optional[str] = ..., ansi_codepage: Optional[int] = ...) -> Iterator[Record]: ...

# Shared with docsift.dask.
def _options(password: Optional[str] = ..., passwords: Iterable[str] = ..., form: str = ..., body_only: bool = ...,
             max_length: int = ..., reader: Optional[str] = ..., ansi_codepage: Optional[int] = ...) -> Dict[str, Any]: ...
def _extract_records(sources: Iterable[Source], *, jobs: int, workers: int, timeout: float, max_memory: int,
                     opts: Dict[str, Any]) -> Iterator[Record]: ...
