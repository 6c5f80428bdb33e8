"""What a live of the demo is made of: its viewers, gifts, comments and
challenge items, and how an audience of a given size acts in a minute.

Shared by the bot stand-in (quorvel.py), which writes one live as it goes,
and by past_lives.py, which writes a year of them at once; both draw the
same viewer names, so the regulars of past lives come back to the running
one.
"""
import itertools
import math
import random

# The bot's tables, as it creates them on a folder that has none.
BOT_SCHEMA = """
CREATE TABLE IF NOT EXISTS events(id INTEGER PRIMARY KEY AUTOINCREMENT, ts TEXT, kind TEXT,
  viewer TEXT, gift TEXT, coins INTEGER, count INTEGER, message TEXT, hour INTEGER, date TEXT,
  live_id INTEGER, account TEXT);
CREATE TABLE IF NOT EXISTS lives(id INTEGER PRIMARY KEY AUTOINCREMENT, account TEXT,
  start_ts TEXT, end_ts TEXT);
CREATE TABLE IF NOT EXISTS challenge_results(id INTEGER PRIMARY KEY AUTOINCREMENT,
  item_id TEXT, item_name TEXT, outcome TEXT, seconds REAL);
"""

ACCOUNT = "talvik"
TS_FORMAT = "%Y-%m-%d %H:%M:%S"

# Gift name, coins for one, how often it comes (cheap ones far more); the
# weights are drawn from as running sums.
GIFTS = [
    ("Rose", 1, 40), ("TikTok", 1, 12), ("GG", 1, 10), ("Ice Cream Cone", 1, 8),
    ("Finger Heart", 5, 10), ("Heart Me", 1, 6), ("Doughnut", 30, 4), ("Hand Hearts", 100, 2.5),
    ("Confetti", 100, 2), ("Sunglasses", 199, 1.5), ("Corgi", 299, 1), ("Money Gun", 500, 0.8),
    ("Galaxy", 1000, 0.5), ("Fireworks", 1088, 0.3), ("Whale diving", 2150, 0.2),
    ("Lion", 29999, 0.01), ("Universe", 34999, 0.005),
]
_GIFT_WEIGHTS = list(itertools.accumulate(weight for _, _, weight in GIFTS))

# What a viewer does, and how often (joins are viewers coming in).
KINDS = ["like", "comment", "gift", "follow", "share", "join"]
_KIND_WEIGHTS = list(itertools.accumulate([55, 18, 6, 3, 2, 16]))

# Events a viewer causes in a minute, on average.
EVENTS_PER_VIEWER_MINUTE = 0.3

COMMENTS = [
    "salut !", "gg", "gg wp", "premier !", "trop fort", "spawn un creeper", "mets des zombies",
    "c'est quoi l'objectif ?", "tu vas jamais l'avoir le diamant", "bonne chance",
    "je t'envoie une rose", "le nether c'est trop dur", "lance un TNT !", "mdr", "ptdr le creeper",
    "tu joues depuis quand ?", "fais un follow", "on est combien ?", "allez allez allez",
    "c'est quelle version ?", "trop bien ce live", "il reste combien de temps ?", "ouiii",
    "non pas la lave", "attention derriere toi", "bravo !!", "encore un", "wow",
    "j'adore ce live \U0001F525", "\U0001F602\U0001F602\U0001F602", "gg \U0001F44F",
    "coucou de Lyon", "bonsoir de Bruxelles", "le roi du minage", "t'es chaud",
    "envoie la foudre", "c'est moi qui ai mis le zombie", "le chat est en feu",
    "des que j'ai des pieces je t'en envoie", "question : tu fais des lives demain ?",
]

# The objective challenge: item id, its name, its usual time to find in seconds.
ITEMS = [
    ("minecraft:diamond", "Diamant", 240), ("minecraft:red_bed", "Lit rouge", 60),
    ("minecraft:golden_apple", "Pomme doree", 300), ("minecraft:ender_eye", "Oeil de l'Ender", 600),
    ("minecraft:emerald", "Emeraude", 420), ("minecraft:cake", "Gateau", 200),
    ("minecraft:bucket", "Seau", 45), ("minecraft:shield", "Bouclier", 50),
    ("minecraft:bookshelf", "Bibliotheque", 180), ("minecraft:compass", "Boussole", 120),
    ("minecraft:obsidian", "Obsidienne", 150), ("minecraft:blaze_rod", "Baton de blaze", 540),
    ("minecraft:tnt", "TNT", 160), ("minecraft:saddle", "Selle", 480),
    ("minecraft:name_tag", "Etiquette", 450), ("minecraft:lantern", "Lanterne", 90),
    ("minecraft:honey_bottle", "Fiole de miel", 210), ("minecraft:spyglass", "Longue-vue", 260),
]
OUTCOMES = ["win", "miss", "skip", "skipok"]
_OUTCOME_WEIGHTS = [62, 20, 13, 5]

_FIRST = [
    "lea", "tom", "zoe", "max", "jade", "leo", "ines", "hugo", "nina", "lucas", "emma", "noah",
    "chloe", "sacha", "lina", "theo", "mila", "enzo", "manon", "ryan", "alice", "adam", "lola",
    "nathan", "julie", "yanis", "clara", "kylian", "sarah", "mathis", "\u00e9lodie", "ana\u00efs",
    "th\u00e9o", "creeper", "steve", "diamond", "pixel", "blaze", "ender", "nether", "redstone",
    "slime", "golem", "axolotl", "lapin", "loup", "renard", "panda", "dragon", "ninja",
]
_SECOND = [
    "", "", "", "_mc", "_gaming", ".off", "_yt", "craft", "_tv", "_pro", "x", "_fr", "_off",
    "_king", "_queen", "master", "_fan", "gamer", "_du59", "_13", ".lqr", "_officiel", "__",
]


def viewer_names(count=30000, seed=11):
    """COUNT distinct viewer names, the same list for the same seed."""
    rng = random.Random(seed)
    names = []
    seen = set()
    while len(names) < count:
        name = (rng.choice(_FIRST) + rng.choice(_SECOND)).lower()
        roll = rng.random()
        if roll < 0.45:
            name += str(rng.randrange(100))
        elif roll < 0.7:
            name += str(rng.randrange(1990, 2013))
        if name not in seen:
            seen.add(name)
            names.append(name)
    return names


def pick_viewer(rng, names, reach, power=3.0):
    """A viewer among the first REACH names: the first few come far more
    often (the regulars), the larger POWER the more so."""
    return names[int(reach * rng.random() ** power)]


def poisson(rng, mean):
    """A count of events around MEAN (normal approximation above 30)."""
    if mean <= 0:
        return 0
    if mean > 30:
        return max(0, round(rng.gauss(mean, math.sqrt(mean))))
    limit, count, product = math.exp(-mean), 0, rng.random()
    while product > limit:
        count += 1
        product *= rng.random()
    return count


def audience_share(elapsed, length):
    """The audience at ELAPSED of a live of LENGTH, as a share of its peak:
    it builds up over the first quarter and thins out at the end."""
    if length <= 0:
        return 1.0
    part = elapsed / length
    if part < 0.25:
        return 0.35 + 0.65 * part / 0.25
    if part > 0.85:
        return max(0.3, 1.0 - (part - 0.85) * 4)
    return 1.0


class Audience:
    """The viewers of one live: those already there, in their order of
    arrival, and those who come in. The earlier ones (regulars mostly, who
    come first) act far more than the latest."""

    def __init__(self, rng, names, reach, size):
        self.rng = rng
        self.names = names
        self.reach = reach
        self.present = []
        self._seen = set()
        for _ in range(max(1, int(size))):
            self.come_in()

    def come_in(self):
        """A viewer of the channel's REACH who joins the live (maybe again)."""
        name = pick_viewer(self.rng, self.names, self.reach)
        if name not in self._seen:
            self._seen.add(name)
            self.present.append(name)
        return name

    def someone(self, power):
        return self.present[int(len(self.present) * self.rng.random() ** power)]

    def event(self):
        """One event: (kind, viewer, gift, coins, count, message)."""
        rng = self.rng
        kind = rng.choices(KINDS, cum_weights=_KIND_WEIGHTS)[0]
        if kind == "join":
            return kind, self.come_in(), None, None, None, None
        if kind == "gift":
            # A few generous viewers give most of the coins.
            viewer = self.someone(power=3.0)
            gift, coins, _ = rng.choices(GIFTS, cum_weights=_GIFT_WEIGHTS)[0]
            count = 1 if coins >= 500 or rng.random() < 0.7 else rng.randint(2, 10)
            return kind, viewer, gift, coins * count, count, None
        viewer = self.someone(power=2.0)
        if kind == "like":
            return kind, viewer, None, None, rng.choice([1, 1, 2, 3, 5, 8, 12, 15]), None
        if kind == "comment":
            return kind, viewer, None, None, None, rng.choice(COMMENTS)
        return kind, viewer, None, None, None, None


def draw_outcome(rng):
    return rng.choices(OUTCOMES, _OUTCOME_WEIGHTS)[0]


def challenge_attempt(rng):
    """One attempt at an item: (item_id, item_name, outcome, seconds)."""
    item_id, name, usual = rng.choice(ITEMS)
    outcome = draw_outcome(rng)
    seconds = round(usual * rng.uniform(0.4, 2.2), 1)
    if outcome == "skip":
        seconds = round(rng.uniform(5, 40), 1)
    return item_id, name, outcome, seconds
