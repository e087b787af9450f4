"""Kestrava: the case-mix group (CMG) of inpatient rehabilitation stays.

Groups IRF-PAI assessments -- fixed-width records or XML documents -- with
the Kestrava library, which is linked into this package.

    >>> import kestrava
    >>> r = kestrava.group(record)             # bytes, or str of characters below 256
    >>> r.cmg_code, r.tier, r.motor_score, r.rule_version
    ('A0103', 'A', '56', '4.01')
    >>> results = kestrava.group_many(records, threads=2)
    >>> for line, r in kestrava.group_file("records.txt"): ...
    >>> g = kestrava.Grouper(tier_lists=["icd10.pack", "icd9.pack"])   # complete lists
    >>> g.group(record).tier_may_be_d
    False

A str record is taken byte for byte: each character (below 256) is one
byte of the record.  Texts that come back from the library (results,
explanations) are decoded the same way.  An XML document given as str is
encoded in UTF-8, as a file read with open() would have been.
"""
from __future__ import annotations

import os
import dataclasses
from dataclasses import dataclass
from typing import Iterator, List, Optional, Tuple, Union

from . import _kestrava
from ._kestrava import (InputWarning, TierListError, explain, explain_xml, group, group_many, group_xml,
                        group_xml_file, result_meaning)

__all__ = [
    "Grouper",
    "InputWarning",
    "Result",
    "TierListError",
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
    no_rule_version  grouped, but the discharge date lies in no rule-version
                     window ("20180931"): no payment rule covers it, and no
                     comorbidity list applied
    no_cmg_row       grouped with CMG number "0000": no decision-table row fits,
                     so the CMG names no payment group

    tier_may_be_d, no_rule_version and no_cmg_row mark results a billing
    user should look at; they are never set when result is not 0.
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
    no_rule_version: bool
    no_cmg_row: bool

    @property
    def grouped(self) -> bool:
        """True when the assessment was grouped (result 0)."""
        return self.result == 0


@dataclass(frozen=True, slots=True)
class TierList:
    """The comorbidity single-code list of one rule version, as built in or
    as a Grouper's tier-list pack holds it.

    complete is False when rows of the payer's published list are missing
    (a stay whose only comorbidities are on them gets tier "A" for "D").
    source, sha256 and imported_on describe an imported list or the pack's
    source ("" if none); origin is "built-in", "imported" (before the
    library was built) or "pack".
    """

    rule_version: str
    list_name: str
    rows_bundled: int
    rows_expected: int
    complete: bool
    source: str
    sha256: str
    imported_on: str
    origin: str


_names = tuple(f.name for f in dataclasses.fields(Result))
if _kestrava.FIELDS != _names:  # pragma: no cover - a build out of step
    raise ImportError(f"kestrava._kestrava fills {_kestrava.FIELDS}, Result has {_names}")
del _names
_kestrava._bind(Result)


def tier_lists() -> List[TierList]:
    """The comorbidity tier-list status of every rule version, in window order."""
    return [TierList(*row) for row in _kestrava.tier_lists()]


class Grouper(_kestrava.Grouper):
    """The module's grouping calls with complete comorbidity tier lists,
    loaded from tier-list packs (tools/import_tier_list.py --pack):

        >>> g = kestrava.Grouper(tier_lists=["icd10.pack", "icd9.pack"])
        >>> g.group(record).tier

    tier_lists is a path or a list of paths (str, bytes, os.PathLike), one
    pack per code family; the rule versions of a family without a pack keep
    the built-in lists, and Grouper() groups exactly as the module does.
    Each pack is read and checked in full here; one that cannot be opened,
    is damaged, or disagrees with the library raises TierListError naming
    the file, the line and the rule it breaks (its attributes file, line,
    rule).

    A Grouper is immutable: share it between threads.  Its methods are the
    module's (group, group_many, group_file, group_xml, group_xml_file,
    explain, explain_xml), at the same speed, and group_frame; tier_lists()
    says which lists it groups with and where they came from."""

    __slots__ = ()

    def tier_lists(self) -> List[TierList]:
        """The tier lists this Grouper groups with, per rule version."""
        return [TierList(*row) for row in self._tier_lists()]

    def group_frame(self, df, column="record", threads=None):  # type: ignore[no-untyped-def]
        """kestrava.pandas.group_frame with this Grouper's tier lists."""
        from .pandas import group_frame
        return group_frame(df, column, threads, grouper=self)


def group_file(path: PathArg, *, threads: Optional[int] = None) -> Iterator[Tuple[int, Result]]:
    """Groups every record of a file as the kestrava tool reads it, and
    yields (line_number, Result) in file order, line numbers from 1.

    The library's reader splits the file, so that it gives the tool's
    records: lines end in LF, CR LF, or CR alone (old Macintosh text); a
    UTF-8 byte-order mark before line 1 is skipped; a blank line is a blank
    record; a line longer than a record is cut to it.  Each way the file was
    reshaped is told once, at its end, as an InputWarning in the tool's
    words.  A file that holds an XML document yields its one result, line 1.

    Records are grouped in batches on `threads` threads (default: one per
    core) beside the caller's; memory stays bounded whatever the file.

    The file is opened, and its first block read, at once: a missing file
    raises here (OSError), and so does a file that holds no records
    (ValueError, in the library's words: UTF-16 or UTF-32 text).  Wrong
    argument types raise TypeError, a bad thread count ValueError."""
    return _kestrava.group_file(path, threads=threads)
