// The panel window: its title and sizes, and that it shows the panel's own
// page on the port actually bound, not whatever answers on 8090.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';
import {
  FIRST_PORT,
  LAST_PORT,
  assertFirstFree,
  closeWindow,
  closingPorts,
  groupAlive,
  holdPortWithPage,
  holdPorts,
  makeTempDir,
  panelPorts,
  run,
  sleep,
  startPanel,
  waitExit,
  waitFor,
  waitForPanelWindows,
} from './harness.mjs';

// What a foreign server on the panel's first port shows: a bright green page,
// easy to tell from the panel's dark one.
const GREEN_PAGE = '<!doctype html><html><body style="margin:0;background:#00ff00;height:100vh"></body></html>';
const PAGE_BG = [0x0a, 0x0a, 0x0f];
const HEADER_TOP = [0x18, 0x18, 0x26];

function requireDisplay(t) {
  if (!process.env.DISPLAY) {
    t.skip('no DISPLAY: run the whole-program tests under xvfb-run (scripts/e2e.sh)');
    return false;
  }
  return true;
}

async function portsBusyElsewhere() {
  const probe = await holdPorts(panelPorts());
  await probe.release();
  return probe.taken;
}

// Position and size of an X window, from xwininfo.
async function windowGeometry(id) {
  const { stdout } = await run('xwininfo', ['-id', id]);
  const text = stdout.toString();
  const field = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(text)[1]);
  return {
    x: field('Absolute upper-left X'),
    y: field('Absolute upper-left Y'),
    width: field('Width'),
    height: field('Height'),
  };
}

// Takes a screenshot of the whole screen and returns the window's pixels.
async function grabWindow(geometry, file) {
  await run('import', ['-window', 'root', file]);
  const { x, y, width, height } = geometry;
  const { stdout } = await run('convert', [file, '-crop', `${width}x${height}+${x}+${y}`, '+repage', '-depth', '8', 'rgb:-']);
  assert.equal(stdout.length, width * height * 3, 'unexpected size of the raw pixel dump');
  return {
    width,
    height,
    at: (px, py) => [...stdout.subarray((py * width + px) * 3, (py * width + px) * 3 + 3)],
    count(predicate, x0 = 0, y0 = 0, x1 = width, y1 = height) {
      let n = 0;
      for (let py = y0; py < y1; py += 1) {
        for (let px = x0; px < x1; px += 1) if (predicate(this.at(px, py))) n += 1;
      }
      return n;
    },
  };
}

const near = (rgb, want, tolerance) => rgb.every((c, i) => Math.abs(c - want[i]) <= tolerance);
const brightGreen = ([r, g, b]) => g > 200 && r < 100 && b < 100;
const bright = ([r, g, b]) => r + g + b > 360;
const badgePink = ([r, g, b]) => r > 190 && g < 120 && b > 40 && b < 150;

const HEADER_ROWS = 50; // the header bar is a little taller than this

// The page has drawn once the header bar shows its text and buttons.
function pageDrawn(shot) {
  return shot.count(bright, 0, 0, shot.width, HEADER_ROWS) > 200;
}

function assertShowsPanelPage(shot, file) {
  const where = `screenshot ${file}`;
  assert.equal(shot.count(brightGreen), 0, `bright green pixels in the window: the foreign page shows; ${where}`);
  for (const [px, py] of [
    [20, shot.height - 20],
    [shot.width - 20, shot.height - 20],
    [20, Math.floor(shot.height / 2)],
  ]) {
    const rgb = shot.at(px, py);
    assert.ok(near(rgb, PAGE_BG, 4), `pixel (${px}, ${py}) is ${rgb}, not the page background; ${where}`);
  }
  assert.ok(near(shot.at(3, 3), HEADER_TOP, 8), `pixel (3, 3) is ${shot.at(3, 3)}, not the header bar; ${where}`);
  assert.ok(shot.count(badgePink, 0, 0, 120, HEADER_ROWS) > 50, `no brand badge at the left of the header; ${where}`);
}

async function checkWindowShowsOwnPage(t, heldPorts, expectPort) {
  const busy = await portsBusyElsewhere();
  if (busy.length > 0) {
    t.skip(`in use by another program: port ${busy.join(", ")}; this test needs ${FIRST_PORT}..${LAST_PORT} free`);
    return;
  }
  const closing = closingPorts();
  const held = await holdPorts(heldPorts, (port) => holdPortWithPage(port, GREEN_PAGE));
  assert.deepEqual(held.taken, []);
  const shots = makeTempDir('shots');
  let panel;
  try {
    panel = await startPanel();
    expectPort(panel.port, closing);
    const [window] = await waitForPanelWindows();
    const geometry = await windowGeometry(window);
    const file = path.join(shots, 'screen.png');
    let shot;
    await waitFor(
      'the page to be drawn in the window',
      async () => {
        shot = await grabWindow(geometry, file);
        return pageDrawn(shot) || shot.count(brightGreen) > 1000;
      },
      { timeout: 30000, interval: 500 },
    );
    await sleep(1000); // a late navigation elsewhere would show by now
    shot = await grabWindow(geometry, file);
    if (process.env.E2E_SCREENSHOT) fs.copyFileSync(file, process.env.E2E_SCREENSHOT);
    const requests = held.servers.flatMap((server) => server.requests);
    assert.deepEqual(requests, [], 'the window asked the holder of a panel port for a page');
    assertShowsPanelPage(shot, file);
    fs.rmSync(shots, { recursive: true, force: true });
  } finally {
    await panel?.stop();
    await held.release();
  }
}

describe('the panel window', () => {
  it('is titled, sized and resizable as the panel window', { timeout: 60000 }, async (t) => {
    if (!requireDisplay(t)) return;
    const panel = await startPanel();
    try {
      const windows = await waitForPanelWindows();
      assert.equal(windows.length, 1, 'one window with the panel title');
      const { width, height } = await windowGeometry(windows[0]);
      assert.deepEqual({ width, height }, { width: 1400, height: 880 });
      // GTK sets the size hints a moment after the window has its title.
      let hints = '';
      await waitFor('the size hints', async () => {
        hints = (await run('xprop', ['-id', windows[0], 'WM_NORMAL_HINTS'])).stdout.toString();
        return hints.includes('minimum size');
      }).catch(() => {});
      assert.match(hints, /minimum size: 1180 by 680/, hints);
      const max = /maximum size: (\d+) by (\d+)/.exec(hints);
      assert.ok(!max || (Number(max[1]) > 1400 && Number(max[2]) > 880), `not resizable: ${hints}`);
    } finally {
      await panel.stop();
    }
  });

  // Outside a login session (no XDG_RUNTIME_DIR) GLib makes ~/.cache for a
  // runtime folder when GTK looks for the session bus: a login session
  // always has one, so the test gives one too.
  it('keeps the web view\'s data and cache in .panel_profile beside the program, nothing in the home folder', { timeout: 60000 }, async (t) => {
    if (!requireDisplay(t)) return;
    const home = makeTempDir('home');
    const runtime = makeTempDir('runtime');
    fs.chmodSync(runtime, 0o700);
    const env = { HOME: home, XDG_RUNTIME_DIR: runtime };
    for (const name of Object.keys(process.env)) if (name.startsWith('XDG_') && !(name in env)) env[name] = undefined;
    const shots = makeTempDir('shots');
    const panel = await startPanel({ env });
    try {
      const [window] = await waitForPanelWindows();
      const geometry = await windowGeometry(window);
      const file = path.join(shots, 'screen.png');
      await waitFor('the page to be drawn in the window', async () => pageDrawn(await grabWindow(geometry, file)), {
        timeout: 30000,
        interval: 500,
      });
      await closeWindow(window);
      assert.deepEqual(await waitExit(panel.proc, 10000), { code: 0, signal: null }, panel.stderr.text());
      // The web view's own processes may write as they end.
      await waitFor('the web view\'s processes to end', () => !groupAlive(panel.pid), { timeout: 10000 });

      const profile = path.join(panel.dir, '.panel_profile');
      const kept = fs.existsSync(profile) ? fs.readdirSync(profile, { recursive: true }) : [];
      assert.ok(kept.some((name) => name.startsWith(path.join('cache', 'WebKitCache'))), `no page cache in ${profile}: ${kept}`);
      assert.ok(kept.some((name) => name.startsWith(`data${path.sep}`)), `no web data in ${profile}: ${kept}`);
      assert.deepEqual(fs.readdirSync(home, { recursive: true }), [], 'written into the home folder');
      assert.deepEqual(fs.readdirSync(panel.dir).sort(), ['.panel_profile', 'launcher'], 'other files beside the program');
    } finally {
      await panel.stop();
      for (const dir of [home, runtime, shots]) fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  it('with 8090 held by another server, binds 8091 and shows its own page', { timeout: 90000 }, async (t) => {
    if (!requireDisplay(t)) return;
    await checkWindowShowsOwnPage(t, [FIRST_PORT], (port, closing) => assertFirstFree(port, [FIRST_PORT], closing));
  });

  it('with 8090..8099 held, shows its own page from a port chosen by the system', { timeout: 90000 }, async (t) => {
    if (!requireDisplay(t)) return;
    await checkWindowShowsOwnPage(t, panelPorts(), (port) => assert.ok(!panelPorts().includes(port), `port ${port}`));
  });
});
