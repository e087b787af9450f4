"""kestrava.pandas.group_frame: one output row per input row on the same
index, one column per Result field with its dtype, and every row the Result
of its record."""
import dataclasses

import pytest

import pandas as pd  # noqa: E402  (a test dependency: scripts/deps/python.txt)

import kestrava  # noqa: E402
from kestrava.pandas import DTYPES, group_frame  # noqa: E402


def rows_as_results(frame):
    return [kestrava.Result(**{k: (v.item() if hasattr(v, "item") else v) for k, v in row.items()})
            for row in frame.to_dict("records")]


@pytest.mark.parametrize("index", [
    None,
    pd.Index([f"stay-{i}" for i in range(500)][::-1]),
    pd.Index([7] * 250 + [3] * 250),  # repeated labels
    pd.MultiIndex.from_arrays([["a", "b"] * 250, range(500)]),
])
def test_rows_round_trip_to_results(records, index):
    recs = records[:500]
    df = pd.DataFrame({"record": recs, "other": range(500)}, index=index)
    out = group_frame(df, threads=2)
    assert out.index.equals(df.index)
    assert list(out.columns) == list(DTYPES) == [f.name for f in dataclasses.fields(kestrava.Result)]
    assert {c: str(t) for c, t in out.dtypes.items()} == DTYPES
    assert rows_as_results(out) == kestrava.group_many(recs)
    assert group_frame(df, threads=1).equals(out)
    # The output joins back onto the input.
    joined = df.join(out) if index is None or index.is_unique else None
    if joined is not None:
        assert (joined["cmg_code"].to_numpy() == out["cmg_code"].to_numpy()).all()


def test_str_and_bytes_cells_and_another_column(records):
    recs = records[:300]
    mixed = [r.decode("latin-1") if i % 2 else r for i, r in enumerate(recs)]
    df = pd.DataFrame({"irf": mixed})
    out = group_frame(df, column="irf")
    assert rows_as_results(out) == [kestrava.group(r) for r in recs]
    # A string-typed column holds str cells.
    df2 = pd.DataFrame({"record": pd.array([r.decode("latin-1") for r in recs], dtype="string")})
    assert group_frame(df2).equals(out)


def test_empty_frame_keeps_its_columns_and_types():
    out = group_frame(pd.DataFrame({"record": pd.Series([], dtype=object)}, index=pd.Index([], name="id")))
    assert len(out) == 0 and out.index.name == "id"
    assert {c: str(t) for c, t in out.dtypes.items()} == DTYPES


def test_frames_survive_a_pickle_and_csv_round_trip(records, tmp_path):
    out = group_frame(pd.DataFrame({"record": records[:200]}))
    assert pd.read_pickle(_pickled(out, tmp_path)).equals(out)
    path = tmp_path / "out.csv"
    out.to_csv(path)
    back = pd.read_csv(path, index_col=0, dtype=DTYPES, keep_default_na=False)
    assert back.equals(out)


def _pickled(frame, tmp_path):
    path = tmp_path / "out.pkl"
    frame.to_pickle(path)
    return path


@pytest.mark.parametrize("cell,error", [(None, TypeError), (float("nan"), TypeError), (12, TypeError),
                                        ("IRF-PAI\u2013", ValueError)])
def test_bad_cells_name_their_row(cell, error):
    df = pd.DataFrame({"record": [b"", cell, b""]}, index=["x", "y", "z"])
    with pytest.raises(error, match=r"column 'record', row 'y'"):
        group_frame(df)


def test_bad_arguments():
    df = pd.DataFrame({"record": [b""]})
    with pytest.raises(TypeError):
        group_frame([b""])
    with pytest.raises(ValueError, match="no column 'records'"):
        group_frame(df, column="records")
    with pytest.raises(ValueError, match="2 columns named"):
        group_frame(pd.DataFrame([[b"", b""]], columns=["record", "record"]))
    with pytest.raises(ValueError):
        group_frame(df, threads=0)
    with pytest.raises(TypeError):
        group_frame(df, threads="2")
