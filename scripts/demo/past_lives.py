"""Writes a year of past lives into a demo folder, as the live bot leaves them.

usage: past_lives.py FOLDER [LIVES] [SEED]

tiktok_events.db gets LIVES lives (default 150) on the 365 days before today,
more on weekends and none in a summer break, each one to four hours long in
the evening, with an audience that grows over the year (and a few lives that
took off); their events, and the objective challenge's attempts. vip_donors.json
gets what each viewer gave. The rows go in through the tests' own writer
(tests/e2e/make_events_db.py). An existing database is replaced.
"""
import datetime
import json
import os
import random
import sys
import time

# Run from the repository: leave no compiled files in it.
sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
sys.path.insert(0, HERE)

import live_events  # noqa: E402
from make_events_db import write_database  # noqa: E402


def live_days(rng, lives, today):
    """LIVES distinct days of the year before TODAY, oldest first."""
    weighted = []
    for back in range(1, 366):
        day = today - datetime.timedelta(days=back)
        weight = {4: 1.6, 5: 2.4, 6: 2.0}.get(day.weekday(), 1.0)
        if 150 <= back < 166:  # two weeks off in the summer
            weight = 0
        if weight:
            # Weighted sampling without replacement: the largest keys win.
            weighted.append((rng.random() ** (1 / weight), day))
    weighted.sort(reverse=True)
    return sorted(day for _, day in weighted[:lives])


def year(rng, lives, today, names, challenge, donors):
    """The lives rows, and a generator of the events rows; CHALLENGE and
    DONORS fill up as the events are drawn."""
    days = live_days(rng, lives, today)
    viral = set(rng.sample(range(len(days) // 3, len(days)), 3))
    plans = []
    for number, day in enumerate(days, start=1):
        progress = (number - 1) / max(1, len(days) - 1)
        first_hour = 14 if day.weekday() >= 5 else 18
        start = datetime.datetime.combine(day, datetime.time(rng.randint(first_hour, 21),
                                                             rng.randrange(60), rng.randrange(60)))
        length = datetime.timedelta(minutes=min(240, max(55, rng.gauss(125, 35))))
        peak = (15 + 160 * progress ** 1.6) * rng.lognormvariate(0, 0.25)
        if number - 1 in viral:
            peak *= 2.5
        reach = int(len(names) * (0.05 + 0.95 * progress))
        plans.append((number, start, length, peak, reach, rng.random() < 0.8))
    rows = [{"id": number, "account": live_events.ACCOUNT,
             "start_ts": start.strftime(live_events.TS_FORMAT),
             "end_ts": (start + length).strftime(live_events.TS_FORMAT)}
            for number, start, length, *_ in plans]
    return rows, events(rng, plans, names, challenge, donors)


def events(rng, plans, names, challenge, donors):
    for number, start, length, peak, reach, objectif in plans:
        minutes = int(length.total_seconds() // 60)
        next_attempt = rng.uniform(4, 10)
        audience = live_events.Audience(rng, names, reach, peak * 0.6)
        for minute in range(minutes):
            viewers = peak * live_events.audience_share(minute, minutes)
            mean = viewers * live_events.EVENTS_PER_VIEWER_MINUTE
            seconds = sorted(rng.randrange(60) for _ in range(live_events.poisson(rng, mean)))
            for second in seconds:
                kind, viewer, gift, coins, count, message = audience.event()
                if kind == "gift":
                    donors[viewer] = donors.get(viewer, 0) + coins
                ts = start + datetime.timedelta(minutes=minute, seconds=second)
                yield {"ts": ts.strftime(live_events.TS_FORMAT), "kind": kind, "viewer": viewer,
                       "gift": gift, "coins": coins, "count": count, "message": message,
                       "live_id": number, "account": live_events.ACCOUNT}
            if objectif and minute >= next_attempt:
                item_id, name, outcome, took = live_events.challenge_attempt(rng)
                challenge.append({"item_id": item_id, "item_name": name, "outcome": outcome,
                                  "seconds": took})
                next_attempt = minute + rng.uniform(4, 12)


def main(folder, lives=150, seed=2025):
    began = time.monotonic()
    rng = random.Random(seed)
    names = live_events.viewer_names()
    challenge, donors = [], {}
    lives_rows, events_rows = year(rng, lives, datetime.date.today(), names, challenge, donors)
    database = os.path.join(folder, "tiktok_events.db")
    part = database + ".part"
    count = 0

    def numbered(rows):
        nonlocal count
        for count, row in enumerate(rows, start=1):
            yield row

    write_database(part, {"events": numbered(events_rows), "lives": lives_rows,
                          "challenge_results": challenge})
    os.replace(part, database)
    vip = os.path.join(folder, "vip_donors.json")
    with open(vip + ".part", "w", encoding="utf-8") as f:
        json.dump({"profiles": {live_events.ACCOUNT: donors}}, f, ensure_ascii=False)
    os.replace(vip + ".part", vip)
    print("%s: %d past lives, %d events, %.1f MB, in %.1f s" % (
        database, len(lives_rows), count, os.path.getsize(database) / 1e6,
        time.monotonic() - began))


if __name__ == "__main__":
    main(sys.argv[1], *(int(arg) for arg in sys.argv[2:4]))
