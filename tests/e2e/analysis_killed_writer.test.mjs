// The analysis of a WAL event database whose bot was killed: its last commits
// lie in the -wal file alone, with no -shm file beside it (the bot kept its
// wal-index in its own memory, or the file was deleted or not copied with
// the folder). The report counts every committed row, and the panel leaves
// the bot's files exactly as they were: no -shm file made, nothing written.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { BOT_SCHEMA } from './fakes.mjs';
import { request, run, startPanel } from './harness.mjs';

// Rows the bot copies into the main file before it is killed, and rows it
// commits to its log after, one transaction each.
const CHECKPOINTED = 5;
const LOGGED = 3;

// The bot: the file in WAL mode, never checkpointed on its own; CHECKPOINTED
// rows copied into the main file, LOGGED more committed to the log, then an
// end without closing anything. argv: FILE LOCKING_MODE
const KILLED_BOT = `
import os, sqlite3, sys
file, locking_mode = sys.argv[1], sys.argv[2]
checkpointed, logged = int(sys.argv[3]), int(sys.argv[4])
db = sqlite3.connect(file, isolation_level=None)
db.execute("PRAGMA locking_mode = " + locking_mode)
db.execute("PRAGMA journal_mode = WAL")
db.execute("PRAGMA wal_autocheckpoint = 0")
db.executescript("""
${BOT_SCHEMA}
""")
insert = ("INSERT INTO events(ts, kind, viewer, hour, date, live_id, account)"
          " VALUES ('2025-03-01 20:00:00', 'like', 'ann', 20, '2025-03-01', 1, 'talvik')")
db.execute("BEGIN")
for _ in range(checkpointed):
    db.execute(insert)
db.execute("COMMIT")
db.execute("PRAGMA wal_checkpoint")
for _ in range(logged):
    db.execute(insert)
os._exit(0)
`;

// Every entry of the folder with its size, by name.
function listing(dir) {
  return fs
    .readdirSync(dir)
    .sort()
    .map((name) => [name, fs.statSync(path.join(dir, name)).size]);
}

describe('analysis of a killed bot\'s log without its -shm file', () => {
  let panel;
  before(async () => {
    panel = await startPanel();
  });
  after(async () => {
    await panel?.stop();
  });

  for (const lockingMode of ['NORMAL', 'EXCLUSIVE']) {
    it(`counts every committed row and leaves the files as they were (locking mode ${lockingMode})`, async () => {
      const database = path.join(panel.dir, 'tiktok_events.db');
      for (const suffix of ['', '-wal', '-shm']) fs.rmSync(database + suffix, { force: true });
      const args = [database, lockingMode, CHECKPOINTED, LOGGED].map(String);
      await run('python3', ['-c', KILLED_BOT, ...args]);
      assert.ok(fs.statSync(`${database}-wal`).size > 0, 'the bot left no log');
      fs.rmSync(`${database}-shm`, { force: true });
      const files = listing(panel.dir);
      const bytes = ['', '-wal'].map((suffix) => fs.readFileSync(database + suffix));

      const res = await request(panel.port, { target: '/api/analyse' }, { timeout: 30000 });
      assert.equal(res.statusLine, 'HTTP/1.0 200 OK');
      const report = JSON.parse(res.body.toString('utf8'));
      assert.equal(report.error, undefined, `error: ${report.error}`);
      assert.equal(report.has_db, true);
      assert.equal(report.totals.events, CHECKPOINTED + LOGGED);

      assert.deepEqual(listing(panel.dir), files);
      assert.deepEqual(
        ['', '-wal'].map((suffix) => fs.readFileSync(database + suffix)),
        bytes,
        'the database or its log changed',
      );
    });
  }
});
