"""Kestrava: the case-mix group (CMG) of inpatient rehabilitation stays.

Groups IRF-PAI assessments -- fixed-width records or XML documents -- with
the Kestrava library, which is linked into this package.

    >>> import kestrava
    >>> r = kestrava.group(record)             # bytes, or str of characters below 256
    >>> r.cmg_code, r.tier, r.motor_score, r.rule_version
    ('A0103', 'A', '56', '4.01')
    >>> results = kestrava.group_many(records, threads=2)
    >>> for line, r in kestrava.group_file("records.txt"): ...

A str record is taken byte for byte: each character (below 256) is one
byte of the record.  Texts that come back from the library (results,
explanations) are decoded the same way.  An XML document given as str is
encoded in UTF-8, as a file read with open() would have been.
"""
from __future__ import annotations

import os
import dataclasses
from dataclasses import dataclass
from typing import IO, Iterable, Iterator, List, Optional, Tuple, Union

from . import _kestrava
from ._kestrava import explain, explain_xml, group, group_many, group_xml, group_xml_file, result_meaning

__all__ = [
    "Result",
    "TierList",
    "group",
    "group_many",
    "group_file",
    "group_xml",
    "group_xml_file",
    "explain",
    "explain_xml",
    "tier_lists",
    "result_meaning",
    "__version__",
]

__version__: str = _kestrava.version()

Record = Union[bytes, str]
PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


# The fields live in _kestrava.ResultFields, read-only; the decorator adds
# equality, hashing, repr and the dataclasses functions.  init=False: the
# base type constructs, by position or by field name.
@dataclass(frozen=True, init=False)
class Result(_kestrava.ResultFields):
    """The outcome of grouping one assessment.

    result           0 when grouped, else the code of the check that failed
                     (1, 2, 3, 5, 6, 7, 9), or 99 for an unreadable XML document
    cmg_code         tier letter and CMG number, "A0103"; five blanks when not grouped
    tier             the tier letter ("A".."D") when grouped, else ""
    cmg_number       the four-digit CMG number when grouped, else ""
    motor_score      the motor score as the library writes it: "37.3" (item-39
                     scheme), "56" (Section GG), " 0.0" when not grouped
    cog_score        the cognitive score (item-39 scheme), else 0
    age              age in whole years on the admission date
    rule_version     rule version of the discharge date, "4.01", or four blanks
    grouper_release  "4.01"
    ric              rehabilitation impairment category "01".."21" when grouped, else ""
    tier_may_be_d    tier "A" that the payer's complete comorbidity list could make "D"
    message          for 99, why the document could not be read; else ""
    meaning          the result code in words, as the kestrava tool writes it
    return_code      the return code the library's legacy call leaves (equals
                     result; 99 for an unreadable document)
    """

    __slots__ = ()

    result: int
    cmg_code: str
    tier: str
    cmg_number: str
    motor_score: str
    cog_score: int
    age: int
    rule_version: str
    grouper_release: str
    ric: str
    tier_may_be_d: bool
    message: str
    meaning: str
    return_code: int

    @property
    def grouped(self) -> bool:
        """True when the assessment was grouped (result 0)."""
        return self.result == 0


@dataclass(frozen=True, slots=True)
class TierList:
    """The comorbidity single-code list of one rule version, as built in.

    complete is False when rows of the payer's published list are missing
    (a stay whose only comorbidities are on them gets tier "A" for "D").
    source, sha256 and imported_on describe an imported list ("" if none).
    """

    rule_version: str
    list_name: str
    rows_bundled: int
    rows_expected: int
    complete: bool
    source: str
    sha256: str
    imported_on: str


_names = tuple(f.name for f in dataclasses.fields(Result))
if _kestrava.FIELDS != _names:  # pragma: no cover - a build out of step
    raise ImportError(f"kestrava._kestrava fills {_kestrava.FIELDS}, Result has {_names}")
del _names
_kestrava._bind(Result)


def tier_lists() -> List[TierList]:
    """The comorbidity tier-list status of every rule version, in window order."""
    return [TierList(*row) for row in _kestrava.tier_lists()]


_BOM = b"\xef\xbb\xbf"
_READ_SIZE = 1 << 20
# A longer line keeps its first 64 KiB; grouping reads far less of a record.
_LINE_LIMIT = 1 << 16
_BATCH = 16384


def _record_blocks(f: IO[bytes]) -> Iterator[List[bytes]]:
    """The lines of a records file, a block's worth at a time: a trailing CR
    dropped, a UTF-8 byte-order mark before the first record skipped, a last
    line without its newline kept, an over-long line cut."""
    head = b""
    while len(head) < len(_BOM):  # the mark may arrive in pieces from a pipe
        block = f.read(_READ_SIZE)
        if not block:
            break
        head += block
    if head.startswith(_BOM):
        head = head[len(_BOM):]
    carry = b""
    cut = False  # inside a line already cut at the limit
    block = head
    while block:
        data = carry + block if carry else block
        lines = data.split(b"\n")
        carry = lines.pop()
        if cut and lines:
            del lines[0]  # the rest of the cut line
            cut = False
        if b"\r" in data:
            lines = [line[:-1] if line[-1:] == b"\r" else line for line in lines]
        if len(carry) > _LINE_LIMIT:
            if not cut:
                lines.append(carry[:_LINE_LIMIT])
            carry = b""
            cut = True
        if lines:
            yield lines
        block = f.read(_READ_SIZE)
    if carry and not cut:
        yield [carry[:-1] if carry.endswith(b"\r") else carry]


def group_file(path: PathArg, *, threads: Optional[int] = None) -> Iterator[Tuple[int, Result]]:
    """Groups every line of a fixed-width records file, as the kestrava tool
    reads it, and yields (line_number, Result) in file order, line numbers
    from 1.  Lines are grouped in batches on `threads` threads (default: one
    per core); memory stays bounded whatever the file's size.

    The file is opened at once, so a missing file raises here (OSError);
    wrong argument types raise TypeError, a bad thread count ValueError."""
    group_many((), threads=threads)  # checks threads now, not at the first next()
    f = open(os.fspath(path), "rb")  # noqa: SIM115 - closed by the generator
    return _group_lines(f, threads)


def _group_lines(f: IO[bytes], threads: Optional[int]) -> Iterator[Tuple[int, Result]]:
    with f:
        number = 0
        batch: List[bytes] = []
        for lines in _record_blocks(f):
            batch += lines
            if len(batch) >= _BATCH:
                yield from enumerate(group_many(batch, threads=threads), number + 1)
                number += len(batch)
                batch = []
        yield from enumerate(group_many(batch, threads=threads), number + 1)
