"""Stand-in for the live bot of the demo folder.

The panel runs it as it runs the real bot: `python -u quorvel.py` in the
folder, LIVE_MODE in its environment, its output read as the bot's console,
ended by SIGTERM. It follows no real live: an audience made up on the spot
(live_events.py) likes, comments, gives, follows and shares at a few events
a second, and the bot does with them what the real one does towards the
panel:

- it serves its dashboard on http://localhost:8080 (the page the panel shows
  in its frame) and the objective overlay on /objectif, from dashboard/;
- it records the live in tiktok_events.db: a row of `lives` when it starts
  (end_ts null while it runs), the events with their live's id, a batch a
  moment, each batch in a connection of its own (WAL), and the live's end on
  SIGTERM; in mode "objectif", the challenge's attempts;
- it keeps vip_donors.json, the coins of each viewer over all lives.

The live runs at a real live's pace, its audience building up as the past
lives' did, so that the live card's comparison with the previous live at the
same time into it reads as it would during a real live.
"""
import datetime
import json
import os
import random
import signal
import sqlite3
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import live_events

HERE = os.path.dirname(os.path.abspath(__file__))
DATABASE = os.path.join(HERE, "tiktok_events.db")
SETTINGS = os.path.join(HERE, "tiktok_actions.json")
VIP_FILE = os.path.join(HERE, "vip_donors.json")
PAGES = os.path.join(HERE, "dashboard")
DASHBOARD_PORT = 8080
# A real live's pace, and its audience as the past lives' builds up: the
# live card compares this live with the previous one at the same time into it.
PACE = 1
LENGTH_MINUTES = 125  # the usual length of the past lives
TICK = 0.5  # seconds between two batches
VIP_EVERY = 5.0  # seconds between two writes of vip_donors.json

_out = threading.Lock()


def say(text):
    """One console line with the time, flushed at once; a closed pipe (the
    panel gone) is not the bot's business."""
    line = "[%s] %s\n" % (time.strftime("%H:%M:%S"), text)
    with _out:
        try:
            sys.stdout.write(line)
            sys.stdout.flush()
        except (OSError, ValueError):
            pass


def now_ts():
    return datetime.datetime.now().strftime(live_events.TS_FORMAT)


def read_account():
    """The account of tiktok_actions.json, as the panel reads it."""
    try:
        with open(SETTINGS, encoding="utf-8-sig") as f:
            name = json.load(f).get("tiktok_username")
    except (OSError, ValueError, AttributeError):
        name = None
    return str(name).strip().lower() if name else live_events.ACCOUNT


class LiveState:
    """What the dashboard shows; written by the main loop, read by the
    dashboard's request threads."""

    def __init__(self, account, mode):
        self.lock = threading.Lock()
        self.account = account
        self.mode = mode
        self.live_id = None
        self.started = None
        self.viewers = 0
        self.totals = dict.fromkeys(["likes", "coins", "gifts", "comments", "follows", "shares"], 0)
        self.recent = []
        self.donors = {}
        self.objective = None

    def add(self, ts, kind, viewer, gift, coins, count, message):
        with self.lock:
            if kind == "like":
                self.totals["likes"] += count
            elif kind == "gift":
                self.totals["coins"] += coins
                self.totals["gifts"] += count
                self.donors[viewer] = self.donors.get(viewer, 0) + coins
            elif kind in ("comment", "follow", "share"):
                self.totals[kind + "s"] += 1
            if kind != "join":
                self.recent.insert(0, {"ts": ts[11:], "kind": kind, "viewer": viewer,
                                       "text": describe(kind, gift, coins, count, message)})
                del self.recent[40:]

    def json(self):
        with self.lock:
            donors = sorted(self.donors.items(), key=lambda item: -item[1])[:5]
            return json.dumps({
                "account": self.account, "mode": self.mode, "live_id": self.live_id,
                "started": self.started, "viewers": self.viewers, **self.totals,
                "recent": self.recent, "donors": [{"name": n, "coins": c} for n, c in donors],
                "objective": self.objective,
            })


def describe(kind, gift, coins, count, message):
    if kind == "like":
        return "x%d" % count
    if kind == "gift":
        return "%s x%d (%d pieces)" % (gift, count, coins)
    if kind == "comment":
        return message
    if kind == "follow":
        return "suit la chaine"
    if kind == "share":
        return "a partage le live"
    return ""


CONSOLE_TAGS = {"like": "LIKE", "gift": "CADEAU", "comment": "CHAT", "follow": "FOLLOW",
                "share": "PARTAGE"}


def console_line(kind, viewer, gift, coins, count, message):
    if kind == "comment":
        return "[CHAT] %s: %s" % (viewer, message)
    if kind == "gift":
        return "[CADEAU] %s : %s x%d (%d pieces)" % (viewer, gift, count, coins)
    return "[%s] %s %s" % (CONSOLE_TAGS[kind], viewer, describe(kind, gift, coins, count, message))


def dashboard_handler(state):
    pages = {"/": "index.html", "/objectif": "objectif.html"}

    class Dashboard(BaseHTTPRequestHandler):
        def do_GET(self):
            path = self.path.split("?", 1)[0]
            if path == "/api/live":
                self.answer(200, "application/json", state.json().encode("utf-8"))
            elif path in pages:
                try:
                    with open(os.path.join(PAGES, pages[path]), "rb") as f:
                        self.answer(200, "text/html; charset=utf-8", f.read())
                except OSError:
                    self.answer(500, "text/plain; charset=utf-8", b"page missing")
            else:
                self.answer(404, "text/plain; charset=utf-8", b"not found")

        def answer(self, status, content_type, body):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    return Dashboard


def serve_dashboard(state):
    ThreadingHTTPServer.daemon_threads = True
    try:
        server = ThreadingHTTPServer(("127.0.0.1", DASHBOARD_PORT), dashboard_handler(state))
    except OSError as err:
        say("ERREUR dashboard : port %d indisponible (%s)" % (DASHBOARD_PORT, err.strerror))
        sys.exit(1)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    say("Dashboard : http://localhost:%d (overlay : /objectif)" % DASHBOARD_PORT)


def connect():
    db = sqlite3.connect(DATABASE, timeout=5)
    db.execute("PRAGMA journal_mode=WAL")
    return db


def open_live(account):
    """Closes a live of the account that a killed bot left open, at its last
    event, and starts this one; returns its id and start."""
    db = connect()
    try:
        db.executescript(live_events.BOT_SCHEMA)
        left = db.execute("SELECT id FROM lives WHERE account = ? AND end_ts IS NULL",
                          (account,)).fetchall()
        for (live_id,) in left:
            db.execute("UPDATE lives SET end_ts = COALESCE((SELECT MAX(ts) FROM events"
                       " WHERE live_id = ?), start_ts) WHERE id = ?", (live_id, live_id))
            say("Live #%d reste ouvert (bot arrete brutalement) : ferme a son dernier evenement"
                % live_id)
        started = now_ts()
        cursor = db.execute("INSERT INTO lives(account, start_ts, end_ts) VALUES (?, ?, NULL)",
                            (account, started))
        db.commit()
        return cursor.lastrowid, started
    finally:
        db.close()


def write_batch(events, attempts):
    if not events and not attempts:
        return
    db = connect()
    try:
        db.executemany("INSERT INTO events(ts, kind, viewer, gift, coins, count, message, hour,"
                       " date, live_id, account) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", events)
        db.executemany("INSERT INTO challenge_results(item_id, item_name, outcome, seconds)"
                       " VALUES (?, ?, ?, ?)", attempts)
        db.commit()
    finally:
        db.close()


def close_live(live_id):
    db = connect()
    try:
        db.execute("UPDATE lives SET end_ts = ? WHERE id = ?", (now_ts(), live_id))
        db.commit()
    finally:
        db.close()


class VipDonors:
    """vip_donors.json: every account's donors, this account's growing."""

    def __init__(self, account):
        self.account = account
        try:
            with open(VIP_FILE, encoding="utf-8") as f:
                self.document = json.load(f)
            self.document.setdefault("profiles", {}).setdefault(account, {})
        except (OSError, ValueError, AttributeError):
            self.document = {"profiles": {account: {}}}
        self.changed = False

    def add(self, viewer, coins):
        donors = self.document["profiles"][self.account]
        donors[viewer] = donors.get(viewer, 0) + coins
        self.changed = True

    def save(self):
        """Written beside and moved in place: the panel never reads half a file."""
        if not self.changed:
            return
        with open(VIP_FILE + ".tmp", "w", encoding="utf-8") as f:
            json.dump(self.document, f, ensure_ascii=False)
        os.replace(VIP_FILE + ".tmp", VIP_FILE)
        self.changed = False


class Challenge:
    """The objective challenge of mode "objectif": one item at a time,
    found, missed or skipped after a while."""

    def __init__(self, rng, state):
        self.rng = rng
        self.state = state
        self.tally = {"wins": 0, "misses": 0, "skips": 0}
        self.next_item()

    def next_item(self):
        self.item_id, self.name, usual = self.rng.choice(live_events.ITEMS)
        self.began = time.monotonic()
        self.ends = self.began + usual * self.rng.uniform(0.4, 2.2) / PACE
        say("[OBJECTIF] Nouvel item a trouver : %s" % self.name)
        with self.state.lock:
            last = (self.state.objective or {}).get("last")
            self.state.objective = {"item": self.name, "since": time.time(), "last": last,
                                    **self.tally}

    def tick(self):
        """The attempt that ends now, as a row of challenge_results, or None."""
        if time.monotonic() < self.ends:
            return None
        took = round(time.monotonic() - self.began, 1)
        outcome = live_events.draw_outcome(self.rng)
        words = {"win": "trouve", "miss": "rate", "skip": "passe", "skipok": "passe (valide)"}
        say("[OBJECTIF] %s %s en %.1f s" % (self.name, words[outcome], took))
        self.tally[{"win": "wins", "miss": "misses"}.get(outcome, "skips")] += 1
        with self.state.lock:
            self.state.objective["last"] = "%s : %s" % (self.name, words[outcome])
        row = (self.item_id, self.name, outcome, took)
        self.next_item()
        return row


def run():
    mode = os.environ.get("LIVE_MODE") or "objectif"
    account = read_account()
    rng = random.Random()
    state = LiveState(account, mode)
    stop = threading.Event()
    for signum in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signum, lambda *_: stop.set())

    say("Quorvel - bot TikTok Live, mode %s" % mode)
    say("Configuration : tiktok_actions.json (compte @%s)" % account)
    serve_dashboard(state)
    say("Connexion au live de @%s..." % account)
    time.sleep(0.8)
    names = live_events.viewer_names()
    peak = rng.uniform(160, 220)
    audience = live_events.Audience(rng, names, len(names), peak * 0.5)
    live_id, started = open_live(account)
    with state.lock:
        state.live_id = live_id
        state.started = started
        state.viewers = len(audience.present)
    room = rng.randrange(10**18, 10**19)
    say("Connecte au live de @%s (room %d), %d spectateurs" % (account, room, state.viewers))
    say("Enregistrement dans tiktok_events.db : live #%d" % live_id)
    vip = VipDonors(account)
    challenge = Challenge(rng, state) if mode == "objectif" else None

    began = time.monotonic()
    last_vip = last_count = began
    joins = 0
    while not stop.wait(TICK):
        elapsed = time.monotonic() - began
        # The audience builds up over the first quarter, then drifts around
        # its peak.
        target = (peak * live_events.audience_share(elapsed / 60, LENGTH_MINUTES)
                  * rng.uniform(0.93, 1.07))
        with state.lock:
            state.viewers = max(1, round(0.8 * state.viewers + 0.2 * target))
            viewers = state.viewers
        mean = viewers * live_events.EVENTS_PER_VIEWER_MINUTE * PACE * TICK / 60
        ts = now_ts()
        rows = []
        for _ in range(live_events.poisson(rng, mean)):
            kind, viewer, gift, coins, count, message = audience.event()
            rows.append((ts, kind, viewer, gift, coins, count, message, int(ts[11:13]), ts[:10],
                         live_id, account))
            state.add(ts, kind, viewer, gift, coins, count, message)
            if kind == "join":
                joins += 1
                continue
            if kind == "gift":
                vip.add(viewer, coins)
            say(console_line(kind, viewer, gift, coins, count, message))
        attempt = challenge.tick() if challenge else None
        write_batch(rows, [attempt] if attempt else [])
        if time.monotonic() - last_vip >= VIP_EVERY:
            vip.save()
            last_vip = time.monotonic()
        if time.monotonic() - last_count >= 15:
            say("[SPECTATEURS] %d en direct (+%d arrivees)" % (viewers, joins))
            joins = 0
            last_count = time.monotonic()

    vip.save()
    close_live(live_id)
    with state.lock:
        totals = dict(state.totals)
    say("Arret demande : fin du live #%d apres %d min (%d likes, %d pieces, %d commentaires)"
        % (live_id, (time.monotonic() - began) // 60, totals["likes"], totals["coins"],
           totals["comments"]))
    say("Deconnecte du live. A bientot !")


if __name__ == "__main__":
    run()
    sys.exit(0)
