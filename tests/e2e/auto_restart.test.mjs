// The panel acting on its own when a child ends without being asked to: the
// game server that crashed once up is started again in its mode 10 s later,
// up to 3 times in 10 minutes; a pending restart is dropped by whatever the
// streamer does meanwhile; the bot that ran a while is started again 5 s later.
// The fake `java` and `python` of fakes.mjs crash on demand.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, describe, it } from 'node:test';
import { NO_DISPLAY, closeWindow, sleep, waitExit, waitFor, waitForPanelWindows } from './harness.mjs';
import { processRuns } from './fakes.mjs';
import {
  answer,
  consoleLines,
  getText,
  inOrder,
  post,
  status,
  statusText,
  stopAllPanels,
  waitForLine,
  waitForStatus,
  withPanel,
} from './supervision.mjs';

const OBJECTIF_START = '>> Demarrage du serveur OBJECTIF (monde world)...';
const SURVIE_START = '>> Demarrage du serveur SURVIE (monde survie/world)...';
const READY_LINE = 'Done (1.234s)! For help, type "help"';
const OUT_OF_MEMORY = 'java.lang.OutOfMemoryError: Java heap space';
const ENDED = '<< Processus arrete.';
const STARTED = answer(true, 'Serveur en demarrage');
const CANCELLED = '>> Redemarrage automatique annule.';
const SERVER_ALONE = ">> Le serveur s'est arrete seul";
const serverCrashLine = (end) => `${SERVER_ALONE} (${end}). Redemarrage automatique dans 10 s...`;
const SERVER_GIVES_UP =
  `${SERVER_ALONE} (code 1). 3 redemarrages en 10 min : redemarrage automatique abandonne.`;

const BOT_START_SURVIE = '>> Demarrage du bot TikTok (mode survie)...';
const BOT_ALONE = ">> Le bot s'est arrete seul";
const BOT_CRASH_LINE = `${BOT_ALONE} (code 1). Redemarrage automatique dans 5 s...`;
const BOT_LOST = 'bot lost the live connection';

const IDLE_SUPERVISION =
  '{"server": {"restart_in": null, "gave_up": false}, "tools": {"restart_in": null, "gave_up": false}, ' +
  '"eula": null, "disk_low": null, "kept_worlds": []}';

const JAR = { 'server.jar': 'not a real jar: the fake java never reads it' };
const SCRIPT = { 'quorvel.py': '# never read: the fake python runs instead\n' };
// The restart comes 10 s after the end: past 12 s, one that was dropped
// would have shown.
const PAST_RESTART_MS = 12000;

const withJava = (env = {}, files = JAR) => ({ fakes: { java: true }, files, env });
// Up, then out of memory a moment later, in its first start only.
const CRASHES_ONCE = { FAKE_JAVA_READY: '1', FAKE_JAVA_CRASH_AFTER: '0.5', FAKE_JAVA_CRASHES: '1' };

after(stopAllPanels);

async function supervision(panel) {
  return JSON.parse(await getText(panel, '/api/supervision'));
}

// Waits for the line, then resolves the time it was first seen.
async function seenAt(panel, which, line, timeout) {
  await waitForLine(panel, which, line, timeout);
  return Date.now();
}

const count = (lines, line) => lines.filter((l) => l === line).length;
const startsWith = (lines, prefix) => lines.filter((l) => l.startsWith(prefix));

function assertCountdown(restartIn, most) {
  assert.ok(Number.isInteger(restartIn) && restartIn >= 0 && restartIn <= most, `restart_in ${restartIn}`);
}

describe('the supervision state', { skip: NO_DISPLAY }, () => {
  it('at rest: nothing pending, nothing given up, no notice, no kept world, in its exact form', async () => {
    await withPanel(withJava(), async (panel) => {
      assert.equal(await getText(panel, '/api/supervision'), IDLE_SUPERVISION);
    });
  });
});

describe('a game server that ends by itself', { skip: NO_DISPLAY }, () => {
  const modes = [
    { mode: 'objectif', action: 'start_objectif', startLine: OBJECTIF_START, folder: '' },
    { mode: 'survie', action: 'start_survie', startLine: SURVIE_START, folder: 'survie' },
  ];
  for (const { mode, action, startLine, folder } of modes) {
    it(`crashed once up in mode ${mode}: told, off while it waits, then up again in ${mode} within 15 s`,
      { timeout: 60000 }, async () => {
        await withPanel(withJava(CRASHES_ONCE), async (panel) => {
          assert.equal(await post(panel, action), STARTED);
          await waitForStatus(panel, statusText({ server: 'on', mode }));
          const ended = await seenAt(panel, 'server', ENDED);
          const lines = await waitForLine(panel, 'server', serverCrashLine('code 1'));
          assert.ok(inOrder(lines, [startLine, READY_LINE, OUT_OF_MEMORY, ENDED, serverCrashLine('code 1')]),
            JSON.stringify(lines, null, 1));

          assert.equal(await status(panel), statusText({ mode }));
          const pending = await supervision(panel);
          assertCountdown(pending.server.restart_in, 10);
          assert.equal(pending.server.gave_up, false);
          assert.deepEqual(pending.tools, { restart_in: null, gave_up: false });

          await waitForStatus(panel, statusText({ server: 'on', mode }), 15000);
          const back = Date.now() - ended;
          assert.ok(back >= 9000 && back < 15000, `up again ${back} ms after its end`);
          console.log(`# ${mode}: the server was up again ${back} ms after its end`);
          const all = await consoleLines(panel, 'server');
          assert.ok(inOrder(all, [ENDED, serverCrashLine('code 1'), startLine, READY_LINE]), JSON.stringify(all, null, 1));
          assert.equal(count(all, startLine), 2);
          assert.equal(panel.fakes.pids('java').length, 2);
          assert.equal(panel.fakes.record('java', '.cwd'), path.join(panel.workdir, folder));
          assert.deepEqual((await supervision(panel)).server, { restart_in: null, gave_up: false });
        });
      });
  }

  it('ended by SIGKILL: the line tells the signal', { timeout: 30000 }, async () => {
    await withPanel(withJava({ ...CRASHES_ONCE, FAKE_JAVA_CRASH_SIGNAL: 'KILL' }), async (panel) => {
      assert.equal(await post(panel, 'start_objectif'), STARTED);
      const lines = await waitForLine(panel, 'server', serverCrashLine('signal SIGKILL'));
      assert.ok(inOrder(lines, [READY_LINE, OUT_OF_MEMORY, ENDED, serverCrashLine('signal SIGKILL')]),
        JSON.stringify(lines, null, 1));
      assert.equal(await post(panel, 'cancel_restart'), answer(true, 'Redemarrage annule'));
    });
  });

  // Ends before the readiness line: a server that cannot come up would only
  // fail again.
  const earlyEnds = [
    { what: 'ends with status 3 before its readiness line', env: { FAKE_MAX_SECONDS: '1' } },
    { what: 'ends asking for the EULA to be agreed to', env: { FAKE_JAVA_READY: '1', FAKE_JAVA_EULA: '1' } },
  ];
  for (const { what, env } of earlyEnds) {
    it(`one that ${what} is not started again, and no line says it would be`, { timeout: 40000 }, async () => {
      await withPanel(withJava(env), async (panel) => {
        assert.equal(await post(panel, 'start_objectif'), STARTED);
        await waitForLine(panel, 'server', ENDED);
        assert.equal((await supervision(panel)).server.restart_in, null);
        await sleep(PAST_RESTART_MS);
        const lines = await consoleLines(panel, 'server');
        assert.deepEqual(startsWith(lines, SERVER_ALONE), [], JSON.stringify(lines, null, 1));
        assert.equal(count(lines, OBJECTIF_START), 1);
        assert.equal(panel.fakes.pids('java').length, 1);
        assert.deepEqual((await supervision(panel)).server, { restart_in: null, gave_up: false });
        assert.equal(await status(panel), statusText());
      });
    });
  }

  it('a 4th crash within 10 minutes gives up, until the next start by hand', { timeout: 120000 }, async () => {
    // Every one of the first 4 starts crashes at once once up.
    const env = { FAKE_JAVA_READY: '1', FAKE_JAVA_CRASH_AFTER: '0.2', FAKE_JAVA_CRASHES: '4' };
    await withPanel(withJava(env), async (panel) => {
      assert.equal(await post(panel, 'start_objectif'), STARTED);
      const lines = await waitForLine(panel, 'server', SERVER_GIVES_UP, 60000);
      assert.equal(count(lines, serverCrashLine('code 1')), 3, JSON.stringify(lines, null, 1));
      assert.equal(count(lines, OBJECTIF_START), 4);
      assert.equal(lines.at(-1), SERVER_GIVES_UP);
      assert.ok(inOrder(lines, [ENDED, serverCrashLine('code 1'), OBJECTIF_START, ENDED, serverCrashLine('code 1'),
        OBJECTIF_START, ENDED, serverCrashLine('code 1'), OBJECTIF_START, ENDED, SERVER_GIVES_UP]));
      assert.deepEqual((await supervision(panel)).server, { restart_in: null, gave_up: true });

      await sleep(PAST_RESTART_MS);
      assert.equal(panel.fakes.pids('java').length, 4, 'started again after giving up');
      assert.equal(await status(panel), statusText());
      assert.deepEqual((await supervision(panel)).server, { restart_in: null, gave_up: true });

      // The 5th start does not crash.
      assert.equal(await post(panel, 'start_objectif'), STARTED);
      assert.deepEqual((await supervision(panel)).server, { restart_in: null, gave_up: false });
      await waitForStatus(panel, statusText({ server: 'on' }));
    });
  });
});

describe('a pending restart of the game server', { skip: NO_DISPLAY }, () => {
  // Each case: what the streamer does while the restart waits, whether the
  // console tells the restart dropped, and how many servers were started in
  // all once the restart would have come.
  const cancellations = [
    {
      how: 'stop_server',
      act: (panel) => post(panel, 'stop_server'),
      told: true,
      starts: 1,
    },
    {
      how: 'delete_world',
      act: async (panel) => assert.equal(await post(panel, 'delete_world'), answer(true, 'Monde objectif supprime (rien)')),
      told: true,
      starts: 1,
    },
    {
      how: 'a start by hand, which goes ahead',
      act: async (panel) => assert.equal(await post(panel, 'start_objectif'), STARTED),
      told: true,
      starts: 2,
    },
    {
      how: 'cancel_restart',
      act: async (panel) => {
        assert.equal(await post(panel, 'cancel_restart'), answer(true, 'Redemarrage annule'));
        assert.equal(await post(panel, 'cancel_restart'), answer(false, 'Aucun redemarrage en attente'));
      },
      told: true,
      starts: 1,
    },
    {
      how: 'the closing of the panel window',
      act: async (panel, window) => {
        await closeWindow(window);
        const end = await waitExit(panel.proc, 10000);
        assert.deepEqual(end, { code: 0, signal: null }, `stderr: ${panel.stderr.text()}`);
      },
      told: false,
      starts: 1,
    },
  ];
  for (const { how, act, told, starts } of cancellations) {
    it(`is dropped by ${how}`, { timeout: 60000 }, async () => {
      await withPanel(withJava(CRASHES_ONCE), async (panel) => {
        const [window] = await waitForPanelWindows();
        assert.equal(await post(panel, 'start_objectif'), STARTED);
        await waitForLine(panel, 'server', serverCrashLine('code 1'));
        const crashed = Date.now();
        assert.notEqual((await supervision(panel)).server.restart_in, null);

        await act(panel, window);
        if (told) {
          const lines = await waitForLine(panel, 'server', CANCELLED, 5000);
          assert.equal(count(lines, CANCELLED), 1);
          assert.deepEqual((await supervision(panel)).server, { restart_in: null, gave_up: false });
        }

        await sleep(Math.max(0, crashed + PAST_RESTART_MS - Date.now()));
        const pids = panel.fakes.pids('java');
        assert.equal(pids.length, starts, `${pids.length} servers started in all`);
        if (starts === 2) {
          assert.ok(processRuns(pids[1]), 'the server started by hand no longer runs');
          assert.equal(await status(panel), statusText({ server: 'on' }));
          assert.equal(count(await consoleLines(panel, 'server'), OBJECTIF_START), 2);
        }
      });
    });
  }
});

describe('a bot that ends by itself', { skip: NO_DISPLAY }, () => {
  it('after running 30 s: told, then started again 5 s later with the same LIVE_MODE', { timeout: 90000 }, async () => {
    const env = { FAKE_BOT_EXIT_AFTER: '31', FAKE_BOT_CRASHES: '1' };
    await withPanel({ fakes: { python: true }, files: SCRIPT, env }, async (panel) => {
      // Refused for want of server.jar, but the mode is survie from then on.
      assert.equal(await post(panel, 'start_survie'), answer(false, 'server.jar introuvable'));
      assert.equal(await post(panel, 'start_tools'), answer(true, 'Tools lances'));
      const ended = await seenAt(panel, 'tools', ENDED, 45000);
      const lines = await waitForLine(panel, 'tools', BOT_CRASH_LINE);
      assert.ok(inOrder(lines, [BOT_START_SURVIE, BOT_LOST, ENDED, BOT_CRASH_LINE]), JSON.stringify(lines, null, 1));
      const pending = await supervision(panel);
      assertCountdown(pending.tools.restart_in, 5);
      assert.equal(pending.server.restart_in, null);
      assert.equal(await status(panel), statusText({ mode: 'survie' }));

      await waitFor('the second bot', () => panel.fakes.pids('python').length === 2, { timeout: 10000 });
      const back = Date.now() - ended;
      assert.ok(back >= 4000 && back < 8000, `started again ${back} ms after its end`);
      assert.equal(panel.fakes.env('python').LIVE_MODE, 'survie');
      await waitForStatus(panel, statusText({ tools: 'on', mode: 'survie' }));
      const all = await consoleLines(panel, 'tools');
      assert.ok(inOrder(all, [BOT_CRASH_LINE, BOT_START_SURVIE]), JSON.stringify(all, null, 1));
      assert.equal((await supervision(panel)).tools.restart_in, null);
    });
  });

  it('that fails within its first 30 s is not started again', { timeout: 30000 }, async () => {
    await withPanel({ fakes: { python: true }, files: SCRIPT, env: { FAKE_BOT_EXIT_AFTER: '1' } }, async (panel) => {
      assert.equal(await post(panel, 'start_tools'), answer(true, 'Tools lances'));
      await waitForLine(panel, 'tools', ENDED);
      await sleep(7000);
      const lines = await consoleLines(panel, 'tools');
      assert.deepEqual(startsWith(lines, BOT_ALONE), [], JSON.stringify(lines, null, 1));
      assert.equal(panel.fakes.pids('python').length, 1);
      assert.deepEqual((await supervision(panel)).tools, { restart_in: null, gave_up: false });
    });
  });
});
