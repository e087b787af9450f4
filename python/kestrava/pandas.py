"""Grouping a pandas DataFrame.  Importing this module imports pandas; the
rest of the kestrava package never does.

    >>> from kestrava.pandas import group_frame
    >>> out = group_frame(df)                    # df["record"]: bytes or str
    >>> df.join(out)[["record", "cmg_code", "tier"]]
"""
from __future__ import annotations

import dataclasses
from typing import Any, Hashable, Optional

import numpy as np
import pandas as pd

from . import Result, _kestrava

__all__ = ["group_frame", "DTYPES"]

# The column types of group_frame's result: the integers of the C result
# (int32), the marks as bool, every text as pandas' string type.
DTYPES = {
    name: ("int32" if kind is int else "bool" if kind is bool else "string")
    for name, kind in (
        ("result", int),
        ("cmg_code", str),
        ("tier", str),
        ("cmg_number", str),
        ("motor_score", str),
        ("cog_score", int),
        ("age", int),
        ("rule_version", str),
        ("grouper_release", str),
        ("ric", str),
        ("tier_may_be_d", bool),
        ("message", str),
        ("meaning", str),
        ("return_code", int),
        ("no_rule_version", bool),
        ("no_cmg_row", bool),
    )
}
assert tuple(DTYPES) == _kestrava.FIELDS == tuple(f.name for f in dataclasses.fields(Result))


def group_frame(df: pd.DataFrame, column: Hashable = "record", threads: Optional[int] = None,
                grouper: Any = None) -> pd.DataFrame:
    """Groups the records in df[column] (bytes, or str of characters below
    256) and returns a DataFrame with one row per input row, on the same
    index, and one column per Result field (dtypes in DTYPES).

    TypeError for a df that is no DataFrame or a cell that is no record
    (None, NaN, numbers: the message names the row); ValueError for a
    missing or repeated column or a str with a character above 255.
    grouper, a kestrava.Grouper, groups with its tier lists (default: the
    built-in lists)."""
    if not isinstance(df, pd.DataFrame):
        raise TypeError(f"df must be a pandas DataFrame, not {type(df).__name__}")
    try:
        hits = df.columns.get_indexer_for([column])
    except TypeError:
        hits = np.array([-1])
    if (hits < 0).any():
        raise ValueError(f"the frame has no column {column!r}")
    if len(hits) > 1:
        raise ValueError(f"the frame has {len(hits)} columns named {column!r}")
    records = df.iloc[:, hits[0]].tolist()
    try:
        columns = (grouper or _kestrava).group_columns(records, threads=threads)
    except (TypeError, ValueError) as e:
        position: Any = getattr(e, "index", None)
        if position is None:
            raise
        raise type(e)(f"column {column!r}, row {df.index[position]!r}: {e}") from None
    data = {}
    for name, dtype in DTYPES.items():
        values = columns[name]
        if dtype == "string":
            data[name] = pd.array(values, dtype="string")
        else:
            data[name] = np.frombuffer(values, dtype=np.int32 if dtype == "int32" else np.bool_).copy()
    return pd.DataFrame(data, index=df.index.copy())
