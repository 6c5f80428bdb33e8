// The Windows program, whole, under wine: build-windows/launcher.exe started
// from another folder, in the work folder "C:\users\Zoé\Live Été" of a wine
// prefix of its own, with the fake java.exe, python.exe and powershell.exe of
// tests/fakes on the PATH and the fake msedge.exe at Edge's install place.
import { after, afterEach, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import {
  FIRST_PORT, IDLE_STATUS, LAST_PORT, NO_DISPLAY, REPO_ROOT, WINDOW_TITLE,
  buildRequest, closeServer, exchange, holdPort, makeTempDir, request, sleep, waitExit, waitFor,
} from './harness.mjs';
import { joinedPage } from './joined_page.mjs';
import { inOrder } from './supervision.mjs';

const BUILD = path.join(REPO_ROOT, 'build-windows');
const LAUNCHER_EXE = path.join(BUILD, 'launcher.exe');
const FAKE_EXE = path.join(BUILD, 'fake_program.exe');
const FAKE_BROWSER_EXE = path.join(BUILD, 'fake_browser.exe');
const EDGE_FOLDER = 'Program Files (x86)/Microsoft/Edge/Application';
const WORK_FOLDER = 'users/Zoé/Live Été';
const WORK_FOLDER_DOS = 'C:\\users\\Zoé\\Live Été';
// What keeps a fresh or uncleanly ended profile from asking anything.
const QUIET_SWITCHES = [
  '--no-first-run', '--no-default-browser-check', '--hide-crash-restore-bubble', '--disable-sync',
  '--disable-search-engine-choice-screen',
];

function hasWine() {
  try {
    execFileSync('wine', ['--version'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

const SKIP = (!fs.existsSync(LAUNCHER_EXE) && 'no build-windows/launcher.exe: cmake --preset windows')
  || (!hasWine() && 'no wine') || NO_DISPLAY;

describe('the Windows program under wine', { skip: SKIP }, () => {
  let prefix;
  let env;
  let driveC;
  let record;

  const dos = (linuxPath) => 'Z:' + linuxPath.replaceAll('/', '\\');
  const read = (name) => fs.readFileSync(path.join(record, name), 'utf8');
  const recorded = (name) => fs.existsSync(path.join(record, name));

  before(async () => {
    prefix = makeTempDir('wine');
    env = { ...process.env, WINEPREFIX: prefix, WINEDEBUG: '-all', WINEDLLOVERRIDES: 'mscoree,mshtml=' };
    // One wine server for every start: each start then takes about a second.
    execFileSync('wineserver', ['-p'], { env, stdio: 'ignore' });
    execFileSync('wineboot', ['--init'], { env, stdio: 'ignore', timeout: 120000 });
    driveC = path.join(prefix, 'drive_c');
    fs.mkdirSync(path.join(driveC, 'fakes'), { recursive: true });
    for (const name of ['java', 'python', 'powershell']) {
      fs.copyFileSync(FAKE_EXE, path.join(driveC, 'fakes', `${name}.exe`));
    }
  });

  after(() => {
    try {
      execFileSync('wineserver', ['-k'], { env });
    } catch {
      // already gone
    }
    fs.rmSync(prefix, { recursive: true, force: true });
  });

  // Whatever a failed case left running goes before the next one starts.
  let running = null;
  async function endRunning() {
    if (!running) return;
    fs.writeFileSync(path.join(record, 'all.go'), '');
    if (!(await waitExit(running, 20000))) running.kill('SIGKILL');
    running = null;
  }
  afterEach(async () => {
    await endRunning();
    // A browser a case left behind would serve the next case's profiles.
    for (const line of execFileSync('ps', ['-eo', 'pid=,args=']).toString().split('\n')) {
      const [, pid, args] = line.match(/^\s*(\d+)\s+(.*)$/) ?? [];
      if (pid && /\\(msedge|chrome|decoy)\.exe/i.test(args ?? '')) {
        try { process.kill(Number(pid), 'SIGKILL'); } catch { /* gone */ }
      }
    }
  });

  // Starts the program in a fresh work folder (`workdir`, a Linux path, in
  // place of the usual one); resolves {proc, port, startMs}.
  async function startPanel({
    browser = true, waitForPanel = browser, path: searchPath = 'C:\\fakes', extraEnv = {},
    workdir: work = path.join(driveC, WORK_FOLDER),
  } = {}) {
    fs.rmSync(work, { recursive: true, force: true });
    fs.mkdirSync(work, { recursive: true });
    fs.copyFileSync(LAUNCHER_EXE, path.join(work, 'launcher.exe'));
    fs.writeFileSync(path.join(work, 'server.jar'), 'jar');
    fs.writeFileSync(path.join(work, 'quorvel.py'), '# bot');
    const edge = path.join(driveC, EDGE_FOLDER);
    fs.rmSync(edge, { recursive: true, force: true });
    if (browser) {
      fs.mkdirSync(edge, { recursive: true });
      fs.copyFileSync(FAKE_BROWSER_EXE, path.join(edge, 'msedge.exe'));
    }
    record = fs.mkdtempSync(path.join(prefix, 'record-'));
    const started = Date.now();
    const proc = spawn('wine', [path.join(work, 'launcher.exe')], {
      cwd: os.tmpdir(),
      env: { ...env, WINEPATH: searchPath, FAKE_RECORD: dos(record), FAKE_JAVA_READY: '1', ...extraEnv },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    proc.out = '';
    proc.stdout.on('data', (chunk) => { proc.out += chunk; });
    proc.stderr.on('data', () => {});
    running = proc;
    if (!browser && !waitForPanel) return { proc, port: null, startMs: null };
    const port = await waitFor('the panel to answer', async () => {
      for (let port = FIRST_PORT; port <= LAST_PORT; port++) {
        const res = await exchange(port, buildRequest({ target: '/api/status' }), { timeout: 1000 });
        if (res.data.length > 0) return port;
      }
      return null;
    }, { timeout: 60000, interval: 100 });
    return { proc, port, startMs: Date.now() - started };
  }

  async function post(port, action, body) {
    const res = await request(port, {
      method: 'POST', target: `/api/${action}`, body: body === undefined ? '' : JSON.stringify(body),
    }, { timeout: 20000 });
    return JSON.parse(res.body.toString('utf8'));
  }
  const console_ = async (port, which) => (await request(port, { target: `/api/${which}_console` })).body.toString('utf8');

  // The processes of this wine prefix whose command line matches `pattern`.
  const winePrograms = (pattern) => execFileSync('ps', ['-eo', 'args=']).toString().split('\n')
    .filter((args) => pattern.test(args));

  // Closes the panel window as its user would and waits for the program's end.
  async function closePanel(proc) {
    fs.writeFileSync(path.join(record, 'all.go'), '');
    const end = await waitExit(proc, 30000);
    assert.ok(end, 'the program did not end after its window closed');
    return end;
  }

  it('serves the status and the page, titles its window, and ends when the window goes', async () => {
    const { proc, port, startMs } = await startPanel({ extraEnv: { __COMPAT_LAYER: 'RunAsInvoker' } });
    console.log(`# start under wine, first answer after ${startMs} ms`);

    const status = await exchange(port, buildRequest({ target: '/api/status' }));
    assert.match(status.data.toString('latin1'), new RegExp(
      '^HTTP/1\\.0 200 OK\\r\\nServer: [^\\r\\n]+\\r\\nDate: [^\\r\\n]+ GMT\\r\\n'
      + 'Content-Type: application/json\\r\\nContent-Length: 73\\r\\n\\r\\n'
      + IDLE_STATUS.replace(/[{}]/g, '\\$&') + '$'));
    const page = await request(port, { target: '/' });
    assert.equal(page.body.toString('latin1'), joinedPage().replaceAll('%DASH%', 'http://localhost:8080'));

    await waitFor('the browser to record its start', () => recorded('msedge.1.title'), { timeout: 30000 });
    assert.deepEqual(read('msedge.1.args').split('\n'), [
      `--app=http://127.0.0.1:${port}`, '--window-size=1400,880',
      `--user-data-dir=${WORK_FOLDER_DOS}\\.panel_profile`, ...QUIET_SWITCHES,
      '--disable-gpu', '--disable-gpu-compositing', '--edge-skip-compat-layer-relaunch', '',
    ]);
    assert.ok(!read('msedge.1.env').includes('__COMPAT_LAYER'), read('msedge.1.env'));
    assert.match(read('msedge.1.page'), /^HTTP\/1\.0 200 OK\r\n[\s\S]*<!DOCTYPE html>/);
    // Titled, retitled by the browser, titled again.
    const address = `127.0.0.1:${port}`;
    await waitFor('the window title', () => read('msedge.1.title')
      .endsWith(`${WINDOW_TITLE}\n${address}\n${WINDOW_TITLE}\n`));

    assert.deepEqual(await post(port, 'start_objectif'), { ok: true, msg: 'Serveur en demarrage' });
    assert.deepEqual(await post(port, 'start_tools'), { ok: true, msg: 'Tools lances' });
    await waitFor('the server to be ready', async () =>
      JSON.parse((await request(port, { target: '/api/status' })).body).server === 'on');
    await waitFor('the bot to say hello', async () => (await console_(port, 'tools')).includes('bot says hello'));

    const end = await closePanel(proc);
    assert.deepEqual(end, { code: 0, signal: null });
    await waitFor('"stop" to reach the server', () => recorded('java.input') && read('java.input') === 'stop\n');
    // The bot is ended: no wine process of the fake interpreter is left.
    await waitFor('the bot to end', () => !fs.readdirSync('/proc').some((pid) => {
      try {
        return /^\d+$/.test(pid) && fs.readFileSync(`/proc/${pid}/cmdline`, 'latin1').includes('python.exe');
      } catch {
        return false;
      }
    }), { timeout: 15000 });
  });

  it('runs the closing when the session ends', async () => {
    const { proc, port } = await startPanel();
    assert.deepEqual(await post(port, 'start_objectif'), { ok: true, msg: 'Serveur en demarrage' });
    await waitFor('the readiness line', async () => (await console_(port, 'server')).includes('For help'));
    fs.copyFileSync(FAKE_EXE, path.join(driveC, 'fakes', 'child.exe'));
    const sent = execFileSync('wine', ['C:\\fakes\\child.exe', 'endsession:LauncherSessionWatch'], { env });
    assert.equal(sent.toString().trim(), 'sent');
    await waitFor('"stop" to reach the server', () => recorded('java.input') && read('java.input') === 'stop\n');
    await closePanel(proc);
    await waitFor('the guardian to end', () => winePrograms(/launcher\.exe --guardian/).length === 0,
      { timeout: 5000 });
    assert.equal(read('java.input'), 'stop\n', 'the closing is not done twice');
  });

  it('stops the server and ends the bot when the program is ended from outside', async () => {
    const { proc, port } = await startPanel();
    assert.deepEqual(await post(port, 'start_objectif'), { ok: true, msg: 'Serveur en demarrage' });
    assert.deepEqual(await post(port, 'start_tools'), { ok: true, msg: 'Tools lances' });
    await waitFor('the readiness line', async () => (await console_(port, 'server')).includes('For help'));
    await waitFor('the bot', async () => (await console_(port, 'tools')).includes('bot says hello'));
    assert.equal(winePrograms(/launcher\.exe --guardian/).length, 1, 'one guardian runs');

    fs.copyFileSync(FAKE_EXE, path.join(driveC, 'fakes', 'child.exe'));
    const sent = execFileSync('wine', ['C:\\fakes\\child.exe', 'terminate-parent:java.exe'], { env });
    assert.equal(sent.toString().trim(), 'terminated');
    const ended = Date.now();
    await waitFor('the server and the bot to end', () => winePrograms(/\\(java|python)\.exe/i).length === 0,
      { timeout: 2000, interval: 20 });
    assert.equal(read('java.input'), 'stop\n');
    assert.ok(Date.now() - ended <= 2000);
    await waitFor('the guardian to end', () => winePrograms(/launcher\.exe --guardian/).length === 0,
      { timeout: 5000 });
    // (Wine's own loader gives no exit status of a terminated program.)
    assert.ok(await waitExit(proc, 10000), 'the terminated program still runs');
    running = null;
  });

  it('runs the server road and tells a missing Java', async () => {
    let { proc, port } = await startPanel();
    assert.deepEqual(await post(port, 'start_objectif'), { ok: true, msg: 'Serveur en demarrage' });
    await waitFor('the readiness line', async () => (await console_(port, 'server')).includes('For help'));
    assert.deepEqual(await post(port, 'send_server', { cmd: 'say \u00e9t\u00e9' }), { ok: true });
    await waitFor('the echo', async () => (await console_(port, 'server')).includes('echo:say \u00e9t\u00e9'));
    assert.deepEqual(await post(port, 'stop_server'), { ok: true, msg: 'Arret du serveur...' });
    try {
      await waitFor('the end of the server', async () => (await console_(port, 'server')).endsWith('<< Processus arrete.'));
    } catch (err) {
      // What a rare miss here needs to be told apart: did the server get
      // "stop", does it still run, who else runs.
      err.message += `\njava.input: ${recorded('java.input') ? JSON.stringify(read('java.input')) : 'none'}`
        + `\nconsole: ${JSON.stringify(await console_(port, 'server'))}`
        + `\nprograms: ${JSON.stringify(winePrograms(/\.exe/i))}`;
      throw err;
    }
    const lines = (await console_(port, 'server')).split('\n');
    assert.equal(lines[0], '>> Demarrage du serveur OBJECTIF (monde world)...');
    assert.ok(lines.includes('> say \u00e9t\u00e9'));
    assert.ok(read('java.args').includes(`\n-jar\n${WORK_FOLDER_DOS}\\server.jar\nnogui\n`), read('java.args'));
    assert.equal(read('java.cwd'), `${WORK_FOLDER_DOS}\n`);
    await closePanel(proc);

    ({ proc, port } = await startPanel({ path: 'C:\\nothing-here' }));
    assert.deepEqual(await post(port, 'start_objectif'), { ok: false, msg: 'Java introuvable' });
    assert.equal(await console_(port, 'server'),
      '>> Demarrage du serveur OBJECTIF (monde world)...\n!! Java introuvable. Installe Java.');
    await closePanel(proc);
  });

  it('gives the bot its environment', async () => {
    const { proc, port } = await startPanel();
    assert.deepEqual(await post(port, 'start_tools'), { ok: true, msg: 'Tools lances' });
    await waitFor('the bot record', () => recorded('python.env') && read('python.env').includes('USERPROFILE'));
    const environment = read('python.env');
    for (const entry of ['LIVE_MODE=objectif', 'PYTHONUNBUFFERED=1', 'PYTHONIOENCODING=utf-8',
      'WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS=--disable-gpu --disable-gpu-compositing']) {
      assert.ok(environment.split('\n').includes(entry), `${entry} in ${environment}`);
    }
    assert.equal(read('python.args'), '-u\nquorvel.py\n');
    assert.equal(read('python.cwd'), `${WORK_FOLDER_DOS}\n`);
    await closePanel(proc);
  });

  it('opens the overlay in the app-mode browser', async () => {
    const { proc, port } = await startPanel();
    await waitFor('the panel window', () => recorded('msedge.1.args'));
    assert.deepEqual(await post(port, 'objective_window'), { ok: true, msg: 'Fenetre overlay ouverte' });
    assert.deepEqual(await post(port, 'objective_window'), { ok: true, msg: 'Fenetre overlay deja ouverte' });
    await waitFor('the overlay browser', () => recorded('msedge.2.args'));
    assert.deepEqual(read('msedge.2.args').split('\n'), [
      '--app=http://localhost:8080/objectif', '--window-size=1040,240',
      `--user-data-dir=${WORK_FOLDER_DOS}\\.overlay_profile`, ...QUIET_SWITCHES,
      '--edge-skip-compat-layer-relaunch', '',
    ]);
    await closePanel(proc);
  });

  it('finds the browser through the registry and opens the fallback overlay window with it', async () => {
    const apps = path.join(driveC, 'apps');
    fs.mkdirSync(apps, { recursive: true });
    fs.copyFileSync(FAKE_BROWSER_EXE, path.join(apps, 'msedge.exe'));
    const key = 'HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe';
    execFileSync('wine', ['reg', 'add', key, '/ve', '/d', 'C:\\apps\\msedge.exe', '/f'], { env, stdio: 'ignore' });
    try {
      const { proc, port } = await startPanel({ browser: false, waitForPanel: true });
      await waitFor('the panel window', () => recorded('msedge.1.args'));
      assert.equal(read('msedge.1.args').split('\n')[2], `--user-data-dir=${WORK_FOLDER_DOS}\\.panel_profile`);
      assert.deepEqual(await post(port, 'objective_window'), { ok: true, msg: 'Fenetre objectif ouverte' });
      assert.deepEqual(await post(port, 'objective_window'), { ok: true, msg: 'Fenetre objectif deja ouverte' });
      await waitFor('the overlay window', () => recorded('msedge.2.title'));
      assert.deepEqual(read('msedge.2.args').split('\n'), [
        '--app=http://localhost:8080/objectif', '--window-size=1040,240',
        `--user-data-dir=${WORK_FOLDER_DOS}\\.overlay_profile`, ...QUIET_SWITCHES,
        '--disable-gpu', '--disable-gpu-compositing', '--edge-skip-compat-layer-relaunch', '',
      ]);
      await waitFor('the overlay window title', () => recorded('msedge.2.title')
        && read('msedge.2.title').endsWith('OVERLAY OBJECTIF\nlocalhost:8080/objectif\nOVERLAY OBJECTIF\n'));
      // Closing the panel leaves the program running while the overlay lives,
      // and the folder to the next start, which opens a panel window.
      fs.writeFileSync(path.join(record, 'msedge.1.go'), '');
      assert.equal(await waitExit(proc, 3000), null);
      const next = spawn('wine', [path.join(driveC, WORK_FOLDER, 'launcher.exe')], {
        cwd: os.tmpdir(), env: { ...env, WINEPATH: 'C:\\fakes', FAKE_RECORD: dos(record) }, stdio: 'ignore',
      });
      try {
        await waitFor('the next panel window', () => recorded('msedge.3.title'), { timeout: 30000 });
        assert.equal(read('msedge.3.args').split('\n')[2], `--user-data-dir=${WORK_FOLDER_DOS}\\.panel_profile`);
        assert.equal(next.exitCode, null, 'the next start gave way');
        fs.writeFileSync(path.join(record, 'msedge.3.go'), '');
        assert.deepEqual(await waitExit(next, 30000), { code: 0, signal: null });
      } finally {
        if (next.exitCode === null) next.kill('SIGKILL');
      }
      assert.equal(proc.exitCode, null, 'the overlay window no longer keeps the first program');
      fs.writeFileSync(path.join(record, 'msedge.2.go'), '');
      assert.deepEqual(await waitExit(proc, 30000), { code: 0, signal: null });
    } finally {
      execFileSync('wine', ['reg', 'delete', key, '/f'], { env, stdio: 'ignore' });
    }
  });

  // What a real Edge or Chrome does that a launched process owning its
  // window does not: each case with the fake browser behaving so.
  const titles = (name) => (recorded(name) ? read(name).split('\n').filter(Boolean) : []);
  const lastTitle = (name) => titles(name).at(-1);
  const overlayWindows = () => fs.readdirSync(record)
    .filter((file) => file.endsWith('.title') && read(file).startsWith('localhost:8080/objectif\n'));

  // The panel keeps its own window titled, the server gets no "stop" while
  // that window lives, one overlay window opens however often it is asked,
  // and the program ends with 0 once the panel's window goes.
  async function livesWithItsWindow(port, panelTitleFile, { overlayClicks = 3 } = {}) {
    await waitFor('the panel window titled', () => lastTitle(panelTitleFile) === WINDOW_TITLE, { timeout: 30000 });
    assert.deepEqual(await post(port, 'start_objectif'), { ok: true, msg: 'Serveur en demarrage' });
    await waitFor('the readiness line', async () => (await console_(port, 'server')).includes('For help'));
    assert.deepEqual(await post(port, 'objective_window'), { ok: true, msg: 'Fenetre overlay ouverte' });
    for (let i = 0; i < overlayClicks; i++) {
      await new Promise((resolve) => setTimeout(resolve, 700));
      assert.deepEqual(await post(port, 'objective_window'), { ok: true, msg: 'Fenetre overlay deja ouverte' });
    }
    await waitFor('the overlay window', () => overlayWindows().length === 1);
    assert.equal(lastTitle(panelTitleFile), WINDOW_TITLE);
    assert.ok(!recorded('java.input'), 'the server was told to stop while the panel window lives');
  }

  async function closesWithItsWindow(proc, goFile) {
    fs.writeFileSync(path.join(record, goFile), '');
    assert.deepEqual(await waitExit(proc, 30000), { code: 0, signal: null });
    // The panel wrote "stop" before it ended; the server records it when it
    // reads it, which a loaded machine may do a moment later.
    await waitFor('"stop" to reach the server', () => recorded('java.input'));
    assert.equal(read('java.input'), 'stop\n');
    assert.equal(overlayWindows().length, 1);
  }

  it('follows a browser that starts itself again', async () => {
    const { proc, port } = await startPanel({ extraEnv: { FAKE_BROWSER_RELAUNCH: '1' } });
    await waitFor('the relaunch', () => recorded('msedge.1.relaunched'));
    // The copy serves the profile and shows the window; the launched process is gone.
    await livesWithItsWindow(port, 'msedge.2.title');
    await closesWithItsWindow(proc, 'msedge.2.go');
  });

  it('finds its window in the process that serves its profile', async () => {
    // A browser left running on the panel's profile after its window closed:
    // the panel's launch is handed to it, and it shows the panel's window.
    const earlier = fs.mkdtempSync(path.join(prefix, 'record-'));
    const inEarlier = (name) => path.join(earlier, name);
    fs.mkdirSync(path.join(driveC, EDGE_FOLDER), { recursive: true });
    fs.copyFileSync(FAKE_BROWSER_EXE, path.join(driveC, EDGE_FOLDER, 'msedge.exe'));
    const stale = spawn('wine', [path.join(driveC, EDGE_FOLDER, 'msedge.exe'), '--app=http://127.0.0.1:9/',
      `--user-data-dir=${WORK_FOLDER_DOS}\\.panel_profile`], {
      env: { ...env, FAKE_RECORD: dos(earlier), FAKE_BROWSER_LINGER_MS: '120000' }, stdio: 'ignore',
    });
    try {
      await waitFor('the earlier window', () => fs.existsSync(inEarlier('msedge.1.title')), { timeout: 30000 });
      fs.writeFileSync(inEarlier('msedge.1.go'), '');
      await new Promise((resolve) => setTimeout(resolve, 1500));
      fs.rmSync(inEarlier('msedge.1.go'));
      const { proc, port } = await startPanel();
      await waitFor('the hand-over', () => recorded('msedge.1.handed'), { timeout: 30000 });
      await waitFor('the panel window titled in the serving process', () => fs.existsSync(inEarlier('msedge.1.w2.title'))
        && fs.readFileSync(inEarlier('msedge.1.w2.title'), 'utf8').endsWith(`${WINDOW_TITLE}\n`), { timeout: 30000 });
      assert.equal(JSON.parse((await request(port, { target: '/api/status' })).body).server, 'off');
      assert.equal(await waitExit(proc, 2000), null);
      fs.writeFileSync(inEarlier('msedge.1.go'), '');
      assert.deepEqual(await waitExit(proc, 30000), { code: 0, signal: null });
    } finally {
      fs.writeFileSync(inEarlier('all.go'), '');
      if (!(await waitExit(stale, 20000))) stale.kill('SIGKILL');
    }
  });

  it('keeps its title however often the browser takes its own back', async () => {
    const { proc, port } = await startPanel({ extraEnv: { FAKE_BROWSER_RETITLES: '5' } });
    await waitFor('five retitles', () => titles('msedge.1.title').filter((t) => t !== WINDOW_TITLE).length >= 6,
      { timeout: 30000 });
    await waitFor('the panel title kept', () => lastTitle('msedge.1.title') === WINDOW_TITLE);
    assert.ok(port);
    await closePanel(proc);
  });

  it('waits for the profile a closing browser still holds', async () => {
    const lock = { FAKE_BROWSER_LOCK_MS: '3000' };
    const { proc: first } = await startPanel({ extraEnv: lock });
    await waitFor('a first panel window', () => lastTitle('msedge.1.title') === WINDOW_TITLE, { timeout: 30000 });
    await closePanel(first);
    // Started again at once: the first browser still holds the profile.
    const { proc, port } = await startPanel({ extraEnv: lock });
    await livesWithItsWindow(port, 'msedge.1.title', { overlayClicks: 1 });
    assert.ok(!recorded('msedge.1.handed'), 'the launch went to the closing browser');
    await closesWithItsWindow(proc, 'msedge.1.go');
  });

  it('passes over a prompt that shows before the window', async () => {
    const { proc, port } = await startPanel({ extraEnv: { FAKE_BROWSER_PROMPT_MS: '1000' } });
    await livesWithItsWindow(port, 'msedge.1.title');
    await closesWithItsWindow(proc, 'msedge.1.go');
  });

  it('ends when its window closes, though the browser lives on', async () => {
    const { proc, port } = await startPanel({ extraEnv: { FAKE_BROWSER_LINGER_MS: '30000' } });
    await livesWithItsWindow(port, 'msedge.1.title', { overlayClicks: 1 });
    const closed = Date.now();
    await closesWithItsWindow(proc, 'msedge.1.go');
    assert.ok(Date.now() - closed < 15000, 'the program waited for the browser process');
  });

  it('is not held by a browser that answers no message for 10 s', async () => {
    const { proc, port } = await startPanel({ extraEnv: { FAKE_BROWSER_HANG_MS: '10000', FAKE_BROWSER_RETITLES: '3' } });
    await waitFor('the panel window titled', () => lastTitle('msedge.1.title') === WINDOW_TITLE, { timeout: 30000 });
    // While the browser hangs with another title, the panel answers and opens its overlay.
    await waitFor('the hang', () => recorded('msedge.1.hanging'), { timeout: 30000 });
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const started = Date.now();
    assert.deepEqual(await post(port, 'objective_window'), { ok: true, msg: 'Fenetre overlay ouverte' });
    assert.equal(JSON.parse((await request(port, { target: '/api/status' })).body).server, 'off');
    assert.ok(Date.now() - started < 5000);
    await waitFor('the end of the hang', () => recorded('msedge.1.hung'), { timeout: 30000 });
    await waitFor('the panel title kept', () => lastTitle('msedge.1.title') === WINDOW_TITLE);
    fs.writeFileSync(path.join(record, 'msedge.1.go'), '');
    assert.deepEqual(await waitExit(proc, 30000), { code: 0, signal: null });
  });

  it('leaves windows of other programs alone, whatever their titles', async () => {
    record = fs.mkdtempSync(path.join(prefix, 'record-'));
    const decoyTitles = ['127.0.0.1:8090 - Microsoft Edge', `${WINDOW_TITLE} - Google Chrome`];
    fs.copyFileSync(FAKE_BROWSER_EXE, path.join(driveC, 'fakes', 'decoy.exe'));
    const decoyRecord = record;
    const decoy = spawn('wine', ['C:\\fakes\\decoy.exe', ...decoyTitles], {
      env: { ...env, FAKE_RECORD: dos(decoyRecord) }, stdio: 'ignore',
    });
    try {
      await waitFor('the decoys', () => fs.existsSync(path.join(decoyRecord, 'decoy.ready')), { timeout: 30000 });
      const { proc, port } = await startPanel();
      await livesWithItsWindow(port, 'msedge.1.title', { overlayClicks: 1 });
      await closesWithItsWindow(proc, 'msedge.1.go');
    } finally {
      fs.writeFileSync(path.join(decoyRecord, 'all.go'), '');
      if (!(await waitExit(decoy, 20000))) decoy.kill('SIGKILL');
    }
    assert.equal(fs.readFileSync(path.join(decoyRecord, 'decoy.titles'), 'utf8'), decoyTitles.join('\n') + '\n');
  });

  it('launches once more when the browser ends without a window, then says so and ends with 1', async () => {
    const { proc, port } = await startPanel({ extraEnv: { FAKE_BROWSER_QUIT: '1' } });
    const end = await waitExit(proc, 60000);
    assert.deepEqual(end, { code: 1, signal: null });
    assert.ok(recorded('msedge.2.args'), 'launched once more');
    assert.ok(!recorded('msedge.3.args'));
    assert.equal(proc.out, 'Fenetre du panneau introuvable\r\n');
    assert.ok(port);
  });

  it("finds Chrome installed for the user alone", async () => {
    const local = path.join(driveC, 'users', os.userInfo().username, 'AppData/Local/Google/Chrome/Application');
    fs.mkdirSync(local, { recursive: true });
    fs.copyFileSync(FAKE_BROWSER_EXE, path.join(local, 'chrome.exe'));
    try {
      const { proc } = await startPanel({ browser: false, waitForPanel: true });
      await waitFor('the panel window titled', () => lastTitle('chrome.1.title') === WINDOW_TITLE, { timeout: 30000 });
      assert.ok(!read('chrome.1.args').includes('--edge-skip-compat-layer-relaunch'));
      await closePanel(proc);
    } finally {
      fs.rmSync(local, { recursive: true, force: true });
    }
  });

  it('asks the browser for a window that fits the screen at 150 %', async () => {
    const key = 'HKCU\\Control Panel\\Desktop';
    execFileSync('wine', ['reg', 'add', key, '/v', 'LogPixels', '/t', 'REG_DWORD', '/d', '144', '/f'], { env, stdio: 'ignore' });
    try {
      const { proc } = await startPanel();
      await waitFor('the browser', () => recorded('msedge.1.args'), { timeout: 30000 });
      const size = read('msedge.1.args').split('\n').find((a) => a.startsWith('--window-size='));
      const [width, height] = size.slice('--window-size='.length).split(',').map(Number);
      // The virtual screen is 1600 x 1000 pixels: at 150 % that is 1066 x 666 units at most.
      assert.ok(width <= 1066 && height <= 666, size);
      assert.ok(width >= 1000 && height >= 600, size);
      await closePanel(proc);
    } finally {
      execFileSync('wine', ['reg', 'delete', key, '/v', 'LogPixels', '/f'], { env, stdio: 'ignore' });
    }
  });

  it('starts no second server or bot beside ones that run outside the panel', async () => {
    const { proc, port } = await startPanel();
    const server = await holdPort(25565);
    const dashboard = await holdPort(8080);
    try {
      assert.ok(server && dashboard, 'ports 25565 and 8080 are taken on this machine');
      assert.deepEqual(await post(port, 'start_objectif'), { ok: false, msg: 'Serveur deja lance hors du panneau' });
      assert.deepEqual(await post(port, 'start_tools'), { ok: false, msg: 'Tools deja lances hors du panneau' });
      assert.equal(await console_(port, 'server'), '');
      assert.equal(await console_(port, 'tools'), '');
      assert.ok(!recorded('java.args') && !recorded('python.args'), 'nothing was started');
    } finally {
      await closeServer(server);
      await closeServer(dashboard);
    }
    assert.deepEqual(await post(port, 'start_objectif'), { ok: true, msg: 'Serveur en demarrage' });
    await closePanel(proc);
  });

  it('gives way to the panel that runs in the same folder', async () => {
    const { proc, port } = await startPanel();
    await waitFor('the panel window titled', () => recorded('msedge.1.title')
      && read('msedge.1.title').endsWith(`${WINDOW_TITLE}\n`), { timeout: 30000 });
    const second = spawn('wine', [path.join(driveC, WORK_FOLDER, 'launcher.exe')], {
      cwd: os.tmpdir(), env: { ...env, FAKE_RECORD: dos(record) }, stdio: 'ignore',
    });
    assert.deepEqual(await waitExit(second, 30000), { code: 0, signal: null });
    assert.ok(!recorded('msedge.2.args'), 'a second panel window was launched');
    assert.equal(JSON.parse((await request(port, { target: '/api/status' })).body).server, 'off');
    await closePanel(proc);
  });

  it('makes the desktop shortcut through PowerShell with the accented paths intact', async () => {
    const { proc, port } = await startPanel({ extraEnv: { USERPROFILE: 'C:\\users\\Zoé' } });
    assert.deepEqual(await post(port, 'add_shortcut'), { ok: true, msg: 'Raccourci cree sur le bureau' });
    const profile = read('powershell.env').split('\n').find((line) => line.startsWith('USERPROFILE='))
      .slice('USERPROFILE='.length);
    assert.equal(read('powershell.args'), '-NoProfile\n-Command\n'
      + '$w = New-Object -ComObject WScript.Shell; '
      + `$s = $w.CreateShortcut('${profile}\\Desktop\\Talvik Live.lnk'); `
      + `$s.TargetPath = '${WORK_FOLDER_DOS}\\launcher.exe'; $s.Arguments = ''; `
      + `$s.WorkingDirectory = '${WORK_FOLDER_DOS}'; $s.IconLocation = '${WORK_FOLDER_DOS}\\launcher.exe'; `
      + "$s.Description = 'Panneau de controle Talvik Live'; $s.Save()\n");
    await closePanel(proc);
  });

  it('tells a missing browser in one line, ends with 1 and binds no port', async () => {
    const { proc } = await startPanel({ browser: false });
    const end = await waitExit(proc, 60000);
    assert.deepEqual(end, { code: 1, signal: null });
    assert.equal(proc.out, 'Composant fenetre introuvable: Microsoft Edge ou Google Chrome\r\n');
    for (let port = FIRST_PORT; port <= LAST_PORT; port++) {
      const res = await exchange(port, buildRequest({ target: '/api/status' }), { timeout: 500 });
      assert.equal(res.data.length, 0, `port ${port} answered`);
    }
  });

  // The panel acting on its own: crashes, the EULA, kept worlds.
  const SURVIE_START = '>> Demarrage du serveur SURVIE (monde survie/world)...';
  const STARTED = { ok: true, msg: 'Serveur en demarrage' };
  const serverLines = async (port) => (await console_(port, 'server')).split('\n');
  const supervision = async (port) => JSON.parse((await request(port, { target: '/api/supervision' })).body);
  const serverStatus = async (port) => JSON.parse((await request(port, { target: '/api/status' })).body).server;
  const work = (...parts) => path.join(driveC, WORK_FOLDER, ...parts);

  it('starts a server that crashed once up again, in its mode, 10 s later', async () => {
    const { proc, port } = await startPanel({ extraEnv: { FAKE_JAVA_CRASH_AFTER: '1', FAKE_JAVA_CRASHES: '1' } });
    assert.deepEqual(await post(port, 'start_survie'), STARTED);
    const crash = ">> Le serveur s'est arrete seul (code 1). Redemarrage automatique dans 10 s...";
    await waitFor('the crash line', async () => (await serverLines(port)).includes(crash), { timeout: 20000 });
    assert.notEqual((await supervision(port)).server.restart_in, null);
    await waitFor('the second start up', async () => (await serverLines(port)).filter((l) => l === SURVIE_START).length === 2
      && (await serverStatus(port)) === 'on', { timeout: 20000 });
    const lines = await serverLines(port);
    assert.ok(inOrder(lines, [SURVIE_START, 'Done (1.234s)! For help, type "help"', 'java.lang.OutOfMemoryError: Java heap space',
      '<< Processus arrete.', crash, SURVIE_START, 'Done (1.234s)! For help, type "help"']), JSON.stringify(lines, null, 1));
    assert.equal(read('java.starts'), '2');
    assert.equal(read('java.cwd'), `${WORK_FOLDER_DOS}\\survie\n`);
    await closePanel(proc);
  });

  it('does not start again a server that ended before its readiness line', async () => {
    const { proc, port } = await startPanel({ extraEnv: { FAKE_JAVA_READY_AFTER: '30', FAKE_MAX_SECONDS: '2' } });
    assert.deepEqual(await post(port, 'start_objectif'), STARTED);
    await waitFor('the end of the server', async () => (await serverLines(port)).includes('<< Processus arrete.'),
      { timeout: 20000 });
    await sleep(12000);
    const lines = await serverLines(port);
    assert.ok(!lines.some((line) => line.includes("s'est arrete seul")), JSON.stringify(lines, null, 1));
    assert.equal(read('java.starts'), '1');
    assert.deepEqual((await supervision(port)).server, { restart_in: null, gave_up: false });
    await closePanel(proc);
  });

  it('copies eula.txt into survie, tells the EULA the server wants, and accepts it', async () => {
    const { proc, port } = await startPanel({ extraEnv: { FAKE_JAVA_EULA: '1' } });
    const comments = ['#By changing the setting below to TRUE you are indicating your agreement to our EULA'
      + ' (https://aka.ms/MinecraftEULA).', '#Thu Dec 17 21:04:33 CET 2026'];
    const refused = [...comments, 'eula=false', ''].join('\r\n');
    fs.writeFileSync(work('eula.txt'), refused);
    assert.deepEqual(await post(port, 'start_survie'), STARTED);
    await waitFor('the end of the server', async () => (await serverLines(port)).includes('<< Processus arrete.'),
      { timeout: 20000 });
    assert.deepEqual((await serverLines(port)).slice(0, 2), ['>> eula.txt du dossier principal copie dans survie/', SURVIE_START]);
    assert.equal(fs.readFileSync(work('survie', 'eula.txt'), 'utf8'), refused);
    await waitFor('the notice', async () => (await supervision(port)).eula !== null, { timeout: 5000 });
    assert.deepEqual((await supervision(port)).eula,
      { mode: 'survie', file: 'survie/eula.txt', address: 'https://aka.ms/MinecraftEULA' });

    assert.deepEqual(await post(port, 'accept_eula'), STARTED);
    await waitFor('the server up', async () => (await serverStatus(port)) === 'on', { timeout: 20000 });
    assert.ok(inOrder(await serverLines(port), ['>> EULA acceptee (survie/eula.txt)', SURVIE_START]));
    assert.deepEqual(fs.readFileSync(work('survie', 'eula.txt'), 'utf8').split(/\r?\n/), [...comments, 'eula=true', '']);
    assert.equal(fs.readFileSync(work('eula.txt'), 'utf8'), refused);
    assert.equal((await supervision(port)).eula, null);
    await closePanel(proc);
  });

  it('keeps a deleted world aside and restores it', async () => {
    const { proc, port } = await startPanel();
    fs.mkdirSync(work('world'));
    fs.writeFileSync(work('world', 'level.dat'), 'first');
    assert.deepEqual(await post(port, 'delete_world'), { ok: true, msg: 'Monde objectif supprime (world)' });
    const [name] = fs.readdirSync(work('mondes_supprimes'));
    assert.match(name, /^objectif-\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}$/);
    assert.equal(fs.readFileSync(work('mondes_supprimes', name, 'world', 'level.dat'), 'utf8'), 'first');
    assert.deepEqual((await supervision(port)).kept_worlds.map((set) => set.name), [name]);

    fs.mkdirSync(work('world'));
    fs.writeFileSync(work('world', 'level.dat'), 'second');
    await sleep(1100); // the set of the world in place gets a name of its own
    assert.deepEqual(await post(port, 'restore_world', { name }), { ok: true, msg: `Monde objectif restaure (${name})` });
    assert.equal(fs.readFileSync(work('world', 'level.dat'), 'utf8'), 'first');
    const [second] = fs.readdirSync(work('mondes_supprimes'));
    assert.notEqual(second, name);
    assert.equal(fs.readFileSync(work('mondes_supprimes', second, 'world', 'level.dat'), 'utf8'), 'second');
    await closePanel(proc);
  });

  const OBJECTIF_START = '>> Demarrage du serveur OBJECTIF (monde world)...';
  const CRASHED = ">> Le serveur s'est arrete seul (code 1). Redemarrage automatique dans 10 s...";
  const CANCELLED = '>> Redemarrage automatique annule.';
  // Up, then out of memory half a second later, in its first start only.
  const CRASHES_ONCE = { FAKE_JAVA_CRASH_AFTER: '0.5', FAKE_JAVA_CRASHES: '1' };
  // The restart comes 10 s after the crash: past 12 s, one not dropped would have shown.
  const PAST_RESTART_MS = 12000;
  const count = (lines, line) => lines.filter((l) => l === line).length;
  const javaRunning = () => winePrograms(/\\java\.exe/i).length;

  it('gives up at the 4th crash within 10 minutes, until the next start by hand', async () => {
    const { proc, port } = await startPanel({ extraEnv: { FAKE_JAVA_CRASH_AFTER: '0.2', FAKE_JAVA_CRASHES: '4' } });
    const gaveUp = ">> Le serveur s'est arrete seul (code 1). 3 redemarrages en 10 min : redemarrage automatique abandonne.";
    assert.deepEqual(await post(port, 'start_objectif'), STARTED);
    await waitFor('the give-up line', async () => (await serverLines(port)).includes(gaveUp), { timeout: 60000 });
    const lines = await serverLines(port);
    assert.equal(count(lines, CRASHED), 3, JSON.stringify(lines, null, 1));
    assert.equal(count(lines, OBJECTIF_START), 4);
    assert.equal(lines.at(-1), gaveUp);
    assert.deepEqual((await supervision(port)).server, { restart_in: null, gave_up: true });

    await sleep(PAST_RESTART_MS);
    assert.equal(read('java.starts'), '4', 'started again after giving up');
    assert.equal(await serverStatus(port), 'off');
    assert.deepEqual((await supervision(port)).server, { restart_in: null, gave_up: true });
    // The 5th start does not crash.
    assert.deepEqual(await post(port, 'start_objectif'), STARTED);
    assert.deepEqual((await supervision(port)).server, { restart_in: null, gave_up: false });
    await waitFor('the server up', async () => (await serverStatus(port)) === 'on', { timeout: 20000 });
    await closePanel(proc);
  });

  // What the streamer does while the restart waits, and how many servers
  // were started in all once the restart would have come.
  const cancellations = [
    {
      how: 'stop_server',
      act: async (port) => assert.deepEqual(await post(port, 'stop_server'), { ok: false, msg: 'Serveur non lance' }),
      starts: 1,
    },
    {
      how: 'delete_world',
      act: async (port) => assert.deepEqual(await post(port, 'delete_world'),
        { ok: true, msg: 'Monde objectif supprime (rien)' }),
      starts: 1,
    },
    {
      how: 'a start by hand, which goes ahead',
      act: async (port) => assert.deepEqual(await post(port, 'start_objectif'), STARTED),
      starts: 2,
    },
    {
      how: 'cancel_restart',
      act: async (port) => {
        assert.deepEqual(await post(port, 'cancel_restart'), { ok: true, msg: 'Redemarrage annule' });
        assert.deepEqual(await post(port, 'cancel_restart'), { ok: false, msg: 'Aucun redemarrage en attente' });
      },
      starts: 1,
    },
    { how: 'the closing of the panel window', act: async (port, proc) => closePanel(proc), closes: true, starts: 1 },
  ];
  for (const { how, act, closes, starts } of cancellations) {
    it(`drops a pending restart of the server on ${how}`, async () => {
      const { proc, port } = await startPanel({ extraEnv: CRASHES_ONCE });
      assert.deepEqual(await post(port, 'start_objectif'), STARTED);
      await waitFor('the crash line', async () => (await serverLines(port)).includes(CRASHED), { timeout: 20000 });
      const crashed = Date.now();
      assert.notEqual((await supervision(port)).server.restart_in, null);

      await act(port, proc);
      if (!closes) {
        await waitFor('the cancel line', async () => (await serverLines(port)).includes(CANCELLED), { timeout: 5000 });
        assert.equal(count(await serverLines(port), CANCELLED), 1);
        assert.deepEqual((await supervision(port)).server, { restart_in: null, gave_up: false });
      }
      await sleep(Math.max(0, crashed + PAST_RESTART_MS - Date.now()));
      assert.equal(read('java.starts'), String(starts));
      assert.equal(javaRunning(), starts - 1, JSON.stringify(winePrograms(/\.exe/i)));
      if (starts === 2) {
        assert.equal(await serverStatus(port), 'on');
        assert.equal(count(await serverLines(port), OBJECTIF_START), 2);
      }
      if (!closes) await closePanel(proc);
    });
  }

  it('starts a bot that ran past 30 s up again 5 s after its end, in the same mode', async () => {
    const { proc, port } = await startPanel({ extraEnv: { FAKE_BOT_EXIT_AFTER: '31', FAKE_BOT_CRASHES: '1' } });
    const botStart = '>> Demarrage du bot TikTok (mode survie)...';
    const crash = ">> Le bot s'est arrete seul (code 1). Redemarrage automatique dans 5 s...";
    const toolsLines = async () => (await console_(port, 'tools')).split('\n');
    // Refused for want of server.jar, but the mode is survie from then on.
    fs.rmSync(work('server.jar'));
    assert.deepEqual(await post(port, 'start_survie'), { ok: false, msg: 'server.jar introuvable' });
    assert.deepEqual(await post(port, 'start_tools'), { ok: true, msg: 'Tools lances' });
    await waitFor('the end of the bot', async () => (await toolsLines()).includes('<< Processus arrete.'),
      { timeout: 45000, interval: 100 });
    const ended = Date.now();
    await waitFor('the crash line', async () => (await toolsLines()).includes(crash), { timeout: 5000 });
    assert.notEqual((await supervision(port)).tools.restart_in, null);
    assert.equal((await supervision(port)).server.restart_in, null);

    await waitFor('the second bot', () => read('python.starts') === '2', { timeout: 10000, interval: 100 });
    const back = Date.now() - ended;
    assert.ok(back >= 4000 && back < 8000, `started again ${back} ms after its end`);
    assert.ok(read('python.env').split('\n').includes('LIVE_MODE=survie'), read('python.env'));
    await waitFor('the bot up', async () => (await toolsLines()).includes('bot says hello')
      && JSON.parse((await request(port, { target: '/api/status' })).body).tools === 'on');
    const lines = await toolsLines();
    assert.ok(inOrder(lines, [botStart, 'bot lost the live connection', '<< Processus arrete.', crash, botStart]),
      JSON.stringify(lines, null, 1));
    assert.equal((await supervision(port)).tools.restart_in, null);
    await closePanel(proc);
  });

  it('does not start again a bot that failed within its first 30 s', async () => {
    const { proc, port } = await startPanel({ extraEnv: { FAKE_BOT_EXIT_AFTER: '1' } });
    assert.deepEqual(await post(port, 'start_tools'), { ok: true, msg: 'Tools lances' });
    await waitFor('the end of the bot', async () => (await console_(port, 'tools')).includes('<< Processus arrete.'),
      { timeout: 20000 });
    await sleep(7000);
    const text = await console_(port, 'tools');
    assert.ok(!text.includes("s'est arrete seul"), text);
    assert.equal(read('python.starts'), '1');
    assert.deepEqual((await supervision(port)).tools, { restart_in: null, gave_up: false });
    await closePanel(proc);
  });

  it('tells low disk space on the Z: drive at a server start, and when there is enough again', async (t) => {
    // A small volume of its own, when this machine lets us make one.
    const mount = makeTempDir('volume');
    try {
      execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=64m', 'tmpfs', mount], { stdio: 'ignore' });
    } catch {
      fs.rmSync(mount, { recursive: true, force: true });
      t.skip('needs root and a tmpfs mount');
      return;
    }
    const freeMb = () => {
      const { bavail, bsize } = fs.statfsSync(mount);
      return Math.floor((bavail * bsize) / (1024 * 1024));
    };
    const low = /^>> Espace disque faible : (\d+) Mo libres \(moins de 1 Go\)\.$/;
    const enough = /^>> Espace disque de nouveau suffisant : (\d+) Mo libres\.$/;
    try {
      const { proc, port } = await startPanel({ workdir: path.join(mount, 'work') });
      const told = (pattern) => waitFor(`a line ${pattern}`, async () => (await serverLines(port))
        .map((line) => pattern.exec(line)).find(Boolean)?.[1], { timeout: 10000 });
      assert.deepEqual(await post(port, 'start_objectif'), STARTED);
      const lowMb = Number(await told(low));
      const { disk_low: diskLow } = await supervision(port);
      assert.ok(diskLow && Number.isInteger(diskLow.free_mb), JSON.stringify(diskLow));
      for (const mb of [lowMb, diskLow.free_mb]) {
        assert.ok(Math.abs(mb - freeMb()) <= 2, `${mb} MB told, ${freeMb()} MB free`);
      }

      await waitFor('the server up', async () => (await serverStatus(port)) === 'on', { timeout: 20000 });
      assert.deepEqual(await post(port, 'stop_server'), { ok: true, msg: 'Arret du serveur...' });
      await waitFor('the server off', async () => (await serverStatus(port)) === 'off', { timeout: 20000 });
      execFileSync('mount', ['-o', 'remount,size=2g', mount]);
      assert.deepEqual(await post(port, 'start_objectif'), STARTED);
      const enoughMb = Number(await told(enough));
      assert.ok(Math.abs(enoughMb - freeMb()) <= 2, `${enoughMb} MB told, ${freeMb()} MB free`);
      assert.equal((await supervision(port)).disk_low, null);
      assert.equal((await serverLines(port)).filter((line) => low.test(line)).length, 1);
      await closePanel(proc);
    } finally {
      // Nothing of the panel may hold the volume when it goes.
      await endRunning();
      try {
        execFileSync('umount', [mount]);
      } catch {
        execFileSync('umount', ['-l', mount]);
      }
      fs.rmSync(mount, { recursive: true, force: true });
    }
  });
});
