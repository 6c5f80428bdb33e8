// scripts/demo.sh as a newcomer runs it, with the built program (LAUNCHER_BIN:
// no install, no build) and a demo folder in a temporary place: the folder
// holds the program, the stand-ins and a year of past lives; from the
// panel's routes, the stand-in server and bot fill their consoles, the
// bot's dashboard answers on 8080 and the analysis lists the past lives with
// the running one. Run again, the folder keeps what it recorded.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, describe, it } from 'node:test';
import {
  LAUNCHER_BIN, REPO_ROOT, listeningPortsOf, makeTempDir, run, waitExit, waitFor,
} from './harness.mjs';
import { answer, getText, post, statusText, waitForStatus } from './supervision.mjs';

const DEMO = path.join(REPO_ROOT, 'scripts/demo.sh');
const root = makeTempDir('demo');
const dataHome = path.join(root, 'data');
const folder = path.join(dataHome, 'launcher-demo');
// Past lives are written on the first run: allow for that and the start.
const FIRST_START_MS = 90000;
const FILLED_WITHIN_MS = 30000;

const demos = [];

// Runs scripts/demo.sh with the default folder under XDG_DATA_HOME; resolves
// a panel-like object once the program it ends in listens.
async function startDemo() {
  const env = { ...process.env, LAUNCHER_BIN, XDG_DATA_HOME: dataHome };
  // detached: the program leads a group of its own, which stopDemo ends.
  const proc = spawn('bash', [DEMO], { env, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  proc.stdout.on('data', (chunk) => (output += chunk));
  proc.stderr.on('data', (chunk) => (output += chunk));
  const demo = {
    proc,
    exited: () => proc.exitCode !== null || proc.signalCode !== null,
    stderr: { text: () => output },
  };
  demos.push(demo);
  demo.port = await waitFor(
    'the demo panel to listen',
    () => {
      if (demo.exited()) throw new Error(`demo.sh ended (${proc.exitCode ?? proc.signalCode}):\n${output}`);
      return listeningPortsOf(proc.pid)[0];
    },
    { timeout: FIRST_START_MS, interval: 200 },
  );
  return demo;
}

// Ends the panel's group (its closing stops the server and the bot), then
// whatever still runs in the temporary folder, by its pid.
async function stopDemo(demo) {
  const group = (signal) => {
    try {
      process.kill(-demo.proc.pid, signal);
    } catch {
      // the group has ended
    }
  };
  group('SIGTERM');
  if ((await waitExit(demo.proc, 15000)) === null) group('SIGKILL');
  await waitExit(demo.proc, 5000);
  group('SIGKILL');
  for (const pid of fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      if (fs.readlinkSync(`/proc/${pid}/cwd`).startsWith(root + path.sep)) process.kill(Number(pid), 'SIGKILL');
    } catch {
      // not ours to read, or gone
    }
  }
}

after(async () => {
  for (const demo of demos) await stopDemo(demo);
  fs.rmSync(root, { recursive: true, force: true });
});

function getDashboard(target) {
  return new Promise((resolve, reject) => {
    http
      .get({ host: '127.0.0.1', port: 8080, path: target, timeout: 3000 }, (res) => {
        let body = '';
        res.on('data', (chunk) => (body += chunk));
        res.on('end', () => resolve({ status: res.statusCode, type: res.headers['content-type'], body }));
      })
      .on('error', reject)
      .on('timeout', function onTimeout() {
        this.destroy(new Error(`no answer from the dashboard for ${target}`));
      });
  });
}

const analyse = async (demo) => JSON.parse(await getText(demo, '/api/analyse'));
const consoleText = (demo, which) => getText(demo, `/api/${which}_console`);
const isReadiness = (line) => line.includes('Done (') && line.includes('For help');

// Waits for `probe` until `deadline` (a Date.now() value).
const until = (what, deadline, probe) =>
  waitFor(what, probe, { timeout: Math.max(0, deadline - Date.now()), interval: 250 });

describe('scripts/demo.sh', () => {
  let firstLive;

  it('refuses a folder inside the repository, and makes nothing there', async () => {
    const inside = path.join(REPO_ROOT, 'build', 'demo-inside');
    await assert.rejects(run('bash', [DEMO, inside], { env: { LAUNCHER_BIN } }), (err) => err.code === 2);
    assert.equal(fs.existsSync(inside), false);
  });

  it('makes the folder, and its server and bot come alive from the panel', { timeout: 180000 }, async () => {
    const demo = await startDemo();
    for (const file of [
      'launcher', 'server.jar', 'bin/java', 'bin/python', 'quorvel.py', 'live_events.py', 'dashboard/index.html',
      'dashboard/objectif.html', 'tiktok_events.db', 'vip_donors.json', 'tiktok_actions.json', 'eula.txt',
      'server.properties',
    ]) {
      assert.ok(fs.existsSync(path.join(folder, file)), `${file} in the demo folder`);
    }
    assert.equal(fs.statSync(path.join(folder, 'launcher')).size, fs.statSync(LAUNCHER_BIN).size);

    const past = await analyse(demo);
    assert.equal(past.has_db, true, JSON.stringify(past.error));
    assert.equal(past.lives.length, 40, 'the latest 40 of the past lives');
    assert.ok(past.lives.every((live) => live.end !== null && live.likes > 0), 'past lives are over, with likes');
    assert.ok(past.totals.events > 100000, `a year of events: ${past.totals.events}`);
    assert.ok(past.vip.length > 0, 'VIP donors of the year');

    assert.equal(await post(demo, 'start_server'), answer(true, 'Serveur en demarrage'));
    assert.equal(await post(demo, 'start_tools'), answer(true, 'Tools lances'));
    const deadline = Date.now() + FILLED_WITHIN_MS;

    await until('the readiness line in the server console', deadline, async () =>
      (await consoleText(demo, 'server')).split('\n').some(isReadiness));
    const server = await consoleText(demo, 'server');
    assert.match(server, /Preparing spawn area: 100%/);
    await until('events in the bot console', deadline, async () => {
      const tools = await consoleText(demo, 'tools');
      return tools.includes('Connecte au live de @talvik') && /\[(LIKE|CHAT|CADEAU)\] /.test(tools);
    });
    await until('the status of both up, the dashboard too', deadline, async () =>
      (await getText(demo, '/api/status')) === statusText({ server: 'on', tools: 'on', dashboard: true }));

    const page = await getDashboard('/?t=1');
    assert.equal(page.status, 200);
    assert.equal(page.type, 'text/html; charset=utf-8');
    assert.match(page.body, /Dashboard/);
    assert.match((await getDashboard('/objectif')).body, /OBJECTIF/);

    const running = await until('the running live with events in the analysis', deadline, async () => {
      const report = await analyse(demo);
      return report.lives[0].end === null && report.lives[0].likes > 0 && report;
    });
    const [live, ...earlier] = running.lives;
    assert.equal(live.id, past.lives[0].id + 1, 'the running live follows the past ones');
    assert.equal(live.account, 'talvik');
    assert.ok(earlier.every((e) => e.end !== null), 'only the running live is open');
    assert.ok(running.totals.events > past.totals.events);
    firstLive = live.id;

    // Commands typed in the panel, a known one and an unknown one.
    await post(demo, 'send_server', { cmd: 'list' });
    await post(demo, 'send_server', { cmd: 'fly away' });
    await waitFor('the answers of the commands', async () => {
      const text = await consoleText(demo, 'server');
      return /There are \d+ of a max of 20 players online/.test(text) &&
        text.includes('Unknown or incomplete command, see below for error') && text.includes('fly away<--[HERE]');
    });

    assert.equal(await post(demo, 'stop_server'), answer(true, 'Arret du serveur...'));
    assert.equal(await post(demo, 'stop_tools'), answer(true, 'Arret des tools...'));
    await waitForStatus(demo, statusText());
    assert.match(await consoleText(demo, 'server'), /All dimensions are saved/);
    assert.match(await consoleText(demo, 'tools'), /Deconnecte du live/);
    const ended = await analyse(demo);
    assert.equal(ended.lives[0].id, firstLive);
    assert.notEqual(ended.lives[0].end, null, 'the stopped bot ended its live');
    await stopDemo(demo);
  });

  const RUN_AGAIN = 'run again, keeps the lives, the worlds and the settings, and refreshes the stand-ins';
  it(RUN_AGAIN, { timeout: 120000 }, async () => {
    assert.ok(firstLive, 'needs the first run');
    const properties = path.join(folder, 'server.properties');
    fs.appendFileSync(properties, 'view-distance=6\n');
    fs.writeFileSync(path.join(folder, 'bin/java'), '#!/bin/sh\nexit 1\n');

    const demo = await startDemo();
    const report = await analyse(demo);
    assert.equal(report.lives[0].id, firstLive, 'no new year of lives');
    assert.match(fs.readFileSync(properties, 'utf8'), /view-distance=6\n/);
    assert.ok(fs.existsSync(path.join(folder, 'world/level.dat')), 'the world is kept');
    assert.equal(
      fs.readFileSync(path.join(folder, 'bin/java'), 'utf8'),
      fs.readFileSync(path.join(REPO_ROOT, 'scripts/demo/java'), 'utf8'),
    );
    await stopDemo(demo);
  });
});
