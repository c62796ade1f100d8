#!/usr/bin/env python3
"""Writes files/many-joins.test: joins of 15 to 18 tables of ten rows, answered
by SQLite (Python's sqlite3 module).

Tables j1 .. j20: aN the key, bN and cN in 1 .. 10 (bN sometimes null), xN
naming the row; every third table has an index on bN. Each query joins its
tables by a spanning tree of equalities (aN = bM, bN = bM that no index
serves, cN = aM, ...) and a few more, with constant conditions, the tables
and the conditions written in shuffled orders: as a comma list, as a chain
of JOIN ... ON that begins with cross joins (no equality joins its first
tables), and with a LEFT JOIN last. Written in the order they stand, such
joins multiply ten rows at each cross join; the file passes only when the
engine joins them in an order of its own. Equalities are false for a null
on either side on both engines, so SQLite's rows are the dialect's.

Run from anywhere: tests/engine/sql/logic/make-many-joins.py
"""

import os
import random
import sqlite3

TABLES = 20
ROWS = 10
rng = random.Random(116)

PAIRS = [("a", "b"), ("b", "a"), ("a", "b"), ("b", "b"), ("c", "a"), ("a", "c"), ("b", "c")]


def schema():
    out = []
    for n in range(1, TABLES + 1):
        out.append(
            f"CREATE TABLE j{n} (a{n} INTEGER NOT NULL, b{n} INTEGER, c{n} INTEGER, "
            f"x{n} VARCHAR(12), PRIMARY KEY (a{n}))"
        )
        if n % 3 == 0:
            out.append(f"CREATE INDEX j{n}b ON j{n} (b{n})")
    return out


def fill():
    """bN and cN permutations of the keys, so that every equality of a tree
    finds one partner a row, but bN of every fifth table: values drawn
    anew, some repeated, some missing, some null."""
    out = []
    for n in range(1, TABLES + 1):
        values = []
        bs, cs = list(range(1, ROWS + 1)), list(range(1, ROWS + 1))
        rng.shuffle(bs)
        rng.shuffle(cs)
        for i in range(1, ROWS + 1):
            b = str(bs[i - 1])
            if n % 5 == 0:
                b = "NULL" if rng.random() < 0.15 else str(rng.randint(1, ROWS))
            values.append(f"({i}, {b}, {cs[i - 1]}, 't{n}r{i}')")
        out.append(f"INSERT INTO j{n} (a{n}, b{n}, c{n}, x{n}) VALUES " + ", ".join(values))
    return out


def equality(u, v, pairs=PAIRS):
    left, right = rng.choice(pairs)
    sides = [f"{left}{u}", f"{right}{v}"]
    rng.shuffle(sides)
    return (f"{sides[0]} = {sides[1]}", {u, v})


def terms_for(tables, constants, pairs=PAIRS, extra=1):
    """A spanning tree over tables (each joined to one before it), extra more
    equalities and the constants; the tree's last table is a leaf."""
    terms = [equality(tables[i], rng.choice(tables[:i]), pairs) for i in range(1, len(tables))]
    for _ in range(extra):
        u, v = rng.sample(tables, 2)
        terms.append(equality(u, v, pairs))
    terms += constants
    return terms


def comma(select, tables, terms):
    shown = tables[:]
    rng.shuffle(shown)
    rng.shuffle(terms)
    return (
        f"SELECT {select} FROM "
        + ", ".join(f"j{n}" for n in shown)
        + " WHERE "
        + " AND ".join(t for t, _ in terms)
    )


def chain(select, tables, terms, crossed, left_last=None):
    """JOIN ... ON in a shuffled order whose first `crossed` tables no
    equality joins (CROSS JOIN); each ON holds the conditions its tables
    and those before can test; with left_last that table comes last as a
    LEFT JOIN."""
    order = tables[:]
    rng.shuffle(order)
    if left_last is not None:
        order.remove(left_last)
        order.append(left_last)
    # The first tables: ones no tree edge joins among themselves.
    first = [order[0]]
    for n in order[1:]:
        if len(first) == crossed:
            break
        if n != left_last and not any({n, m} <= ts for _, ts in terms for m in first):
            first.append(n)
    order = first + [n for n in order if n not in first]
    rng.shuffle(terms)
    placed = set()
    text = f"j{order[0]}"
    for k in range(1, len(order)):
        seen = set(order[: k + 1])
        n = order[k]
        on = [
            i
            for i, (t, ts) in enumerate(terms)
            if i not in placed and n in ts and ts <= seen and (n == left_last or rng.random() < 0.8)
        ]
        placed.update(on)
        if not on:
            text += f" CROSS JOIN j{n}"
            continue
        word = "LEFT JOIN" if n == left_last else "JOIN"
        text += f" {word} j{n} ON " + " AND ".join(terms[i][0] for i in on)
    where = [t for i, (t, _) in enumerate(terms) if i not in placed]
    return f"SELECT {select} FROM {text}" + (" WHERE " + " AND ".join(where) if where else "")


def pick(count):
    return rng.sample(range(1, TABLES + 1), count)


def queries(db):
    """Each shape drawn again until SQLite finds rows for it (a few tries)."""
    bb = [("b", "b"), ("c", "b"), ("b", "c"), ("a", "b")]

    def key18():  # 18 tables as a comma list, the key of one fixed
        t = pick(18)
        return "ITT", comma(f"a{t[5]}, x{t[0]}, x{t[17]}", t, terms_for(t, [(f"a{t[3]} = 4", {t[3]})]))

    def plain17():  # 17 tables, a constant on a column no index serves
        t = pick(17)
        return "TT", comma(f"x{t[2]}, x{t[9]}", t, terms_for(t, [(f"c{t[8]} > 6", {t[8]})]))

    def unindexed17():  # 17 tables joined mostly by columns no index serves
        t = pick(17)
        return "IT", comma(f"a{t[4]}, x{t[11]}", t, terms_for(t, [(f"7 = a{t[0]}", {t[0]})], bb))

    def crossed16():  # 16 tables as JOIN ... ON behind three cross joins
        t = pick(16)
        return "TI", chain(f"x{t[1]}, b{t[6]}", t, terms_for(t, [(f"a{t[10]} = 2", {t[10]})]), 3)

    def two18():  # 18 tables as JOIN ... ON, two constants, a cross join first
        t = pick(18)
        consts = [(f"a{t[7]} = 9", {t[7]}), (f"c{t[12]} > 3", {t[12]})]
        return "TT", chain(f"x{t[0]}, x{t[15]}", t, terms_for(t, consts, extra=0), 2)

    def left15():  # 15 tables, the tree's leaf last as a LEFT JOIN
        t = pick(15)
        consts = [(f"a{t[1]} = 5", {t[1]})]
        return "TT", chain(f"x{t[2]}, x{t[14]}", t, terms_for(t, consts, extra=0), 2, t[14])

    def count17():  # COUNT(*) of 17 tables without a constant on a key
        t = pick(17)
        return "I", chain("COUNT(*)", t, terms_for(t, [(f"b{t[3]} < 9", {t[3]})]), 1)

    def hub14():  # a parenthesised LEFT JOIN through which most tables are joined
        return "TTI", (
            "SELECT x12, x8, b1 FROM j7, j4, j2, j14, j8, j16, j12, j13, j19, j5, j3, j20, "
            "(j1 LEFT JOIN j18 ON b18 = a1) WHERE b2 = c19 AND c1 = a3 AND a12 = c1 AND a8 = b1 "
            "AND a7 = b19 AND b19 = 7 AND c3 = a19 AND b4 = b1 AND a20 = a13 AND a13 = b1 "
            "AND a20 = a5 AND a1 = b14 AND c2 = b16"
        )

    out = []
    for make in [key18, plain17, unindexed17, crossed16, two18, left15, count17, hub14]:
        for _ in range(500):
            types, q = make()
            rows = db.execute(q).fetchall()
            if rows and rows != [(0,)]:
                break
        out.append((types, q, rows))
    return out


def main():
    db = sqlite3.connect(":memory:")
    lines = [
        "# Joins of 15 to 18 tables of ten rows, written in shuffled orders, as",
        "# comma lists and as chains of JOIN ... ON that begin with cross joins;",
        "# the engine answers them in an order of its own (sizes, constants and",
        "# indexes). Generated by make-many-joins.py; the rows are SQLite's.",
        "",
    ]
    for s in schema() + fill():
        db.execute(s)
        lines += ["statement ok", s, ""]
    for types, q, found in queries(db):
        rows = sorted([[("NULL" if v is None else str(v)) for v in r] for r in found])
        lines += [f"query {types} rowsort", q, "----"] + [" ".join(r) for r in rows] + [""]
    # An equality of WHERE inside the side of an outer join that may be
    # missing is tested after the join, never inside that side.
    lines += ["# An equality of WHERE under the side of an outer join that may be", "# missing is tested after the join.", ""]
    for s in NULL_CASE_SETUP:
        db.execute(s)
        lines += ["statement ok", s, ""]
    for q in NULL_CASES:
        cursor = db.execute(q)
        rows = sorted([[("NULL" if v is None else str(v)) for v in r] for r in cursor.fetchall()])
        types = "I" * len(cursor.description)
        lines += [f"query {types} rowsort", q, "----"] + [" ".join(r) for r in rows] + [""]
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "files", "many-joins.test")
    with open(path, "w") as f:
        f.write("\n".join(lines).rstrip("\n") + "\n")


NULL_CASE_SETUP = [
    "CREATE TABLE np (a INTEGER, b INTEGER)",
    "CREATE TABLE nq (a INTEGER, b INTEGER)",
    "CREATE TABLE nr (a INTEGER, b INTEGER)",
    "INSERT INTO np (a, b) VALUES (1, 1), (2, 2), (3, 3)",
    "INSERT INTO nq (a, b) VALUES (1, 5), (2, 6), (3, 8)",
    "INSERT INTO nr (a, b) VALUES (1, 5), (2, 7)",
]
NULL_CASES = [
    "SELECT np.a, nq.b FROM np LEFT JOIN (nq JOIN nr ON nq.a = nr.a) ON np.a = nq.a WHERE nq.b = nr.b",
    "SELECT np.a, nq.b FROM (nq JOIN nr ON nq.a = nr.a) RIGHT JOIN np ON np.a = nq.a WHERE nq.b = nr.b",
    "SELECT np.a, nq.b FROM (nq JOIN nr ON nq.a = nr.a) FULL JOIN np ON np.a = nq.a WHERE nq.b = nr.b",
    "SELECT np.a, nq.b FROM np LEFT JOIN (nq JOIN nr ON nq.a = nr.a) ON np.a = nq.a WHERE np.b < 3",
    "SELECT * FROM np LEFT JOIN (nq JOIN nr ON nq.a = nr.a) ON np.a = nq.a WHERE nq.b = nr.b",
    "SELECT * FROM np LEFT JOIN (nq JOIN nr ON nq.a = nr.a JOIN np AS n2 ON n2.a = nr.a) ON np.a = nq.a WHERE nq.b = nr.b AND n2.b = np.b",
]


if __name__ == "__main__":
    main()
