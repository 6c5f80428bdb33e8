// Starting and ending the whole program: no display, no free port, signals,
// closing the window, and a current folder that is not the program's own.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import {
  IDLE_STATUS,
  assertFraming,
  buildRequest,
  findPanelWindows,
  groupAlive,
  listeningPortsOf,
  makeTempDir,
  request,
  closeWindow,
  run,
  sleep,
  startAgain,
  startPanel,
  waitExit,
  waitFor,
  waitForPanelWindows,
} from './harness.mjs';
import { processRuns } from './fakes.mjs';
import { answer, post, waitForLine, withPanel } from './supervision.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const WITHOUT_FREE_PORT = path.join(HERE, 'without_free_port.py');

// The exit is expected "at once"; the limit only keeps a hung program from
// hanging the suite.
const EXIT_LIMIT_MS = 10000;

function requireDisplay(t) {
  if (!process.env.DISPLAY) {
    t.skip('no DISPLAY: run the whole-program tests under xvfb-run (scripts/e2e.sh)');
    return false;
  }
  return true;
}

async function assertEndsWithZero(panel, how) {
  const end = await waitExit(panel.proc, EXIT_LIMIT_MS);
  assert.ok(end !== null, `still running ${EXIT_LIMIT_MS} ms after ${how}\nstderr: ${panel.stderr.text()}`);
  assert.deepEqual(end, { code: 0, signal: null }, `after ${how}\nstderr: ${panel.stderr.text()}`);
}

describe('without a display', () => {
  it('prints a one-line notice on stdout, exits 1 and binds no port', { timeout: 30000 }, async () => {
    const panel = await startPanel({ display: null, waitForPort: false });
    try {
      const seen = new Set();
      const started = Date.now();
      while (!panel.exited() && Date.now() - started < 15000) {
        for (const port of listeningPortsOf(panel.pid)) seen.add(port);
        await sleep(5);
      }
      const end = await waitExit(panel.proc, 1000);
      assert.ok(end !== null, 'still running 15 s after start without a display');
      assert.deepEqual(end, { code: 1, signal: null }, `stderr: ${panel.stderr.text()}`);
      assert.deepEqual([...seen], [], 'listened on a port before giving up');
      const out = panel.stdout.text();
      assert.match(out, /^[^\n]*\S[^\n]*\n?$/, `not one line on stdout: ${JSON.stringify(out)}`);
    } finally {
      await panel.stop();
    }
  });
});

describe('without a free port', () => {
  it('says "aucun port disponible pour le panneau", exits 1 and opens no window', { timeout: 30000 }, async (t) => {
    if (!requireDisplay(t)) return;
    try {
      await run('unshare', ['-n', 'true']);
    } catch {
      t.skip('cannot make a network namespace here (unshare -n)');
      return;
    }
    const panel = await startPanel({ wrapper: ['unshare', '-n', 'python3', WITHOUT_FREE_PORT], waitForPort: false });
    try {
      let windowSeen = false;
      const started = Date.now();
      while (!panel.exited() && Date.now() - started < 15000) {
        if ((await findPanelWindows()).length > 0) windowSeen = true;
        await sleep(20);
      }
      const end = await waitExit(panel.proc, 1000);
      const output = panel.stdout.text() + panel.stderr.text();
      assert.ok(end !== null, 'still running 15 s after start with no port to bind');
      assert.deepEqual(end, { code: 1, signal: null }, output);
      assert.ok(output.includes('aucun port disponible pour le panneau'), output);
      assert.equal(windowSeen, false, 'a window opened');
    } finally {
      await panel.stop();
    }
  });
});

describe('ending the program', () => {
  for (const signal of ['SIGTERM', 'SIGINT']) {
    it(`${signal} closes the window and the program exits with status 0`, { timeout: 60000 }, async (t) => {
      if (!requireDisplay(t)) return;
      const panel = await startPanel();
      try {
        await waitForPanelWindows();
        process.kill(panel.pid, signal);
        await assertEndsWithZero(panel, signal);
        await reportLeftovers(t, panel);
      } finally {
        await panel.stop();
      }
    });
  }

  it('closing the window from the window system exits with status 0', { timeout: 60000 }, async (t) => {
    if (!requireDisplay(t)) return;
    const panel = await startPanel();
    try {
      const [window] = await waitForPanelWindows();
      await closeWindow(window);
      await assertEndsWithZero(panel, 'WM_DELETE_WINDOW');
      await reportLeftovers(t, panel);
    } finally {
      await panel.stop();
    }
  });
});

// Helper processes (the web view's) should go with the program; say so when
// they linger, so a leak shows in the test log.
async function reportLeftovers(t, panel) {
  const gone = await waitFor('the process group to empty', () => !groupAlive(panel.pid), { timeout: 5000 }).catch(
    () => false,
  );
  if (!gone) t.diagnostic(`processes of group ${panel.pid} still ran 5 s after the program ended`);
}

describe('the current folder', () => {
  it('started from another current folder, it runs and writes nothing there', { timeout: 60000 }, async (t) => {
    if (!requireDisplay(t)) return;
    const cwd = makeTempDir('elsewhere');
    const panel = await startPanel({ cwd });
    try {
      assert.equal(fs.realpathSync(fs.readlinkSync(`/proc/${panel.pid}/exe`)), fs.realpathSync(panel.bin));
      const res = await request(panel.port, buildRequest({ target: '/api/status' }));
      assertFraming(res, { contentType: 'application/json', body: IDLE_STATUS });
      await waitForPanelWindows();
      assert.deepEqual(fs.readdirSync(cwd), [], 'the program wrote into its current folder');
    } finally {
      await panel.stop();
      fs.rmSync(cwd, { recursive: true, force: true });
    }
  });
});

// The X windows of the screen from bottom to top, as xwininfo lists the
// children of the root window.
async function stackingOrder() {
  const { stdout } = await run('xwininfo', ['-root', '-children']);
  return [...stdout.toString().matchAll(/^\s+(0x[0-9a-f]+)/gm)].map((m) => String(Number.parseInt(m[1], 16)));
}

describe('one panel per folder', () => {
  it('a second start in the same folder brings the first window to the front and ends with 0', { timeout: 90000 }, async (t) => {
    if (!requireDisplay(t)) return;
    const first = await startPanel();
    try {
      const [window] = await waitForPanelWindows();
      // The fallback overlay window (no browser on PATH) opens above the panel's.
      const opened = await request(first.port, buildRequest({ method: 'POST', target: '/api/objective_window' }));
      assert.equal(opened.body.toString(), '{"ok": true, "msg": "Fenetre objectif ouverte"}');
      const overlay = await waitFor('the overlay window', async () => {
        const { stdout } = await run('xdotool', ['search', '--name', '^OVERLAY OBJECTIF$']).catch(() => ({ stdout: '' }));
        return stdout.toString().split('\n').filter(Boolean)[0];
      });
      const above = async () => {
        const order = await stackingOrder();
        return order.indexOf(window) > order.indexOf(overlay);
      };
      const panelAboveBefore = await above();

      const second = spawn(first.bin, [], { cwd: makeTempDir('cwd'), env: process.env, stdio: 'ignore' });
      assert.deepEqual(await waitExit(second, 10000), { code: 0, signal: null });
      assert.deepEqual(await findPanelWindows(), [window], 'a second panel window opened');
      await waitFor('the first window to come to the front', async () => (await above()) !== panelAboveBefore);
      const res = await request(first.port, buildRequest({ target: '/api/status' }));
      assertFraming(res, { contentType: 'application/json', body: IDLE_STATUS });

      // Another folder's panel runs beside it.
      const other = await startPanel();
      try {
        assert.notEqual(other.port, first.port);
        await waitFor('two panel windows', async () => (await findPanelWindows()).length === 2);
      } finally {
        await other.stop();
      }
    } finally {
      await first.stop();
    }
  });
});

// The X window ids of the overlay's fallback window.
async function findOverlayWindows() {
  const { stdout } = await run('xdotool', ['search', '--name', '^OVERLAY OBJECTIF$']).catch(() => ({ stdout: '' }));
  return stdout.toString().split('\n').filter(Boolean);
}

async function openFallbackOverlay(panel) {
  const opened = await request(panel.port, buildRequest({ method: 'POST', target: '/api/objective_window' }));
  assert.equal(opened.body.toString(), '{"ok": true, "msg": "Fenetre objectif ouverte"}');
  const [overlay] = await waitFor('the overlay window', async () => {
    const found = await findOverlayWindows();
    return found.length > 0 && found;
  });
  return overlay;
}

// The process that shows an X window; null once it is gone (the window of a
// process that ended may linger a moment, and its id come back for another).
async function windowPid(id) {
  try {
    const { stdout } = await run('xdotool', ['getwindowpid', id]);
    return Number(stdout.toString().trim());
  } catch {
    return null;
  }
}

// The one panel window on the screen once `start` has become the panel:
// the only one, and its own. Fails as soon as that start ends.
async function panelWindowOf(start, what) {
  let seen = [];
  try {
    return await waitFor(
      what,
      async () => {
        if (start.exited()) {
          throw new Error(`${what}: the start ended (code ${start.proc.exitCode}) and no panel window of its own shows\n` +
            `stderr: ${start.stderr.text()}`);
        }
        const windows = await findPanelWindows();
        seen = await Promise.all(windows.map(async (id) => ({ id, pid: await windowPid(id) })));
        return seen.length === 1 && seen[0].pid === start.pid && seen[0].id;
      },
      { timeout: 20000, interval: 50 },
    );
  } catch (err) {
    err.message += `\npanel windows (start ${start.pid}): ${JSON.stringify(seen)}`;
    throw err;
  }
}

describe('a start while the folder\'s panel closes', () => {
  it('30 times in a row, a start right after the window was asked to close ends with one panel window', { timeout: 600000 }, async (t) => {
    if (!requireDisplay(t)) return;
    const first = await startPanel();
    const starts = [];
    try {
      let current = first;
      let window = await panelWindowOf(first, 'the first panel window');
      for (let cycle = 1; cycle <= 30; cycle += 1) {
        await closeWindow(window);
        const next = startAgain(first);
        starts.push(next);
        assert.deepEqual(await waitExit(current.proc, EXIT_LIMIT_MS), { code: 0, signal: null },
          `cycle ${cycle}: the closing panel\nstderr: ${current.stderr.text()}`);
        window = await panelWindowOf(next, `cycle ${cycle}: the next panel window`);
        current = next;
      }
      t.diagnostic(`30 cycles, ${starts.length} starts`);
    } finally {
      for (const start of starts) await start.stop();
      await first.stop();
    }
  });

  it('a panel whose window closed while its overlay window stays gives its place: a new start opens a panel window beside the overlay', { timeout: 90000 }, async (t) => {
    if (!requireDisplay(t)) return;
    const first = await startPanel();
    const starts = [];
    try {
      const [window] = await waitForPanelWindows();
      const overlay = await openFallbackOverlay(first);
      await closeWindow(window);
      await waitFor('the panel window to close', async () => (await findPanelWindows()).length === 0);
      await sleep(500);
      assert.equal(first.exited(), false, 'the overlay window keeps the program');

      const second = startAgain(first);
      starts.push(second);
      const opened = await panelWindowOf(second, 'the new panel window');
      const port = await waitFor('the new panel to listen', () => listeningPortsOf(second.pid)[0]);
      assert.notEqual(port, first.port, 'the first process still serves its own port');
      const res = await request(port, buildRequest({ target: '/api/status' }));
      assertFraming(res, { contentType: 'application/json', body: IDLE_STATUS });
      assert.deepEqual(await findOverlayWindows(), [overlay], 'the overlay window stays open, alone');
      assert.equal(first.exited(), false);

      // The folder's panel is the new one: a further start gives way to it.
      const third = startAgain(first);
      starts.push(third);
      assert.deepEqual(await waitExit(third.proc, 10000), { code: 0, signal: null }, third.stderr.text());
      assert.deepEqual(await findPanelWindows(), [opened]);

      // The overlay closed, the first process ends; the new panel stays.
      await closeWindow(overlay);
      assert.deepEqual(await waitExit(first.proc, EXIT_LIMIT_MS), { code: 0, signal: null });
      assert.equal(second.exited(), false);
    } finally {
      for (const start of starts) await start.stop();
      await first.stop();
    }
  });
});

// The processes of `bin` other than the panel `pid`: its guardians (a copy
// of the panel, or the program started in its guardian mode).
function guardiansOf(bin, pid) {
  const own = fs.realpathSync(bin);
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === pid) continue;
    try {
      if (fs.realpathSync(`/proc/${entry}/exe`) === own && processRuns(Number(entry))) found.push(Number(entry));
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return found;
}

describe('the panel\'s own end while the server and the bot run', () => {
  const CHILDREN = {
    fakes: { java: true, python: true },
    files: { 'server.jar': 'jar', 'quorvel.py': '# bot' },
    env: { FAKE_JAVA_STOP_AFTER: '0.3' },
  };
  const CASES = [
    { name: 'killed (SIGKILL): within 2 s the server gets "stop" and ends, the bot is ended', signal: 'SIGKILL', limit: 2000 },
    { name: 'closed (SIGTERM): the closing alone acts, once', signal: 'SIGTERM', limit: EXIT_LIMIT_MS },
    {
      name: 'its guardian killed by hand, then the panel killed: the guardian started again acts',
      signal: 'SIGKILL',
      limit: 2000,
      killGuardian: true,
    },
  ];
  for (const c of CASES) {
    it(c.name, { timeout: 60000 }, async (t) => {
      if (!requireDisplay(t)) return;
      await withPanel(CHILDREN, async (panel) => {
        assert.equal(await post(panel, 'start_objectif'), answer(true, 'Serveur en demarrage'));
        assert.equal(await post(panel, 'start_tools'), answer(true, 'Tools lances'));
        await waitForLine(panel, 'tools', 'bot running');
        const [server] = panel.fakes.pids('java');
        const [bot] = panel.fakes.pids('python');
        // A process the panel or its web view forks runs the panel's own
        // program until it starts its own: one guardian, once such a start
        // is done.
        let guardians = await waitFor('one guardian beside the panel', () => {
          const now = guardiansOf(panel.bin, panel.pid);
          return now.length === 1 && now;
        }, { timeout: 5000 }).catch(() => guardiansOf(panel.bin, panel.pid));
        assert.equal(guardians.length, 1, 'one guardian runs beside the panel');
        if (c.killGuardian) {
          process.kill(guardians[0], 'SIGKILL');
          const killed = guardians[0];
          guardians = await waitFor('a new guardian', () => {
            const now = guardiansOf(panel.bin, panel.pid).filter((pid) => pid !== killed);
            return now.length === 1 && now;
          });
        }
        const [guardian] = guardians;

        process.kill(panel.pid, c.signal);
        const ended = Date.now();
        await waitFor('the server and the bot to end', () => !processRuns(server) && !processRuns(bot), {
          timeout: c.limit,
          interval: 20,
        });
        t.diagnostic(`both ended ${Date.now() - ended} ms after ${c.signal}`);
        await waitFor('the guardian to end', () => !processRuns(guardian), { timeout: 5000 });
        await waitExit(panel.proc, 5000);
        // Nothing comes twice, however late.
        await sleep(500);
        assert.equal(panel.fakes.record('java', '.stdin'), 'stop\n');
        assert.equal(panel.fakes.record('python', '.signals'), 'SIGTERM\n');
      });
    });
  }
});
