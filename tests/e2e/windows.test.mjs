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
  buildRequest, exchange, makeTempDir, request, waitExit, waitFor,
} from './harness.mjs';

const BUILD = path.join(REPO_ROOT, 'build-windows');
const LAUNCHER_EXE = path.join(BUILD, 'launcher.exe');
const FAKE_EXE = path.join(BUILD, 'fake_program.exe');
const FAKE_BROWSER_EXE = path.join(BUILD, 'fake_browser.exe');
const EDGE_FOLDER = 'Program Files (x86)/Microsoft/Edge/Application';
const WORK_FOLDER = 'users/Zoé/Live Été';
const WORK_FOLDER_DOS = 'C:\\users\\Zoé\\Live Été';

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
  afterEach(async () => {
    if (!running) return;
    fs.writeFileSync(path.join(record, 'all.go'), '');
    if (!(await waitExit(running, 20000))) running.kill('SIGKILL');
    running = null;
  });

  // Starts the program in a fresh work folder; resolves {proc, port, startMs}.
  async function startPanel({ browser = true, waitForPanel = browser, path: searchPath = 'C:\\fakes', extraEnv = {} } = {}) {
    const work = path.join(driveC, WORK_FOLDER);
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

  // Closes the panel window as its user would and waits for the program's end.
  async function closePanel(proc) {
    fs.writeFileSync(path.join(record, 'all.go'), '');
    const end = await waitExit(proc, 30000);
    assert.ok(end, 'the program did not end after its window closed');
    return end;
  }

  it('serves the status and the page, titles its window, and ends when the window goes', async () => {
    const { proc, port, startMs } = await startPanel();
    console.log(`# start under wine, first answer after ${startMs} ms`);

    const status = await exchange(port, buildRequest({ target: '/api/status' }));
    assert.match(status.data.toString('latin1'), new RegExp(
      '^HTTP/1\\.0 200 OK\\r\\nServer: [^\\r\\n]+\\r\\nDate: [^\\r\\n]+ GMT\\r\\n'
      + 'Content-Type: application/json\\r\\nContent-Length: 73\\r\\n\\r\\n'
      + IDLE_STATUS.replace(/[{}]/g, '\\$&') + '$'));
    const page = await request(port, { target: '/' });
    const template = fs.readFileSync(path.join(REPO_ROOT, 'launcher/page/panel.html'), 'latin1');
    assert.equal(page.body.toString('latin1'), template.replaceAll('%DASH%', 'http://localhost:8080'));

    await waitFor('the browser to record its start', () => recorded('msedge.1.title'), { timeout: 30000 });
    assert.deepEqual(read('msedge.1.args').split('\n'), [
      `--app=http://127.0.0.1:${port}`, '--window-size=1400,880',
      `--user-data-dir=${WORK_FOLDER_DOS}\\.panel_profile`, '--no-first-run', '--no-default-browser-check',
      '--disable-gpu', '--disable-gpu-compositing', '',
    ]);
    assert.match(read('msedge.1.page'), /^HTTP\/1\.0 200 OK\r\n[\s\S]*<!DOCTYPE html>/);
    // Titled, retitled by the browser, titled again.
    const address = `http://127.0.0.1:${port}`;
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
  });

  it('runs the server road and tells a missing Java', async () => {
    let { proc, port } = await startPanel();
    assert.deepEqual(await post(port, 'start_objectif'), { ok: true, msg: 'Serveur en demarrage' });
    await waitFor('the readiness line', async () => (await console_(port, 'server')).includes('For help'));
    assert.deepEqual(await post(port, 'send_server', { cmd: 'say \u00e9t\u00e9' }), { ok: true });
    await waitFor('the echo', async () => (await console_(port, 'server')).includes('echo:say \u00e9t\u00e9'));
    assert.deepEqual(await post(port, 'stop_server'), { ok: true, msg: 'Arret du serveur...' });
    await waitFor('the end of the server', async () => (await console_(port, 'server')).endsWith('<< Processus arrete.'));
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
      `--user-data-dir=${WORK_FOLDER_DOS}\\.overlay_profile`, '--no-first-run', '--no-default-browser-check', '',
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
        `--user-data-dir=${WORK_FOLDER_DOS}\\.overlay_profile`, '--no-first-run', '--no-default-browser-check',
        '--disable-gpu', '--disable-gpu-compositing', '',
      ]);
      await waitFor('the overlay window title', () => recorded('msedge.2.title')
        && read('msedge.2.title').endsWith('OVERLAY OBJECTIF\n'));
      // Closing the panel leaves the program running while the overlay lives.
      fs.writeFileSync(path.join(record, 'msedge.1.go'), '');
      assert.equal(await waitExit(proc, 3000), null);
      fs.writeFileSync(path.join(record, 'msedge.2.go'), '');
      assert.deepEqual(await waitExit(proc, 30000), { code: 0, signal: null });
    } finally {
      execFileSync('wine', ['reg', 'delete', key, '/f'], { env, stdio: 'ignore' });
    }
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
});
