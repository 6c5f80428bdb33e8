// Helpers of the tests that drive the panel's child processes: a panel whose
// PATH holds only the fakes, its actions, its status and its console texts.
import fs from 'node:fs';
import path from 'node:path';
import { makeTempDir, request, sleep, startPanel, waitFor } from './harness.mjs';
import { fakePids, fakesOnlyPath, installFakes, killFakes, readRecord } from './fakes.mjs';

// The exact JSON text of an action's answer; msg undefined leaves it out.
export function answer(ok, msg) {
  return msg === undefined ? `{"ok": ${ok}}` : `{"ok": ${ok}, "msg": ${JSON.stringify(msg)}}`;
}

// The exact JSON text of a status.
export function statusText({ server = 'off', tools = 'off', mode = 'objectif', dashboard = false } = {}) {
  return `{"server": "${server}", "tools": "${tools}", "mode": "${mode}", "dashboard": ${dashboard}}`;
}

const panels = new Set();

// Starts a panel in a fresh work folder holding `files`, with PATH set to the
// chosen fakes only (see fakes.mjs) and FAKE_RECORD_DIR set. `env` adds to or
// overrides the panel's environment. panel.fakes reads what the fakes
// recorded; panel.stop() also kills every fake it started. `workdir` is
// startPanel's.
export async function startPanelWithFakes({ fakes = {}, env = {}, files = {}, workdir } = {}) {
  const root = makeTempDir('fakes');
  const binDir = path.join(root, 'bin');
  const recordDir = path.join(root, 'records');
  fs.mkdirSync(recordDir);
  installFakes(binDir, fakes);
  let panel;
  try {
    panel = await startPanel({
      files,
      workdir,
      env: { PATH: fakesOnlyPath(binDir), FAKE_RECORD_DIR: recordDir, ...env },
    });
  } catch (err) {
    fs.rmSync(root, { recursive: true, force: true });
    throw err;
  }
  const stopPanel = panel.stop;
  panel.workdir = fs.realpathSync(panel.dir);
  panel.fakes = {
    binDir,
    recordDir,
    record: (name, suffix) => readRecord(recordDir, name, suffix),
    args: (name) => linesOf(readRecord(recordDir, name, '.args')),
    env: (name) => JSON.parse(readRecord(recordDir, name, '.env')),
    pids: (name) => fakePids(recordDir, name),
  };
  panel.stop = async () => {
    panels.delete(panel);
    try {
      await stopPanel();
    } finally {
      killFakes(recordDir);
      fs.rmSync(root, { recursive: true, force: true });
    }
  };
  panels.add(panel);
  return panel;
}

// Stops every panel that a test left running (for an `after` hook).
export async function stopAllPanels() {
  await Promise.all([...panels].map((panel) => panel.stop()));
}

// Runs body(panel) with a fresh panel, and stops it whatever happens.
export async function withPanel(options, body) {
  const panel = await startPanelWithFakes(options);
  try {
    return await body(panel);
  } finally {
    await panel.stop();
  }
}

function linesOf(text) {
  if (text === null) return null;
  return text.split('\n').slice(0, -1);
}

// One request to the panel; a failure says whether the panel still runs.
async function ask(panel, spec, what) {
  try {
    return await request(panel.port, spec);
  } catch (err) {
    await sleep(200);
    const { exitCode, signalCode } = panel.proc;
    const state = panel.exited() ? `the panel ended (code ${exitCode}, signal ${signalCode})` : 'the panel runs';
    err.message += ` for ${what}; ${state}\nstderr: ${panel.stderr.text().slice(-2000)}`;
    throw err;
  }
}

// POSTs an action; resolves the answer's body as text.
export async function post(panel, action, body) {
  const spec = {
    method: 'POST',
    target: `/api/${action}`,
    body: body === undefined ? undefined : JSON.stringify(body),
  };
  return (await ask(panel, spec, `POST ${spec.target}`)).body.toString('utf8');
}

export async function getText(panel, target) {
  return (await ask(panel, { target }, `GET ${target}`)).body.toString('utf8');
}

export async function status(panel) {
  return getText(panel, '/api/status');
}

// The lines of a console ("server" or "tools"); an empty console has none.
export async function consoleLines(panel, which) {
  const text = await getText(panel, `/api/${which}_console`);
  return text === '' ? [] : text.split('\n');
}

// Waits until the console holds `line`; resolves all its lines.
export async function waitForLine(panel, which, line, timeout = 15000) {
  let lines = [];
  try {
    return await waitFor(
      `"${line}" in the ${which} console`,
      async () => {
        lines = await consoleLines(panel, which);
        return lines.includes(line) && lines;
      },
      { timeout, interval: 100 },
    );
  } catch (err) {
    err.message += `\n${which} console: ${JSON.stringify(lines, null, 1)}`;
    throw err;
  }
}

// Waits until the status reads `expected` (exact text); resolves it.
export async function waitForStatus(panel, expected, timeout = 15000) {
  let last;
  try {
    return await waitFor(
      `status ${expected}`,
      async () => {
        last = await status(panel);
        return last === expected && last;
      },
      { timeout, interval: 100 },
    );
  } catch (err) {
    err.message += `\nlast status: ${last}`;
    throw err;
  }
}

// Asserts that `wanted` lines appear in `lines` in this order (other lines
// may stand between them).
export function inOrder(lines, wanted) {
  let from = 0;
  for (const line of wanted) {
    const at = lines.indexOf(line, from);
    if (at < 0) return false;
    from = at + 1;
  }
  return true;
}
