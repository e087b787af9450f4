"""Tier-list packs: the complete single-code lists of one code family, with
where they came from, in one text file that the library loads at run time
(docs/tier-list-packs.md is the format).  pack_text() writes one; the
library's loader (kestrava_tier_set_open) is the one reader, and refuses a
pack that breaks any rule of the format."""
import hashlib
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tables"))
import gen_comorbidity as gen  # noqa: E402

FORMAT = "kestrava-tier-list-pack"
VERSION = 1
HEADER = f"{FORMAT} {VERSION}"


def source_name_ok(name):
    """1 to 255 bytes of UTF-8 with no control character (C0, DEL, C1): what
    the library's provenance field holds."""
    try:
        raw = name.encode("utf-8")
    except UnicodeEncodeError:
        return False
    return 0 < len(raw) <= gen.MAX_SOURCE_BYTES and not any(ord(ch) < 32 or 127 <= ord(ch) < 160 for ch in name)


def pack_text(family, lists, source, source_sha256, imported_on, imported_list):
    """The pack of `family` ({list name: rows} of every list of the family,
    as gen_comorbidity.derive gives them), ending in its checksum line."""
    if not source_name_ok(source):
        raise ValueError(f"source {source!r} is not 1 to {gen.MAX_SOURCE_BYTES} bytes without control characters")
    out = [HEADER, f"family {family}", f"source {source}", f"source-sha256 {source_sha256}",
           f"imported {imported_on}", f"imported-list {imported_list}"]
    for name in gen.FAMILIES[family]["lists"]:
        rows = lists[name]
        out.append(f"list {name} {len(rows)}")
        out += [f"{r['tier']}\t{r['code']}\t\"{r['ric']}\"" for r in rows]
    body = ("\n".join(out) + "\n").encode("utf-8")
    return body + f"checksum {hashlib.sha256(body).hexdigest()}\n".encode("ascii")
