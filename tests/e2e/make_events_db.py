"""Writes a small event database of the live bot for the page tests.

usage: make_events_db.py OUT.db SPEC.json

SPEC.json holds {"events": [...], "lives": [...], "challenge_results": [...]},
each a list of row objects; a table whose key is missing is not created.
Event rows may leave out hour and date: they are taken from ts.
write_database does the same from Python (the demo's year of lives).
"""
import itertools
import json
import os
import sqlite3
import sys

TABLES = {
    "events": "id INTEGER PRIMARY KEY, ts TEXT, kind TEXT, viewer TEXT, gift TEXT, coins INTEGER,"
    " count INTEGER, message TEXT, hour INTEGER, date TEXT, live_id INTEGER, account TEXT",
    "lives": "id INTEGER PRIMARY KEY, account TEXT, start_ts TEXT, end_ts TEXT",
    "challenge_results": "item_id TEXT, item_name TEXT, outcome TEXT, seconds REAL",
}


def write_database(out, spec):
    """Writes a new file OUT holding the tables of SPEC, each an iterable of
    row objects (a generator will do: the rows are not held in memory)."""
    if os.path.exists(out):
        os.remove(out)
    db = sqlite3.connect(out)
    for table, columns in TABLES.items():
        if table not in spec:
            continue
        db.execute("CREATE TABLE %s (%s)" % (table, columns))
        # Rows that follow each other with the same members go in as one batch.
        rows = map(with_hour_and_date if table == "events" else dict, spec[table])
        for names, group in itertools.groupby(rows, key=tuple):
            marks = ", ".join("?" for _ in names)
            db.executemany("INSERT INTO %s (%s) VALUES (%s)" % (table, ", ".join(names), marks),
                           (tuple(row.values()) for row in group))
    db.commit()
    db.close()


def with_hour_and_date(row):
    """An event row with hour and date taken from ts where it leaves them out."""
    row = dict(row)
    if row.get("ts"):
        row.setdefault("hour", int(row["ts"][11:13]))
        row.setdefault("date", row["ts"][:10])
    return row


def main(out, spec_file):
    with open(spec_file, encoding="utf-8") as f:
        write_database(out, json.load(f))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
