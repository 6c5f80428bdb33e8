// The analysis of a WAL event database while another process keeps adding
// rows to it, as the live bot does: the bot opens the file, inserts a batch in
// one transaction, commits and closes, over and over. Between two batches the
// -wal and -shm files are gone, so the panel may read the main file alone;
// a batch that fills the log to its automatic checkpoint then copies pages
// into that file while the panel reads it. Every answer must still be a
// whole, consistent report, or at worst "database is locked".
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { BOT_SCHEMA } from './fakes.mjs';
import { printable, request, run, sleep, startPanel, waitExit } from './harness.mjs';

// Large enough that one analysis lasts while the bot's batches reach the
// automatic checkpoint (1000 pages of log).
const EVENTS = 1000000;
const ROWS_PER_BATCH = 50;
// Long comments fill the log quickly: a batch is some 60 pages of it.
const MESSAGE_LENGTH = 4000;
// The bot waits between batches, its log files gone; the panel is asked
// again only after the bot has closed the file at least once.
const BOT_PAUSE_MS = 20;
const ASKING_GAP_MS = 100;
const ASKING_MS = 25000;
const LOCKED = 'database is locked';

// Writes the bot's three tables with EVENTS events spread over lives of
// 4,000 events, in rollback mode, then switches the file to WAL as the bot
// leaves it. argv: FILE EVENTS
const MAKE_DATABASE = `
import sqlite3, sys
file, events = sys.argv[1], int(sys.argv[2])
db = sqlite3.connect(file, isolation_level=None)
db.executescript("""
PRAGMA journal_mode = OFF;
PRAGMA synchronous = OFF;
${BOT_SCHEMA}
BEGIN;
""")
db.execute("""
INSERT INTO events(ts, kind, viewer, gift, coins, count, message, hour, date, live_id, account)
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?),
  d(i, day) AS (SELECT i, printf('2025-%02d-%02d', i / 112000 % 12 + 1, i / 4000 % 28 + 1) FROM n)
SELECT day || printf(' %02d:%02d:%02d', 20 + i % 3, i / 60 % 60, i % 60),
  CASE i % 10 WHEN 0 THEN 'gift' WHEN 1 THEN 'comment' WHEN 2 THEN 'comment'
    WHEN 3 THEN 'follow' WHEN 4 THEN 'join' ELSE 'like' END,
  'user_' || (i * 7919 % 50000),
  CASE i % 10 WHEN 0 THEN 'Rose' END,
  CASE i % 10 WHEN 0 THEN i % 50 + 1 END,
  i % 5 + 1,
  CASE WHEN i % 10 IN (1, 2) THEN 'gg ' || i || ' le creeper arrive' END,
  20 + i % 3, day, i / 4000 + 1, 'talvik'
FROM d""", (events,))
db.execute("""
INSERT INTO lives(account, start_ts, end_ts)
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?)
SELECT 'talvik', '2025-01-01 20:00:00', '2025-01-01 23:00:00' FROM n""", ((events + 3999) // 4000,))
db.execute("INSERT INTO challenge_results(item_id, item_name, outcome, seconds) VALUES ('1', 'item 1', 'win', 12.5)")
db.execute("COMMIT")
db.execute("PRAGMA journal_mode = WAL")
db.close()
`;

// The bot: batches of ROWS comments, each in a connection of its own and
// PAUSE_MS apart, until its standard input closes or its parent is gone.
// Prints "committed" after the first batch. argv: FILE ROWS MESSAGE_LENGTH PAUSE_MS
const BOT_WRITER = `
import os, sqlite3, sys, threading, time
file, rows, length, pause = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]) / 1000
parent = os.getppid()
def stop_on_close():
    sys.stdin.buffer.read()
    os._exit(0)
threading.Thread(target=stop_on_close, daemon=True).start()
message = ("salut le live " * (length // 14 + 1))[:length]
first = True
while os.getppid() == parent:
    db = sqlite3.connect(file)
    db.execute("PRAGMA journal_mode=WAL")
    db.executemany(
        "INSERT INTO events(ts, kind, viewer, message, hour, date, live_id, account)"
        " VALUES (datetime('now'), 'comment', 'bot_viewer', ?, 20, date('now'), 1, 'talvik')",
        [(message,)] * rows)
    db.commit()
    db.close()
    if first:
        print("committed", flush=True)
        first = False
    time.sleep(pause)
`;

function startWriter(file) {
  const args = [file, ROWS_PER_BATCH, MESSAGE_LENGTH, BOT_PAUSE_MS].map(String);
  const proc = spawn('python3', ['-c', BOT_WRITER, ...args], { stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  proc.stderr.on('data', (chunk) => (stderr += chunk));
  const committed = new Promise((resolve, reject) => {
    proc.stdout.once('data', resolve);
    proc.once('error', reject);
    proc.once('exit', (code, signal) =>
      reject(new Error(`the writer ended before its first batch (${code ?? signal}): ${stderr}`)),
    );
  });
  return {
    proc,
    committed,
    stderr: () => stderr,
    alive: () => proc.exitCode === null && proc.signalCode === null,
    async stop() {
      proc.stdin.destroy();
      if (this.alive()) proc.kill('SIGKILL');
      await waitExit(proc, 5000);
    },
  };
}

describe('analysis while the bot writes', () => {
  let panel;
  let writer;
  let database;
  before(async () => {
    panel = await startPanel();
    database = path.join(panel.dir, 'tiktok_events.db');
    await run('python3', ['-c', MAKE_DATABASE, database, String(EVENTS)], { timeout: 60000 });
  });
  after(async () => {
    await writer?.stop();
    await panel?.stop();
  });

  it('answers whole reports, never a torn read, with counts that only grow', { timeout: 120000 }, async (t) => {
    writer = startWriter(database);
    await writer.committed;

    // Every answer in order: {events} for a report, {error} for a failure,
    // {unreadable} for an answer that is not a JSON report.
    const answers = [];
    const deadline = Date.now() + ASKING_MS;
    let writerAlive;
    try {
      while (Date.now() < deadline && writer.alive()) {
        const res = await request(panel.port, { target: '/api/analyse' }, { timeout: 60000 });
        let report;
        try {
          assert.equal(res.statusLine, 'HTTP/1.0 200 OK');
          report = JSON.parse(res.body.toString('utf8'));
          assert.equal(typeof report, 'object');
        } catch {
          answers.push({ unreadable: printable(res.raw).slice(0, 300) });
          continue;
        }
        if (report.error !== undefined) answers.push({ error: report.error });
        else answers.push({ events: report.totals?.events, hasDb: report.has_db });
        await sleep(ASKING_GAP_MS);
      }
    } finally {
      writerAlive = writer.alive();
      await writer.stop();
    }

    const errors = {};
    for (const a of answers) if (a.error !== undefined) errors[a.error] = (errors[a.error] ?? 0) + 1;
    const reports = answers.filter((a) => 'events' in a);
    const counts = reports.map((a) => a.events);
    const seen =
      `${answers.length} answers, ${reports.length} reports, errors ${JSON.stringify(errors)}; ` +
      `events from ${counts[0]} to ${counts[counts.length - 1]}`;

    t.diagnostic(seen);
    assert.ok(writerAlive, `the writer ended early: ${writer.stderr()}\n${seen}`);
    assert.deepEqual(
      answers.filter((a) => a.unreadable !== undefined),
      [],
      `answers that are no JSON report\n${seen}`,
    );
    assert.deepEqual(
      Object.keys(errors).filter((e) => e !== LOCKED),
      [],
      `errors other than "${LOCKED}"\n${seen}`,
    );
    for (const a of reports) {
      assert.equal(a.hasDb, true, seen);
      assert.ok(Number.isInteger(a.events), `events ${a.events}\n${seen}`);
      // The bot commits whole batches: a report sees each one whole or not at all.
      assert.equal((a.events - EVENTS) % ROWS_PER_BATCH, 0, `events ${a.events}\n${seen}`);
    }
    for (let i = 1; i < counts.length; i += 1) {
      assert.ok(counts[i] >= counts[i - 1], `events fell from ${counts[i - 1]} to ${counts[i]}\n${seen}`);
    }
    assert.ok(reports.length >= 2, `too few reports to compare\n${seen}`);
    assert.ok(counts[counts.length - 1] > counts[0], `the bot's newest rows never showed\n${seen}`);
  });
});
