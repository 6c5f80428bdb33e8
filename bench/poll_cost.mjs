// What one poll of the page costs the panel while its terminals view shows:
// GET /api/status, then /api/server_console, then /api/tools_console, one
// after the other as the page sends them, each on a fresh connection, with
// both consoles holding 600 lines of typical length.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" \
//     unshare -n sh -c 'ip link set lo up && exec node bench/poll_cost.mjs'
//   POLLS=1000 node bench/poll_cost.mjs      (under a display)
//
// Prints the median, 90th percentile and mean of a whole poll and of each
// request, in milliseconds; then of each console asked with the tag of the
// text it gave, as the page asks while a console is quiet (304, no text).
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { execFileSync } from 'node:child_process';
import { fakesOnlyPath, installFakes } from '../tests/e2e/fakes.mjs';
import { makeTempDir, startPanel, waitFor } from '../tests/e2e/harness.mjs';

const POLLS = Number(process.env.POLLS || 500);
const WARM_UP = 20;
const LINES = 600;
const REQUESTS = ['status', 'server_console', 'tools_console'];

// The live bot: a script that prints more lines than a console keeps, of the
// length of its real lines, then idles. Run by this machine's python3.
const CHATTY_BOT = `
import time
for i in range(${LINES + 100}):
    print("[%05d] 12:34:56 [LIKE] viewer_%d a envoye 15 likes -> action: spawn zombie x3 (file 2, total %d)" % (i, i % 97, i * 15), flush=True)
while True:
    time.sleep(60)
`;

function get(port, name, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = http.get({ host: '127.0.0.1', port, path: `/api/${name}`, headers, agent: false }, (res) => {
      let bytes = 0;
      res.on('data', (chunk) => (bytes += chunk.length));
      res.on('end', () => resolve({ bytes, status: res.statusCode, tag: res.headers.etag }));
      res.on('error', reject);
    });
    req.on('error', reject);
  });
}

async function lineCount(port, name) {
  return new Promise((resolve, reject) => {
    http
      .get({ host: '127.0.0.1', port, path: `/api/${name}`, agent: false }, (res) => {
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (chunk) => (text += chunk));
        res.on('end', () => resolve(text === '' ? 0 : text.split('\n').length));
      })
      .on('error', reject);
  });
}

async function post(port, action, body) {
  const res = await fetch(`http://127.0.0.1:${port}/api/${action}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return res.json();
}

function stats(samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const mean = sorted.reduce((a, b) => a + b, 0) / sorted.length;
  return `median ${at(0.5).toFixed(3)}  p90 ${at(0.9).toFixed(3)}  mean ${mean.toFixed(3)}`;
}

async function fillConsoles(panel) {
  const { port } = panel;
  const started = await post(port, 'start_objectif');
  if (!started.ok) throw new Error(`start_objectif: ${started.msg}`);
  const tools = await post(port, 'start_tools');
  if (!tools.ok) throw new Error(`start_tools: ${tools.msg}`);
  // Each command adds its echo "> ..." and the fake server's "echo:..." line.
  for (let i = 0; i < LINES / 2; i += 1) {
    await post(port, 'send_server', { cmd: `say [${i}] Merci pour les 15 likes ! Prochain palier a 5000, on lance les zombies` });
  }
  await waitFor('two full consoles', async () => {
    const counts = await Promise.all([lineCount(port, 'server_console'), lineCount(port, 'tools_console')]);
    return counts.every((n) => n === LINES);
  });
}

async function main() {
  // The fake game server, and this machine's python3 as the "python" that
  // runs the chatty bot script.
  const binDir = makeTempDir('bench-bin');
  installFakes(binDir, { java: true });
  const python3 = execFileSync('python3', ['-c', 'import sys; print(sys.executable)']).toString().trim();
  fs.symlinkSync(python3, path.join(binDir, 'python'));
  const panel = await startPanel({
    env: { PATH: fakesOnlyPath(binDir), FAKE_JAVA_CHATTY: '200', FAKE_MAX_SECONDS: '600' },
    files: { 'server.jar': '', 'quorvel.py': CHATTY_BOT },
  });
  try {
    await fillConsoles(panel);

    const first = await Promise.all(REQUESTS.map((name) => get(panel.port, name)));
    const polls = [];
    const each = Object.fromEntries(REQUESTS.map((name) => [name, []]));
    for (let i = 0; i < WARM_UP + POLLS; i += 1) {
      const start = performance.now();
      for (const name of REQUESTS) {
        const t = performance.now();
        await get(panel.port, name);
        if (i >= WARM_UP) each[name].push(performance.now() - t);
      }
      if (i >= WARM_UP) polls.push(performance.now() - start);
    }

    console.log(`poll cost over ${POLLS} polls, consoles of ${LINES} lines (ms):`);
    console.log(`  whole poll       ${stats(polls)}`);
    REQUESTS.forEach((name, i) => console.log(`  ${name.padEnd(16)} ${stats(each[name])}  (${first[i].bytes} bytes)`));

    // The consoles are full and no longer change: asked with their tags, they
    // answer 304 without their text.
    const CONSOLES = ['server_console', 'tools_console'];
    const unchanged = Object.fromEntries(CONSOLES.map((name) => [name, []]));
    for (let i = 0; i < WARM_UP + POLLS; i += 1) {
      for (const name of CONSOLES) {
        const t = performance.now();
        const reply = await get(panel.port, name, { 'If-None-Match': first[REQUESTS.indexOf(name)].tag });
        if (reply.status !== 304) throw new Error(`${name} changed during the measurement`);
        if (i >= WARM_UP) unchanged[name].push(performance.now() - t);
      }
    }
    console.log('each console asked with the tag of its text, unchanged (ms):');
    CONSOLES.forEach((name) => console.log(`  ${name.padEnd(16)} ${stats(unchanged[name])}  (304, no text)`));
  } finally {
    await panel.stop();
    fs.rmSync(binDir, { recursive: true, force: true });
  }
}

await main();
