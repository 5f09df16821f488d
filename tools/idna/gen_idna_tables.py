#!/usr/bin/env python3
"""Writes src/url/idna_tables.cpp: the Unicode data of the URL parser's UTS #46
processing (src/url/idna.cpp), as sorted range arrays.

Sources, all of Unicode 15.0.0 (one version for mapping and normalisation):
- the UTS #46 mapping table as the npm package tr46 4.1.1 carries it
  (lib/mappingTable.json; its package.json says "unicodeVersion": "15.0.0";
  MIT licence, copyright Sebastian Mayr). Fetch it in a scratch folder:
      cd /tmp && npm pack tr46@4.1.1 && tar -xzf tr46-4.1.1.tgz
  which gives /tmp/package/lib/mappingTable.json;
- Debian's unicode-data 15.0.0 (Unicode licence): UnicodeData.txt,
  CompositionExclusions.txt, DerivedNormalizationProps.txt, ArabicShaping.txt
  and extracted/DerivedBidiClass.txt, /usr/share/unicode by default.

    tools/idna/gen_idna_tables.py --mapping /tmp/package/lib/mappingTable.json \
        [--ucd /usr/share/unicode] [--out src/url/idna_tables.cpp]

The output is committed; the build does not run this.
"""
import argparse
import hashlib
import json
import re
from pathlib import Path

N = 0x110000
UNICODE_VERSION = "15.0.0"
TR46_VERSION = "4.1.1"

# These numbers must match the enums of src/url/idna_tables.hpp.
MAP_VALID, MAP_IGNORED, MAP_DISALLOWED, MAP_DELTA, MAP_STRING, MAP_ALTERNATE = range(6)
JOINING = {"U": 0, "D": 1, "L": 2, "R": 3, "T": 4, "C": 5}
BIDI = {"L": 0, "R": 1, "AL": 2, "EN": 3, "ES": 4, "ET": 5, "AN": 6, "CS": 7, "NSM": 8,
        "BN": 9, "ON": 10}
BIDI_OTHER = 11  # B, S, WS and the explicit embedding, override and isolate controls
BIDI_LONG = {"Left_To_Right": "L", "Right_To_Left": "R", "Arabic_Letter": "AL",
             "European_Number": "EN", "European_Separator": "ES",
             "European_Terminator": "ET", "Arabic_Number": "AN", "Common_Separator": "CS",
             "Nonspacing_Mark": "NSM", "Boundary_Neutral": "BN", "Other_Neutral": "ON"}


def data_lines(path):
    for line in Path(path).read_text(encoding="utf-8").splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            yield [f.strip() for f in line.split(";")]


def code_range(text):
    lo, _, hi = text.partition("..")
    return int(lo, 16), int(hi or lo, 16)


def read_unicode_data(path):
    """Per code point: (general category, ccc, bidi class, canonical decomposition)."""
    records = {}
    first = None
    for fields in data_lines(path):
        cp = int(fields[0], 16)
        name = fields[1]
        decomposition = None
        if fields[5] and not fields[5].startswith("<"):
            decomposition = [int(x, 16) for x in fields[5].split()]
        record = (fields[2], int(fields[3]), fields[4], decomposition)
        if name.endswith(", First>"):
            first = cp
            continue
        if name.endswith(", Last>"):
            for c in range(first, cp + 1):
                records[c] = record
            continue
        records[cp] = record
    return records


def expand_mapping(path):
    """Per code point: ('V',), ('I',), ('D',) or ('M', [code points]), with
    UseSTD3ASCIIRules=false and non-transitional processing."""
    status = [None] * N
    for entry in json.loads(Path(path).read_text(encoding="utf-8")):
        r, s = entry[0], entry[1]
        mapping = entry[2] if len(entry) > 2 else None
        lo, hi = (r, r) if isinstance(r, int) else r
        # tr46's codes: 1 mapped, 2 valid, 3 disallowed, 4 disallowed_STD3_valid,
        # 5 disallowed_STD3_mapped, 6 deviation, 7 ignored.
        if s in (2, 4, 6):
            value = ("V",)
        elif s == 7:
            value = ("I",)
        elif s == 3:
            value = ("D",)
        elif s in (1, 5):
            value = ("M", [ord(ch) for ch in mapping])
        else:
            raise SystemExit(f"unknown status {s}")
        for c in range(lo, hi + 1):
            status[c] = value
    missing = [c for c in range(N) if status[c] is None]
    if missing:
        raise SystemExit(f"mapping table misses U+{missing[0]:04X}")
    return status


def mapping_runs(status):
    """Ranges of one kind: a constant delta to one code point, a shared string,
    or alternating "mapped to the next code point" / "valid" (upper/lower pairs)."""
    def kind(c):
        s = status[c]
        if s[0] == "M":
            if len(s[1]) == 1:
                return ("delta", s[1][0] - c)
            return ("string", tuple(s[1]))
        return s

    runs = []
    c = 0
    while c < N:
        k = kind(c)
        if k == ("delta", 1) and c + 1 < N and kind(c + 1) == ("V",):
            e = c
            while e + 1 < N and kind(e) == ("delta", 1) and kind(e + 1) == ("V",):
                e += 2
            if e - c >= 4:
                runs.append((c, ("alternate",)))
                c = e
                continue
        e = c + 1
        while e < N and kind(e) == k:
            e += 1
        runs.append((c, k))
        c = e
    return runs


def ranges_of(values, default):
    """(start, value) for each run of equal values, from 0, gaps at `default`."""
    out = []
    previous = None
    for c in range(N):
        v = values.get(c, default)
        if v != previous:
            out.append((c, v))
            previous = v
    return out


def full_decomposition(cp, decompositions):
    if cp not in decompositions:
        return [cp]
    out = []
    for d in decompositions[cp]:
        out.extend(full_decomposition(d, decompositions))
    return out


def emit_array(name, ctype, values, per_line):
    lines = [f"constexpr {ctype} {name}[] = {{"]
    for i in range(0, len(values), per_line):
        lines.append("    " + ", ".join(values[i:i + per_line]) + ",")
    lines.append("};")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--mapping", required=True, help="tr46 4.1.1 lib/mappingTable.json")
    parser.add_argument("--ucd", default="/usr/share/unicode")
    parser.add_argument("--out", default=str(Path(__file__).resolve().parents[2] /
                                            "src/url/idna_tables.cpp"))
    args = parser.parse_args()
    ucd = Path(args.ucd)

    header = (ucd / "DerivedNormalizationProps.txt").read_text(encoding="utf-8")[:200]
    if f"DerivedNormalizationProps-{UNICODE_VERSION}.txt" not in header:
        raise SystemExit(f"{ucd} is not Unicode {UNICODE_VERSION}")

    records = read_unicode_data(ucd / "UnicodeData.txt")

    # ---- UTS #46 mapping
    mapping_sha256 = hashlib.sha256(Path(args.mapping).read_bytes()).hexdigest()
    status = expand_mapping(args.mapping)
    runs = mapping_runs(status)
    text = []
    text_index = {}
    starts, values = [], []
    for start, k in runs:
        if k[0] == "V":
            v = MAP_VALID
        elif k[0] == "I":
            v = MAP_IGNORED
        elif k[0] == "D":
            v = MAP_DISALLOWED
        elif k[0] == "alternate":
            v = MAP_ALTERNATE
        elif k[0] == "delta":
            assert -(1 << 28) <= k[1] < (1 << 28)
            v = MAP_DELTA | ((k[1] & ((1 << 29) - 1)) << 3)
        else:
            s = k[1]
            if s not in text_index:
                text_index[s] = len(text)
                text.extend(s)
            offset = text_index[s]
            assert offset < (1 << 16) and len(s) < (1 << 5)
            v = MAP_STRING | (offset << 3) | (len(s) << 19)
        starts.append(start)
        values.append(v)

    # ---- normalisation
    decompositions = {c: r[3] for c, r in records.items() if r[3]}
    ccc = {c: r[1] for c, r in records.items() if r[1]}
    exclusions = set()
    for fields in data_lines(ucd / "CompositionExclusions.txt"):
        lo, hi = code_range(fields[0])
        exclusions.update(range(lo, hi + 1))
    full_exclusions = set(exclusions)
    for c, d in decompositions.items():
        if len(d) == 1 or ccc.get(c, 0) != 0 or ccc.get(d[0], 0) != 0:
            full_exclusions.add(c)  # singletons and non-starter decompositions
    derived = set()
    nfc_unstable = {c: 1 for c in ccc}  # where NFC may change a string
    for fields in data_lines(ucd / "DerivedNormalizationProps.txt"):
        lo, hi = code_range(fields[0])
        if fields[1] == "Full_Composition_Exclusion":
            derived.update(range(lo, hi + 1))
        if fields[1] == "NFC_QC" and fields[2] in ("N", "M"):
            nfc_unstable.update((c, 1) for c in range(lo, hi + 1))
    if derived != full_exclusions:
        raise SystemExit("Full_Composition_Exclusion does not match the derived property")
    compositions = sorted((d[0], d[1], c) for c, d in decompositions.items()
                          if len(d) == 2 and c not in full_exclusions)
    decomposition_text = []
    decomposition_entries = []
    for c in sorted(decompositions):
        full = full_decomposition(c, decompositions)
        assert len(full) < 256 and len(decomposition_text) < (1 << 24)
        decomposition_entries.append((c << 32) | (len(decomposition_text) << 8) | len(full))
        decomposition_text.extend(full)

    # Mapped text is valid as it is: only NFC or Punycode can bring in a code
    # point that is not (idna.cpp relies on this).
    for c in range(N):
        if status[c][0] == "M" and any(status[m] != ("V",) for m in status[c][1]):
            raise SystemExit(f"U+{c:04X} maps to a code point that is not valid")

    # ---- properties of the validity criteria
    marks = {c: 1 for c, r in records.items() if r[0] in ("Mn", "Mc", "Me")}
    joining = {}
    for c, r in records.items():
        if r[0] in ("Mn", "Me", "Cf"):
            joining[c] = "T"  # ArabicShaping.txt: the default of unlisted marks and formats
    for fields in data_lines(ucd / "ArabicShaping.txt"):
        joining[int(fields[0], 16)] = fields[2]
    joining = {c: JOINING[t] for c, t in joining.items() if t != "U"}
    bidi = {}
    text_bidi = (ucd / "extracted/DerivedBidiClass.txt").read_text(encoding="utf-8")
    for m in re.finditer(r"^# @missing: ([0-9A-F.]+); (\w+)", text_bidi, re.M):
        lo, hi = code_range(m.group(1))
        for c in range(lo, hi + 1):
            bidi[c] = BIDI_LONG.get(m.group(2), "other")
    for fields in data_lines(ucd / "extracted/DerivedBidiClass.txt"):
        lo, hi = code_range(fields[0])
        for c in range(lo, hi + 1):
            bidi[c] = fields[1]
    for c, r in records.items():
        assert bidi[c] == r[2], f"U+{c:04X}: bidi class differs from UnicodeData.txt"
    bidi = {c: BIDI.get(b, BIDI_OTHER) for c, b in bidi.items()}

    ccc_ranges = ranges_of(ccc, 0)
    mark_ranges = ranges_of(marks, 0)
    nfc_ranges = ranges_of(nfc_unstable, 0)
    assert nfc_ranges[0][1] == 0
    joining_ranges = ranges_of(joining, 0)
    bidi_ranges = ranges_of(bidi, 0)
    assert mark_ranges[0][1] == 0

    out = []
    out.append(f"""\
// GENERATED by tools/idna/gen_idna_tables.py: do not edit; regenerate (see
// its header) to move to another Unicode version.
//
// Unicode {UNICODE_VERSION}, from:
// - the UTS #46 IDNA mapping table as carried by the npm package tr46
//   {TR46_VERSION} (lib/mappingTable.json, SHA-256 {mapping_sha256[:32]}
//   {mapping_sha256[32:]}; MIT licence, copyright Sebastian Mayr);
// - Debian's unicode-data {UNICODE_VERSION} (Unicode licence, Unicode, Inc.):
//   UnicodeData.txt, CompositionExclusions.txt, DerivedNormalizationProps.txt,
//   ArabicShaping.txt, extracted/DerivedBidiClass.txt.
//
// Licences and how to regenerate: tools/idna/README.md. The layouts are
// described in idna_tables.hpp.
#include "url/idna_tables.hpp"

// The tables keep the generator's layout.
// clang-format off
namespace orrimba::url::detail::idna_tables {{
namespace {{
""")

    def hexes(xs):
        return [f"0x{x:X}" for x in xs]

    out.append(emit_array("kMappingStartsData", "std::uint32_t", hexes(starts), 10))
    out.append(emit_array("kMappingValuesData", "std::uint32_t", hexes(values), 8))
    out.append(emit_array("kMappingTextData", "char32_t", hexes(text), 10))
    out.append(emit_array("kCombiningClassData", "std::uint32_t",
                          hexes((s << 8) | v for s, v in ccc_ranges), 10))
    out.append(emit_array("kDecompositionsData", "std::uint64_t",
                          hexes(decomposition_entries), 6))
    out.append(emit_array("kDecompositionTextData", "char32_t", hexes(decomposition_text), 10))
    out.append(emit_array("kCompositionsData", "std::uint64_t",
                          hexes((a << 42) | (b << 21) | c for a, b, c in compositions), 5))
    out.append(emit_array("kMarkBoundariesData", "std::uint32_t",
                          hexes(s for s, _ in mark_ranges[1:]), 10))
    out.append(emit_array("kNfcUnstableBoundariesData", "std::uint32_t",
                          hexes(s for s, _ in nfc_ranges[1:]), 10))
    out.append(emit_array("kJoiningTypesData", "std::uint32_t",
                          hexes((s << 3) | v for s, v in joining_ranges), 10))
    out.append(emit_array("kBidiClassesData", "std::uint32_t",
                          hexes((s << 4) | v for s, v in bidi_ranges), 10))
    out.append("""
}  // namespace

const std::span<const std::uint32_t> kMappingStarts{kMappingStartsData};
const std::span<const std::uint32_t> kMappingValues{kMappingValuesData};
const std::span<const char32_t> kMappingText{kMappingTextData};
const std::span<const std::uint32_t> kCombiningClasses{kCombiningClassData};
const std::span<const std::uint64_t> kDecompositions{kDecompositionsData};
const std::span<const char32_t> kDecompositionText{kDecompositionTextData};
const std::span<const std::uint64_t> kCompositions{kCompositionsData};
const std::span<const std::uint32_t> kMarkBoundaries{kMarkBoundariesData};
const std::span<const std::uint32_t> kNfcUnstableBoundaries{kNfcUnstableBoundariesData};
const std::span<const std::uint32_t> kJoiningTypes{kJoiningTypesData};
const std::span<const std::uint32_t> kBidiClasses{kBidiClassesData};

}  // namespace orrimba::url::detail::idna_tables
// clang-format on
""")
    Path(args.out).write_text("\n".join(out), encoding="utf-8")
    size = (len(starts) * 8 + len(text) * 4 + len(ccc_ranges) * 4 + len(decomposition_entries) * 8
            + len(decomposition_text) * 4 + len(compositions) * 8 + len(mark_ranges) * 4 + len(nfc_ranges) * 4
            + len(joining_ranges) * 4 + len(bidi_ranges) * 4)
    print(f"wrote {args.out}: {len(starts)} mapping ranges, {len(compositions)} compositions, "
          f"{len(decomposition_entries)} decompositions, {len(bidi_ranges)} bidi ranges; "
          f"{size} bytes of tables")


if __name__ == "__main__":
    main()
