// Shared helpers of the whole-program tests: start the real launcher in a
// throw-away work folder, find its port, talk raw HTTP to it, hold ports.
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const REPO_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const LAUNCHER_BIN = process.env.LAUNCHER_BIN || path.join(REPO_ROOT, 'build/launcher');

export const WINDOW_TITLE = 'Talvik Live - Panel';

// Why a test that needs the panel's window cannot run here, or false.
export const NO_DISPLAY = !process.env.DISPLAY && 'no DISPLAY: run the whole-program tests under xvfb-run (scripts/e2e.sh)';
export const FIRST_PORT = 8090;
export const LAST_PORT = 8099;
export const IDLE_STATUS = '{"server": "off", "tools": "off", "mode": "objectif", "dashboard": false}';
export const UNKNOWN_ACTION = '{"ok": false, "msg": "action inconnue"}';

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `probe` until it returns a truthy value; throws with `what` on time-out.
export async function waitFor(what, probe, { timeout = 15000, interval = 50 } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out after ${timeout} ms waiting for ${what}`);
    await sleep(interval);
  }
}

export function makeTempDir(label) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `launcher-${label}-`));
}

// ---------------------------------------------------------------------------
// Finding the listening port of a process by its pid.

function socketInodes(pid) {
  const inodes = new Set();
  let fds;
  try {
    fds = fs.readdirSync(`/proc/${pid}/fd`);
  } catch {
    return inodes; // the process is gone
  }
  for (const fd of fds) {
    try {
      const m = /^socket:\[(\d+)\]$/.exec(fs.readlinkSync(`/proc/${pid}/fd/${fd}`));
      if (m) inodes.add(m[1]);
    } catch {
      // the descriptor closed while we looked
    }
  }
  return inodes;
}

// Entries of /proc/net/tcp{,6} in LISTEN state (0A): [{inode, port, address}].
function listeningSockets() {
  const found = [];
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    let text;
    try {
      text = fs.readFileSync(table, 'utf8');
    } catch {
      continue;
    }
    for (const line of text.split('\n').slice(1)) {
      const cols = line.trim().split(/\s+/);
      if (cols.length < 10 || cols[3] !== '0A') continue;
      const [address, portHex] = cols[1].split(':');
      found.push({ inode: cols[9], port: parseInt(portHex, 16), address });
    }
  }
  return found;
}

// Ports of 127.0.0.1 that have sockets in a closing state (TIME_WAIT and the
// like), which a program may or may not rebind at once.
export function closingPorts() {
  const ports = new Set();
  for (const line of fs.readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1)) {
    const cols = line.trim().split(/\s+/);
    if (cols.length < 10 || cols[3] === '0A' || cols[3] === '01') continue;
    const [address, portHex] = cols[1].split(':');
    if (address === '0100007F') ports.add(parseInt(portHex, 16));
  }
  return ports;
}

// The listening sockets that the process `pid` holds, as [{port, address}].
// `address` is the kernel's hex form; 127.0.0.1 is "0100007F".
export function listeningSocketsOf(pid) {
  const mine = socketInodes(pid);
  return listeningSockets()
    .filter((s) => mine.has(s.inode))
    .map(({ port, address }) => ({ port, address }));
}

export function listeningPortsOf(pid) {
  return listeningSocketsOf(pid).map((s) => s.port);
}

// ---------------------------------------------------------------------------
// Starting and stopping the panel.

function collector(stream) {
  const chunks = [];
  stream.on('data', (chunk) => chunks.push(chunk));
  return {
    buffer: () => Buffer.concat(chunks),
    text: () => Buffer.concat(chunks).toString('utf8'),
  };
}

// Resolves with {code, signal} when the process ends, or null after `ms`.
export function waitExit(proc, ms) {
  if (proc.exitCode !== null || proc.signalCode !== null) {
    return Promise.resolve({ code: proc.exitCode, signal: proc.signalCode });
  }
  return new Promise((resolve) => {
    const timer = setTimeout(() => {
      proc.off('exit', onExit);
      resolve(null);
    }, ms);
    function onExit(code, signal) {
      clearTimeout(timer);
      resolve({ code, signal });
    }
    proc.once('exit', onExit);
  });
}

function killGroup(pgid, signal) {
  try {
    process.kill(-pgid, signal);
    return true;
  } catch {
    return false; // no process left in the group
  }
}

export function groupAlive(pgid) {
  return killGroup(pgid, 0);
}

function writeFixtures(dir, files) {
  for (const [name, content] of Object.entries(files)) {
    const file = path.join(dir, name);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    if (content !== null && typeof content === 'object' && !Buffer.isBuffer(content)) {
      fs.writeFileSync(file, content.content);
      if (content.mode !== undefined) fs.chmodSync(file, content.mode);
    } else {
      fs.writeFileSync(file, content);
    }
  }
}

// Starts the launcher copied into a fresh work folder.
//   files:   {relative path: string | Buffer | {content, mode}} written beside it
//   env:     variables to add; a variable set to undefined is removed
//   cwd:     the current folder; another fresh folder by default, so a test
//            fails if the program looks up its files there
//   display: the X display; null runs it with no display at all
//   waitForPort: false returns at once, without waiting for it to listen
//   wrapper: a command line that runs the program, given its path last
//   workdir: an empty folder to use as the work folder, in place of a fresh
//            one of the system's temporary folder (e.g. on another volume);
//            stop() removes it as it removes a fresh one
export async function startPanel({
  files = {},
  workdir,
  wrapper = [],
  env = {},
  cwd,
  display = process.env.DISPLAY,
  waitForPort = true,
  startTimeout = 20000,
} = {}) {
  if (!fs.existsSync(LAUNCHER_BIN)) throw new Error(`no launcher binary at ${LAUNCHER_BIN}`);
  const dir = workdir ?? makeTempDir('work');
  const ownCwd = cwd === undefined;
  const runDir = ownCwd ? makeTempDir('cwd') : cwd;
  const bin = path.join(dir, 'launcher');
  fs.copyFileSync(LAUNCHER_BIN, bin);
  fs.chmodSync(bin, 0o755);
  writeFixtures(dir, files);

  const childEnv = { ...process.env, DISPLAY: display ?? undefined, ...env };
  if (display === null) delete childEnv.WAYLAND_DISPLAY;
  for (const key of Object.keys(childEnv)) if (childEnv[key] === undefined) delete childEnv[key];

  // detached: the panel leads a process group of its own, so stop() can end
  // it together with every helper process it started.
  const [file, ...args] = [...wrapper, bin];
  const proc = spawn(file, args, { cwd: runDir, env: childEnv, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  const spawned = new Promise((resolve, reject) => {
    proc.once('spawn', resolve);
    proc.once('error', reject);
  });
  const stdout = collector(proc.stdout);
  const stderr = collector(proc.stderr);

  let stopped = false;
  const panel = {
    dir,
    cwd: runDir,
    bin,
    env: childEnv,
    proc,
    pid: proc.pid,
    port: undefined,
    stdout,
    stderr,
    exited: () => proc.exitCode !== null || proc.signalCode !== null,
    // Ends the panel (SIGTERM, then SIGKILL) and every process of its group.
    async stop() {
      if (stopped) return;
      stopped = true;
      if (proc.pid !== undefined) {
        if (!panel.exited()) killGroup(proc.pid, 'SIGTERM');
        if ((await waitExit(proc, 5000)) === null) killGroup(proc.pid, 'SIGKILL');
        await waitExit(proc, 5000);
        killGroup(proc.pid, 'SIGKILL'); // helpers that outlived the panel
        await waitFor('the panel\'s process group to end', () => !groupAlive(proc.pid), { timeout: 5000 }).catch(
          () => {},
        );
      }
      fs.rmSync(dir, { recursive: true, force: true });
      if (ownCwd) fs.rmSync(runDir, { recursive: true, force: true });
    },
  };

  try {
    await spawned;
  } catch (err) {
    await panel.stop();
    throw err;
  }
  if (!waitForPort) return panel;

  try {
    panel.port = await waitFor(
      'the panel to listen',
      () => {
        if (panel.exited()) {
          throw new Error(
            `the panel ended before listening (code ${proc.exitCode}, signal ${proc.signalCode})\n` +
              `stdout: ${stdout.text()}\nstderr: ${stderr.text()}`,
          );
        }
        return listeningPortsOf(proc.pid)[0];
      },
      { timeout: startTimeout },
    );
  } catch (err) {
    await panel.stop();
    throw err;
  }
  return panel;
}

// Starts the program of `panel` again in its folder, as a user's next
// double-click does, with the same environment; returns at once. The start
// leads a process group of its own, which stop() ends; the folder stays.
export function startAgain(panel) {
  const proc = spawn(panel.bin, [], { cwd: panel.cwd, env: panel.env, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  const stdout = collector(proc.stdout);
  const stderr = collector(proc.stderr);
  const exited = () => proc.exitCode !== null || proc.signalCode !== null;
  return {
    proc,
    pid: proc.pid,
    stdout,
    stderr,
    exited,
    async stop() {
      if (proc.pid === undefined) return;
      if (!exited()) killGroup(proc.pid, 'SIGTERM');
      if ((await waitExit(proc, 5000)) === null) killGroup(proc.pid, 'SIGKILL');
      await waitExit(proc, 5000);
      killGroup(proc.pid, 'SIGKILL');
    },
  };
}

// ---------------------------------------------------------------------------
// Raw HTTP.

// Sends `bytes` on a fresh connection and collects everything until the
// server closes. Resolves {data, timedOut, error}: timedOut when the server
// kept the connection open past `timeout`; error holds a reset or the like.
export function exchange(port, bytes, { timeout = 5000, host = '127.0.0.1', halfClose = false } = {}) {
  return new Promise((resolve) => {
    const chunks = [];
    let done = false;
    const socket = net.connect({ port, host });
    const finish = (extra) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      socket.destroy();
      resolve({ data: Buffer.concat(chunks), timedOut: false, error: null, ...extra });
    };
    const timer = setTimeout(() => finish({ timedOut: true }), timeout);
    socket.on('connect', () => {
      socket.write(typeof bytes === 'string' ? Buffer.from(bytes, 'latin1') : bytes);
      if (halfClose) socket.end();
    });
    socket.on('data', (chunk) => chunks.push(chunk));
    socket.on('end', () => finish({}));
    socket.on('close', () => finish({}));
    socket.on('error', (error) => finish({ error }));
  });
}

// Builds request bytes. `headers` is a list of [name, value] sent in order;
// a Content-Length is added for a body unless the headers name one already.
export function buildRequest({ method = 'GET', target = '/', version = 'HTTP/1.0', headers = [], body } = {}) {
  const lines = [`${method} ${target} ${version}`];
  const all = [...headers];
  const bodyBytes = body === undefined ? Buffer.alloc(0) : Buffer.isBuffer(body) ? body : Buffer.from(body, 'utf8');
  if (body !== undefined && !all.some(([name]) => name.toLowerCase() === 'content-length')) {
    all.push(['Content-Length', String(bodyBytes.length)]);
  }
  for (const [name, value] of all) lines.push(`${name}: ${value}`);
  return Buffer.concat([Buffer.from(lines.join('\r\n') + '\r\n\r\n', 'latin1'), bodyBytes]);
}

// Splits an answer into {statusLine, headers: [[name, value]], header(name), body}.
export function parseResponse(data) {
  const end = data.indexOf('\r\n\r\n');
  if (end < 0) throw new Error(`no end of header block in ${JSON.stringify(data.toString('latin1'))}`);
  const [statusLine, ...headerLines] = data.subarray(0, end).toString('latin1').split('\r\n');
  const headers = headerLines.map((line) => {
    const colon = line.indexOf(':');
    return [line.slice(0, colon), line.slice(colon + 1).trim()];
  });
  return {
    raw: data,
    statusLine,
    headers,
    header: (name) => headers.find(([n]) => n.toLowerCase() === name.toLowerCase())?.[1],
    body: data.subarray(end + 4),
  };
}

// One request, answered and closed: the parsed answer plus the raw exchange.
export async function request(port, spec, options) {
  const bytes = Buffer.isBuffer(spec) || typeof spec === 'string' ? spec : buildRequest(spec);
  const result = await exchange(port, bytes, options);
  if (result.timedOut) throw new Error(`no close within the time-out; got ${printable(result.data)}`);
  if (result.data.length === 0) throw new Error(`no answer (${result.error?.code ?? 'closed'})`);
  return parseResponse(result.data);
}

// A short printable form of bytes for failure messages.
export function printable(data) {
  return JSON.stringify(data.toString('latin1'));
}

// ---------------------------------------------------------------------------
// Holding ports.

// Listens on 127.0.0.1:port with a plain TCP server; resolves the server, or
// null when the port is taken already.
export function holdPort(port) {
  return listenOrNull(net.createServer((socket) => socket.destroy()), port);
}

// Listens on 127.0.0.1:port with an HTTP server that answers every request
// with `html` and records the requests it got.
export async function holdPortWithPage(port, html) {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(`${req.method} ${req.url}`);
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', Connection: 'close' });
    res.end(html);
  });
  const held = await listenOrNull(server, port);
  return held && Object.assign(held, { requests });
}

function listenOrNull(server, port) {
  return new Promise((resolve, reject) => {
    server.once('error', (err) => (err.code === 'EADDRINUSE' ? resolve(null) : reject(err)));
    server.listen({ port, host: '127.0.0.1', exclusive: true }, () => resolve(server));
  });
}

// Closes a holder: a net.Server (or http.Server) or a {close()} object.
export async function closeServer(server) {
  if (!server) return;
  if (!(server instanceof net.Server)) return server.close();
  server.closeAllConnections?.();
  return new Promise((resolve) => server.close(() => resolve()));
}

// Holds every port of `ports`. Resolves {servers, taken}: `taken` lists the
// ports that something else already held (those are not held by us).
export async function holdPorts(ports, hold = holdPort) {
  const servers = [];
  const taken = [];
  for (const port of ports) {
    const server = await hold(port);
    if (server) servers.push(server);
    else taken.push(port);
  }
  return { servers, taken, release: () => Promise.all(servers.map(closeServer)) };
}

export function panelPorts() {
  const ports = [];
  for (let p = FIRST_PORT; p <= LAST_PORT; p += 1) ports.push(p);
  return ports;
}

// ---------------------------------------------------------------------------
// Running helper programs.

export function run(file, args, { env, timeout = 15000 } = {}) {
  return new Promise((resolve, reject) => {
    const options = { env: { ...process.env, ...env }, timeout, encoding: 'buffer', maxBuffer: 64 * 1024 * 1024 };
    execFile(file, args, options, (err, stdout, stderr) => {
      if (err) {
        err.message += `\nstderr: ${stderr}`;
        reject(err);
      } else {
        resolve({ stdout, stderr });
      }
    });
  });
}

// The X window ids whose title is exactly WINDOW_TITLE.
export async function findPanelWindows() {
  try {
    const { stdout } = await run('xdotool', ['search', '--name', `^${WINDOW_TITLE}$`]);
    return stdout.toString().split('\n').filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
}

// ---------------------------------------------------------------------------
// Checking answers.

const DAY = '(Mon|Tue|Wed|Thu|Fri|Sat|Sun)';
const MONTH = '(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)';
const HTTP_DATE = new RegExp(`^${DAY}, \\d{2} ${MONTH} \\d{4} \\d{2}:\\d{2}:\\d{2} GMT$`);

// Checks the framing that every routed answer shares: "HTTP/1.0 200 OK",
// then exactly Server, Date, Content-Type, Content-Length in that order, and
// the ETag of a tagged answer (a console's) after them.
export function assertFraming(res, { contentType, body, tagged = false }, context = '') {
  const where = `${context}\nanswer: ${printable(res.raw)}`;
  assert.equal(res.statusLine, 'HTTP/1.0 200 OK', where);
  const names = ['Server', 'Date', 'Content-Type', 'Content-Length', ...(tagged ? ['ETag'] : [])];
  assert.deepEqual(res.headers.map(([name]) => name), names, where);
  if (tagged) assert.match(res.header('ETag'), /^"[0-9a-f]+-\d+"$/, where);
  assert.ok(res.header('Server').length > 0, `empty Server header${where}`);
  const date = res.header('Date');
  assert.match(date, HTTP_DATE, where);
  assert.ok(Math.abs(Date.parse(date) - Date.now()) < 5 * 60 * 1000, `Date header far from now: ${date}`);
  assert.equal(res.header('Content-Type'), contentType, where);
  assert.equal(res.header('Content-Length'), String(res.body.length), where);
  if (body !== undefined) assert.equal(res.body.toString('latin1'), body, where);
}

// Listens on 127.0.0.1:port from another process with SO_REUSEPORT set, the
// one way another program can let a second socket share its port.
// Resolves {close()} or null when the port is taken.
export async function holdPortShared(port) {
  const script = [
    'import socket, sys',
    's = socket.socket(socket.AF_INET, socket.SOCK_STREAM)',
    's.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)',
    's.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)',
    'try:',
    `    s.bind(("127.0.0.1", ${port}))`,
    '    s.listen(16)',
    'except OSError:',
    '    print("taken", flush=True); sys.exit(0)',
    'print("ready", flush=True)',
    'sys.stdin.read()',
  ].join('\n');
  const proc = spawn('python3', ['-c', script], { stdio: ['pipe', 'pipe', 'inherit'] });
  const word = await new Promise((resolve, reject) => {
    proc.stdout.once('data', (chunk) => resolve(chunk.toString().trim()));
    proc.once('error', reject);
    proc.once('exit', () => resolve('exited'));
  });
  const close = async () => {
    proc.stdin.end();
    proc.kill();
    await waitExit(proc, 5000);
  };
  if (word !== 'ready') {
    await close();
    return null;
  }
  return { close };
}

// The first port of 8090..8099 that is not held; a port where sockets of an
// earlier run are still closing may be passed over, as rebinding it at once
// is the program's choice.
export function assertFirstFree(bound, held, closing) {
  for (const port of panelPorts()) {
    if (port === bound) return;
    if (held.includes(port)) continue;
    assert.ok(closing.has(port), `bound ${bound}, but ${port} was free`);
  }
  assert.fail(`bound ${bound}, outside ${FIRST_PORT}..${LAST_PORT}, with free ports there`);
}

// Waits until the panel window exists; resolves the list of its window ids.
export function waitForPanelWindows(timeout = 20000) {
  return waitFor(
    'the panel window',
    async () => {
      const windows = await findPanelWindows();
      return windows.length > 0 && windows;
    },
    { timeout, interval: 100 },
  );
}

// Asks the X window `id` to close, as a window manager's close button does.
export function closeWindow(id) {
  return run('python3', [path.join(REPO_ROOT, 'tests/e2e/close_window.py'), String(id)]);
}
