#!/usr/bin/env python3
"""Writes files/bound-pairs.test and files/bound-pairs-dml.test: bounds on one
column, in pairs and triples, answered by a model of the dialect's rules.

The cases run over the same rows in tables without an index and with
ascending, descending and composite indexes (one after an equal prefix), on
a file, in memory and over a derived table (a temporary table), by SELECT,
UPDATE and DELETE; the model's answer is the one for all of them, and the
table without an index checks the model. The rows are the same for every
column type: a value of rank r is the r-th of the type's literals (Z < A < B
< D < C < E, D held by no row), so one answer serves every type but for the
nulls: a comparison of a number column with a number is FALSE for a null, a
comparison of a text or date-time column with a literal of its kind takes a
null as the lowest value (docs/sql.md). Each case line holds both answers.

An answer is the sum of the bits b of the rows taken (0 for none), which
names the set of rows exactly.

Run from anywhere: tests/engine/sql/logic/make-bound-pairs.py
"""

import itertools
import os

# Ranks of the rows of g = 1, then of g = 2 (None: null). The rows of g = 2
# lie inside the ranges too and are never asked for, so an index range that
# reaches past the prefix g = 1 shows.
ROWS_G1 = [0, 1, 1, 2, 2, 2, 4, 5, 5, None, None]
ROWS_G2 = [0, 2, 5, None]
RANK = {"Z": 0, "A": 1, "B": 2, "D": 3, "C": 4, "E": 5}

CMP = ["<", "<=", "=", ">=", ">"]


def holds(cond, v, nulls_lowest):
    kind = cond[0]
    if kind == "cmp":
        op, k = cond[1], RANK[cond[2]]
        if v is None:
            return nulls_lowest and op in ("<", "<=")
        return {"<": v < k, "<=": v <= k, "=": v == k, ">=": v >= k, ">": v > k}[op]
    if kind == "between":
        lo, hi = RANK[cond[1]], RANK[cond[2]]
        return v is not None and lo <= v <= hi
    if kind == "in":
        return v is not None and v in [RANK[k] for k in cond[1]]
    if kind == "isnull":
        return v is None
    raise ValueError(kind)


def text(cond):
    kind = cond[0]
    if kind == "cmp":
        return "v %s ${%s}" % (cond[1], cond[2])
    if kind == "between":
        return "v BETWEEN ${%s} AND ${%s}" % (cond[1], cond[2])
    if kind == "in":
        return "v IN (%s)" % ", ".join("${%s}" % k for k in cond[1])
    return "v IS NULL"


def answer(conds, nulls_lowest):
    total = 0
    for i, v in enumerate(ROWS_G1):
        if all(holds(c, v, nulls_lowest) for c in conds):
            total += 1 << i
    return total


FIRST = [("cmp", op, "B") for op in CMP] + [
    ("between", "B", "B"),
    ("between", "A", "B"),
    ("between", "B", "C"),
    ("in", ("B", "C")),
    ("isnull",),
]
SECOND = (
    [("cmp", op, k) for op in CMP for k in ("A", "B", "C")]
    + [("between", lo, hi) for lo, hi in (("A", "B"), ("B", "B"), ("B", "C"), ("C", "A"))]
    + [("in", ("B",)), ("in", ("A", "C")), ("isnull",)]
)
# Triples: a bound meeting a BETWEEN and a bound on the other side, with
# equal and different constants.
TRIPLE_FIRST = [("cmp", "<=", "B"), ("cmp", ">=", "B"), ("between", "A", "C")]
TRIPLE_SECOND = [("between", "B", "B"), ("between", "B", "C"), ("cmp", "=", "B")]
TRIPLE_THIRD = [("cmp", "<", "C"), ("cmp", ">", "A"), ("cmp", ">=", "D"), ("between", "Z", "B")]


def cases():
    seen = set()
    out = []

    def add(conds):
        key = tuple(conds)
        if key in seen:
            return
        seen.add(key)
        out.append(conds)

    for a, b in itertools.product(FIRST, SECOND):
        add([a, b])
        add([b, a])
    for triple in itertools.product(TRIPLE_FIRST, TRIPLE_SECOND, TRIPLE_THIRD):
        add(list(triple))
    return out


# The column types and their literals by rank (Z A B D C E); the case answer
# each takes (N: numbers, T: texts and date-times).
LONG = "p" * 24
TYPES = [
    ("i", "INTEGER", ["-20", "-10", "0", "10", "20", "30"], "N"),
    ("r", "FLOAT", ["-2.25", "-0.75", "0.75", "2.25", "3.75", "5.25"], "N"),
    ("d", "DATE", ["DATE '2024-01-%s'" % d for d in ("05", "10", "15", "20", "25", "31")], "T"),
    (
        "s",
        "TIMESTAMP",
        ["TIMESTAMP '2024-02-01 %s'" % t for t in ("06:00:00", "09:00:00", "12:00:00", "15:00:00")]
        + ["TIMESTAMP '2024-02-02 00:00:00'", "TIMESTAMP '2024-03-01 09:00:00'"],
        "T",
    ),
    ("t", "VARCHAR(8)", ["'%s'" % c for c in "bcdefg"], "T"),
    ("l", "VARCHAR(40)", ["'%s%s'" % (LONG, c) for c in "bcdefg"], "T"),
]
# The tables of a type: the suffix and the index, none for the plain one.
INDEXES = [
    ("p", None),
    ("a", "(v)"),
    ("d", "(v DESC)"),
    ("k", "(v, id)"),
    ("c", "(v DESC, id)"),
    ("h", "(g, v)"),
    ("g", "(g, v DESC)"),
]


def rows_sql():
    values = []
    bit = 0
    for g, ranks in ((1, ROWS_G1), (2, ROWS_G2)):
        for r in ranks:
            v = "NULL" if r is None else "${%s}" % "ZABDCE"[r]
            values.append("(%d, %d, %s, %d, 0)" % (bit + 1, g, v, 1 << bit))
            bit += 1
    return ", ".join(values)


DML_SECOND = [("cmp", op, "B") for op in CMP] + [
    ("between", "B", "B"),
    ("between", "B", "C"),
    ("isnull",),
]


def case_lines(case_list):
    return [
        " | ".join([" AND ".join(text(c) for c in conds), str(answer(conds, False)),
                    str(answer(conds, True))])
        for conds in case_list
    ]


HEADER = """# Generated by tests/engine/sql/logic/make-bound-pairs.py, which holds the
# model that answers it; change the script and run it again.
#
# Bounds on one column (<, <=, =, >=, >, BETWEEN, IN, IS NULL, with equal and
# different constants) give the same rows with every index kind and none:
# ascending and descending, one column and composite, after an equal prefix
# (g = 1) too. A row's bit b tells the rows apart: the answer is the sum of
# the bits taken. Z < A < B < D < C < E are the type's literals; no row holds
# D. A case line gives its answer for number columns (a comparison never
# takes a null), then for text and date-time columns (a null is the lowest
# value)."""


def tables(w, db, suffixes):
    """The tables of every type in database db, with the rows and indexes."""
    w("database " + db)
    w("")
    w("loop T V W Z A B D C E")
    for suffix, sqltype, lits, cls in TYPES:
        w(" | ".join([suffix, sqltype, "${W%s}" % cls] + lits))
    w("")
    w("# o keeps the rows for the tables a DELETE emptied.")
    w("loop X")
    for suffix, _ in INDEXES:
        if suffix in suffixes:
            w(suffix)
    w("o")
    w("")
    w("statement ok")
    w("CREATE TABLE ${T}${X} (id INTEGER, g INTEGER, v ${V}, b INTEGER, m INTEGER)")
    w("")
    w("statement count %d" % (len(ROWS_G1) + len(ROWS_G2)))
    w("INSERT INTO ${T}${X} (id, g, v, b, m) VALUES " + rows_sql())
    w("")
    w("endloop")
    w("")
    w("loop X I")
    for suffix, index in INDEXES:
        if index is not None and suffix in suffixes:
            w("%s | %s" % (suffix, index))
    w("")
    w("statement ok")
    w("CREATE INDEX ${T}${X}v ON ${T}${X} ${I}")
    w("")
    w("endloop")
    w("")
    w("endloop")
    w("")


def type_loop(w):
    w("loop T W Z A B D C E")
    for suffix, _, lits, cls in TYPES:
        w(" | ".join([suffix, "${W%s}" % cls] + lits))
    w("")


def select_file():
    lines = []
    w = lines.append
    w(HEADER)
    w("#")
    w("# Here: every pair in both orders and a set of triples, on a file, by")
    w("# SELECT over each index kind, and over a derived table ordered by v DESC")
    w("# (a temporary table with that index). bound-pairs-dml.test runs them in")
    w("# memory and by UPDATE and DELETE.")
    w("")
    tables(w, "file", [s for s, _ in INDEXES])
    type_loop(w)
    w("loop CASE WN WT")
    lines.extend(case_lines(cases()))
    w("")
    w("loop X")
    for suffix, _ in INDEXES:
        w(suffix)
    w("")
    w("query I")
    w("SELECT COALESCE(SUM(b), 0) FROM ${T}${X} WHERE g = 1 AND ${CASE}")
    w("----")
    w("${W}")
    w("")
    w("endloop")
    w("")
    w("query I")
    w("SELECT COALESCE(SUM(b), 0) FROM (SELECT g, v, b FROM ${T}p ORDER BY v DESC) z")
    w("WHERE g = 1 AND ${CASE}")
    w("----")
    w("${W}")
    w("")
    w("endloop")
    w("")
    w("endloop")
    return lines


def dml_memory():
    all_bits = (1 << (len(ROWS_G1) + len(ROWS_G2))) - 1
    lines = []
    w = lines.append
    w(HEADER)
    w("#")
    w("# Here: the pairs of bound-pairs.test in one order, by SELECT in the")
    w("# in-memory database over the descending indexes and none; then on a")
    w("# file, UPDATE and DELETE by the pairs of a bound and another on the same")
    w("# constant (or a BETWEEN from it), over the same index kinds.")
    w("")
    memory = ["p", "d", "c", "g"]
    tables(w, "memory", memory)
    type_loop(w)
    w("loop CASE WN WT")
    lines.extend(case_lines([[a, b] for a in FIRST for b in SECOND]))
    w("")
    w("loop X")
    for suffix in memory:
        w(suffix)
    w("")
    w("query I")
    w("SELECT COALESCE(SUM(b), 0) FROM ${T}${X} WHERE g = 1 AND ${CASE}")
    w("----")
    w("${W}")
    w("")
    w("endloop")
    w("")
    w("endloop")
    w("")
    w("endloop")
    w("")
    dml = memory
    tables(w, "file", dml)
    type_loop(w)
    w("loop CASE WN WT")
    lines.extend(case_lines([[a, b] for a in FIRST for b in DML_SECOND]))
    w("")
    w("loop X")
    for suffix in dml:
        w(suffix)
    w("")
    w("statement ok")
    w("UPDATE ${T}${X} SET m = 1 WHERE g = 1 AND ${CASE}")
    w("")
    w("query I")
    w("SELECT COALESCE(SUM(b), 0) FROM ${T}${X} WHERE m = 1")
    w("----")
    w("${W}")
    w("")
    w("statement ok")
    w("UPDATE ${T}${X} SET m = 0")
    w("")
    w("statement ok")
    w("DELETE FROM ${T}${X} WHERE g = 1 AND ${CASE}")
    w("")
    w("query I")
    w("SELECT %d - SUM(b) FROM ${T}${X}" % all_bits)
    w("----")
    w("${W}")
    w("")
    w("# The rows back, from the table without index.")
    w("statement ok")
    w("INSERT INTO ${T}${X} SELECT * FROM ${T}o WHERE g = 1 AND ${CASE}")
    w("")
    w("endloop")
    w("")
    w("endloop")
    w("")
    w("endloop")
    return lines


def main():
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "files")
    for name, lines in (("bound-pairs.test", select_file()),
                        ("bound-pairs-dml.test", dml_memory())):
        with open(os.path.join(here, name), "w") as f:
            f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
