#!/usr/bin/env python3
"""Writes the seed corpus of the statistics_file fuzz target: small event
databases, each in another physical form SQLite can give a file (page
sizes, reserved bytes, auto-vacuum, text encodings, overflow at each
threshold, columns added later, every storage class, a table without rowid,
a view), into fuzz/corpus/statistics_file/. Run again after a change of the
schema the statistics read."""
import os
import sqlite3
import sys
import tempfile

SCHEMA = (
    "CREATE TABLE events(id INTEGER PRIMARY KEY AUTOINCREMENT, ts TEXT, kind TEXT, viewer TEXT, "
    "gift TEXT, coins INTEGER, count INTEGER, message TEXT, hour INTEGER, date TEXT, "
    "live_id INTEGER, account TEXT);"
    "CREATE TABLE lives(id INTEGER PRIMARY KEY AUTOINCREMENT, account TEXT, start_ts TEXT, "
    "end_ts TEXT);"
)
KINDS = ["like", "gift", "comment", "follow", "share", "join"]


def rows(count, message=lambda i: "m%d" % i):
    for i in range(1, count + 1):
        kind = KINDS[i % len(KINDS)]
        yield (
            "2025-03-0%d 2%d:%02d:00" % (1 + i % 3, i % 4, i % 60),
            kind,
            None if i % 11 == 0 else "v%d" % (i % 5),
            "Rose" if kind == "gift" else None,
            i % 50 if kind == "gift" else None,
            None if i % 7 == 0 else i % 4 + 1,
            message(i) if kind == "comment" else None,
            20 + i % 4,
            "2025-03-0%d" % (1 + i % 3),
            1 + i % 2,
            "talvik",
        )


def fill(db, count=12, message=lambda i: "m%d" % i):
    db.executescript(SCHEMA)
    db.execute("INSERT INTO lives VALUES (1, 'talvik', '2025-03-01 20:00:00', "
               "'2025-03-01 23:00:00'), (2, 'talvik', '2025-03-02 20:00:00', NULL)")
    db.executemany(
        "INSERT INTO events(ts, kind, viewer, gift, coins, count, message, hour, date, live_id, "
        "account) VALUES (?,?,?,?,?,?,?,?,?,?,?)", rows(count, message))


def empty_file(page_size, reserved):
    """A database of one empty page whose header reserves `reserved` bytes
    at the end of each page: SQLite keeps that for every page it adds."""
    header = bytearray(100)
    header[0:16] = b"SQLite format 3\0"
    header[16:18] = page_size.to_bytes(2, "big")
    header[18:24] = bytes([1, 1, reserved, 64, 32, 32])
    header[24:28] = (1).to_bytes(4, "big")  # change counter
    header[28:32] = (1).to_bytes(4, "big")  # pages
    header[44:48] = (4).to_bytes(4, "big")  # schema format
    header[56:60] = (1).to_bytes(4, "big")  # UTF-8
    header[92:96] = (1).to_bytes(4, "big")  # version valid for
    header[96:100] = (3045000).to_bytes(4, "big")
    page = bytearray(page_size)
    page[0:100] = header
    # An empty leaf of the catalogue, its content area empty.
    page[100] = 0x0D
    page[105:107] = (page_size - reserved).to_bytes(2, "big")
    return bytes(page)


def page_size_form(size, reserved=0):
    def make(db):
        if not reserved:
            db.execute("PRAGMA page_size = %d" % size)
        fill(db)
    return make, reserved


def plain(pragmas, count=12, message=lambda i: "m%d" % i):
    def make(db):
        for pragma in pragmas:
            db.execute(pragma)
        fill(db, count, message)
    return make, 0


def overflow_at(size):
    # Messages around the largest payload a 512-byte leaf keeps, and over
    # two and three overflow pages.
    return plain(["PRAGMA page_size = 512"], 12, lambda i: "x" * (size + i % 3 - 1))


def columns_added_later(db):
    db.execute("PRAGMA page_size = 512")
    db.execute("CREATE TABLE events(id INTEGER PRIMARY KEY, ts TEXT, kind TEXT, viewer TEXT)")
    db.execute("CREATE TABLE lives(id INTEGER PRIMARY KEY, account TEXT, start_ts TEXT, end_ts TEXT)")
    db.executemany("INSERT INTO events(ts, kind, viewer) VALUES (?,?,?)",
                   [(r[0], r[1], r[2]) for r in rows(6)])
    for column in ["gift TEXT", "coins INTEGER DEFAULT 3", "count INTEGER", "message TEXT",
                   "hour INTEGER", "date TEXT", "live_id INTEGER", "account TEXT"]:
        db.execute("ALTER TABLE events ADD COLUMN " + column)
    db.executemany(
        "INSERT INTO events(ts, kind, viewer, gift, coins, count, message, hour, date, live_id, "
        "account) VALUES (?,?,?,?,?,?,?,?,?,?,?)", rows(6))


def storage_classes(db):
    db.execute("PRAGMA page_size = 512")
    db.executescript(SCHEMA.replace("coins INTEGER", "coins").replace("count INTEGER", "count")
                     .replace("viewer TEXT", "viewer").replace("hour INTEGER", "hour"))
    values = [None, 0, 1, -1, 127, 128, 32767, 2**31, 2**47, -2**63, 2**63 - 1, 1.5, "7", "x",
              b"\x00\x01"]
    for i, value in enumerate(values):
        db.execute("INSERT INTO events(ts, kind, viewer, coins, count, hour, date, live_id) "
                   "VALUES ('2025-03-01 20:00:00', ?, ?, ?, ?, ?, '2025-03-01', 1)",
                   (KINDS[i % 3], value if i % 2 else "v1", value, value, value if i % 4 else 20))


def without_rowid(db):
    db.execute("PRAGMA page_size = 512")
    db.executescript(SCHEMA.replace("id INTEGER PRIMARY KEY AUTOINCREMENT, ts TEXT",
                                    "id INTEGER PRIMARY KEY, ts TEXT", 1)
                     .replace("account TEXT);", "account TEXT) WITHOUT ROWID;", 1))
    db.executemany(
        "INSERT INTO events(id, ts, kind, viewer, gift, coins, count, message, hour, date, "
        "live_id, account) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)",
        [(i + 1,) + row for i, row in enumerate(rows(8))])


def view(db):
    db.execute("PRAGMA page_size = 512")
    fill(db)
    db.executescript("ALTER TABLE events RENAME TO stored_events;"
                     "CREATE VIEW events AS SELECT * FROM stored_events WHERE id > 2;")


FORMS = {
    "page-512": page_size_form(512),
    "page-1024": page_size_form(1024),
    "page-4096": page_size_form(4096),
    "page-65536": (lambda db: (db.execute("PRAGMA page_size = 65536"),
                               db.executescript(SCHEMA.split(";")[0].replace(" AUTOINCREMENT", "")
                                                + ";"),
                               db.executemany(
                                   "INSERT INTO events(ts, kind, viewer, gift, coins, count, "
                                   "message, hour, date, live_id, account) "
                                   "VALUES (?,?,?,?,?,?,?,?,?,?,?)", rows(12))), 0),
    "reserved-bytes": page_size_form(512, 32),
    "auto-vacuum": plain(["PRAGMA page_size = 512", "PRAGMA auto_vacuum = FULL"], 40),
    "incremental-vacuum": plain(["PRAGMA page_size = 512", "PRAGMA auto_vacuum = INCREMENTAL"], 40),
    "utf-16le": plain(["PRAGMA page_size = 512", "PRAGMA encoding = 'UTF-16le'"]),
    "utf-16be": plain(["PRAGMA page_size = 512", "PRAGMA encoding = 'UTF-16be'"]),
    "interior-pages": plain(["PRAGMA page_size = 512"], 120),
    "overflow-477": overflow_at(477),
    "overflow-1000": overflow_at(1000),
    "overflow-1500": overflow_at(1500),
    "columns-added-later": (columns_added_later, 0),
    "storage-classes": (storage_classes, 0),
    "without-rowid": (without_rowid, 0),
    "view": (view, 0),
    "wal-header": plain(["PRAGMA page_size = 512", "PRAGMA journal_mode = WAL"]),
}


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "statistics_file")
    os.makedirs(out, exist_ok=True)
    for name, (make, reserved) in FORMS.items():
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "seed.db")
            db = sqlite3.connect(path, isolation_level=None)
            if reserved:
                db.close()
                with open(path, "wb") as f:
                    f.write(empty_file(512, reserved))
                db = sqlite3.connect(path, isolation_level=None)
            make(db)
            db.execute("PRAGMA wal_checkpoint(TRUNCATE)") if name == "wal-header" else None
            db.close()
            with open(path, "rb") as f:
                data = f.read()
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
        print("%-22s %7d bytes" % (name, len(data)))


if __name__ == "__main__":
    sys.exit(main())
