// The live bot and the objective overlay as the panel runs them, with a fake
// `python` (the bot, which can serve a dashboard on 8080) and a fake `chrome`
// on the panel's PATH: start and stop, the bot's launch, the overlay opened by
// itself or by hand, the fallback window, the dashboard in the status, and
// the program's end.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, describe, it } from 'node:test';
import {
  NO_DISPLAY, closeServer, closeWindow, holdPortWithPage, run, sleep, waitExit, waitFor, waitForPanelWindows,
} from './harness.mjs';
import { processRuns } from './fakes.mjs';
import {
  answer,
  consoleLines,
  inOrder,
  post,
  status,
  statusText,
  stopAllPanels,
  waitForLine,
  waitForStatus,
  withPanel,
} from './supervision.mjs';


const SCRIPT = { 'quorvel.py': '# never read: the fake python runs instead\n' };
const START_OBJECTIF = '>> Demarrage du bot TikTok (mode objectif)...';
const STOP_NOTICE = '>> Arret demande...';
const ENDED = '<< Processus arrete.';
const LAUNCHED = answer(true, 'Tools lances');
const OVERLAY_URL = 'http://localhost:8080/objectif';
const OVERLAY_TITLE = 'OVERLAY OBJECTIF';
const EXIT_LIMIT_MS = 10000;

after(stopAllPanels);

// Options of withPanel: the fakes on PATH, quorvel.py in the work folder.
const withBot = (env = {}, fakes = { python: true }) => ({ fakes, files: SCRIPT, env });

async function startBot(panel, firstLine = 'bot running') {
  assert.equal(await post(panel, 'start_tools'), LAUNCHED);
  return waitForLine(panel, 'tools', firstLine);
}

// Waits until process pid has ended (a zombie counts as ended).
function waitEnded(what, pid, timeout = 5000) {
  return waitFor(what, () => !processRuns(pid), { timeout });
}

function browserArgs(workdir) {
  return [
    `--app=${OVERLAY_URL}`,
    '--window-size=1040,240',
    `--user-data-dir=${path.join(workdir, '.overlay_profile')}`,
    '--no-first-run',
    '--no-default-browser-check',
    '--hide-crash-restore-bubble',
    '--disable-sync',
    '--disable-search-engine-choice-screen',
  ];
}

// How many times NAME=... stands in a process's environment block.
function envCount(pid, name) {
  return fs
    .readFileSync(`/proc/${pid}/environ`, 'latin1')
    .split('\0')
    .filter((entry) => entry.startsWith(`${name}=`)).length;
}

// X windows titled exactly `title`.
async function windowsTitled(title) {
  try {
    const { stdout } = await run('xdotool', ['search', '--name', `^${title}$`]);
    return stdout.toString().split('\n').filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
}

describe('starting and stopping the bot', { skip: NO_DISPLAY }, () => {
  it('without quorvel.py: "quorvel.py introuvable", nothing logged or started', async () => {
    await withPanel({ fakes: { python: true } }, async (panel) => {
      assert.equal(await post(panel, 'start_tools'), answer(false, 'quorvel.py introuvable'));
      assert.deepEqual(await consoleLines(panel, 'tools'), []);
      assert.equal(await status(panel), statusText());
      await sleep(300);
      assert.equal(panel.fakes.pids('python').length, 0);
    });
  });

  it('without python or py: "Python introuvable", the start line and "!! Python introuvable."', async () => {
    await withPanel(withBot({}, {}), async (panel) => {
      assert.equal(await post(panel, 'start_tools'), answer(false, 'Python introuvable'));
      assert.deepEqual(await consoleLines(panel, 'tools'), [START_OBJECTIF, '!! Python introuvable.']);
      assert.equal(await status(panel), statusText());
    });
  });

  it('a second start while the bot runs: "Tools deja lances", nothing logged or started', async () => {
    await withPanel(withBot(), async (panel) => {
      await startBot(panel);
      const before = await consoleLines(panel, 'tools');
      assert.equal(await post(panel, 'start_tools'), answer(false, 'Tools deja lances'));
      await sleep(300);
      assert.deepEqual(await consoleLines(panel, 'tools'), before);
      assert.equal(panel.fakes.pids('python').length, 1);
    });
  });

  it('starts requested at once launch one bot', async () => {
    await withPanel(withBot(), async (panel) => {
      const answers = await Promise.all([1, 2, 3, 4].map(() => post(panel, 'start_tools')));
      const already = answer(false, 'Tools deja lances');
      assert.deepEqual(answers.sort(), [LAUNCHED, already, already, already].sort());
      await waitForLine(panel, 'tools', 'bot running');
      await sleep(500);
      assert.equal(panel.fakes.pids('python').length, 1);
    });
  });

  it('stop with no bot ever started: "Tools non lances", nothing logged', async () => {
    await withPanel(withBot(), async (panel) => {
      assert.equal(await post(panel, 'stop_tools'), answer(false, 'Tools non lances'));
      assert.deepEqual(await consoleLines(panel, 'tools'), []);
    });
  });

  it('a bot that exits at once: its lines, "<< Processus arrete.", off, then "Tools non lances"', async () => {
    await withPanel(withBot({ FAKE_BOT_EXIT: '1' }), async (panel) => {
      assert.equal(await post(panel, 'start_tools'), LAUNCHED);
      const lines = await waitForLine(panel, 'tools', ENDED);
      assert.deepEqual(lines, [START_OBJECTIF, 'bot starting, LIVE_MODE=objectif', 'bot failed', ENDED]);
      await waitForStatus(panel, statusText());
      assert.equal(await post(panel, 'stop_tools'), answer(false, 'Tools non lances'));
      assert.deepEqual(await consoleLines(panel, 'tools'), lines);
    });
  });

  it('stop: "Arret des tools...", SIGTERM to the bot, ">> Arret demande..." then "<< Processus arrete."', async () => {
    // The fake takes a moment to exit after SIGTERM: the panel writes its
    // notice right after sending the signal.
    await withPanel(withBot({ FAKE_BOT_STOP_AFTER: '0.3' }), async (panel) => {
      await startBot(panel);
      const [pid] = panel.fakes.pids('python');
      assert.equal(await post(panel, 'stop_tools'), answer(true, 'Arret des tools...'));
      const lines = await waitForLine(panel, 'tools', ENDED);
      assert.ok(inOrder(lines, [START_OBJECTIF, 'bot running', STOP_NOTICE, ENDED]), JSON.stringify(lines));
      assert.ok(inOrder(lines, ['bot stopping', ENDED]), JSON.stringify(lines));
      assert.equal(lines.at(-1), ENDED);
      assert.equal(panel.fakes.record('python', '.signals'), 'SIGTERM\n');
      await waitEnded('the bot to end', pid);
      await waitForStatus(panel, statusText());
    });
  });

  it('runs python -u quorvel.py in the work folder, with its three variables replacing inherited ones', async () => {
    const inherited = { LIVE_MODE: 'wrong', PYTHONIOENCODING: 'latin-1', PYTHONUNBUFFERED: '', FAKE_PASSED_ON: 'kept' };
    await withPanel(withBot(inherited), async (panel) => {
      await startBot(panel);
      const [pid] = panel.fakes.pids('python');
      assert.deepEqual(panel.fakes.args('python'), ['-u', 'quorvel.py']);
      assert.equal(panel.fakes.record('python', '.cwd'), panel.workdir);
      const env = panel.fakes.env('python');
      assert.equal(env.PYTHONUNBUFFERED, '1');
      assert.equal(env.PYTHONIOENCODING, 'utf-8');
      assert.equal(env.LIVE_MODE, 'objectif');
      assert.equal(env.FAKE_PASSED_ON, 'kept', 'the panel did not pass its own environment on');
      assert.equal(env.WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS, '--disable-gpu --disable-gpu-compositing');
      // Replaced, not added beside the inherited value.
      for (const name of ['PYTHONUNBUFFERED', 'PYTHONIOENCODING', 'LIVE_MODE']) {
        assert.equal(envCount(pid, name), 1, `${name} stands more than once in the bot's environment`);
      }
    });
  });
});

describe('the objective overlay', { skip: NO_DISPLAY }, () => {
  it('in mode objectif it opens by itself in the browser once the dashboard answers, and once only', async () => {
    // The dashboard comes up 3 s after the bot starts.
    const env = { FAKE_BOT_SERVE: '1', FAKE_BOT_SERVE_AFTER: '3' };
    await withPanel(withBot(env, { python: true, chrome: true }), async (panel) => {
      assert.equal(await post(panel, 'start_tools'), LAUNCHED);
      await sleep(1500);
      assert.equal(panel.fakes.record('chrome', '.args'), null, 'the overlay opened before the dashboard answered');

      await waitFor('the browser', () => panel.fakes.record('chrome', '.args') !== null, { timeout: 30000 });
      assert.ok((await consoleLines(panel, 'tools')).includes('dashboard on http://localhost:8080'));
      assert.deepEqual(panel.fakes.args('chrome'), browserArgs(panel.workdir));

      assert.equal(await post(panel, 'objective_window'), answer(true, 'Fenetre overlay deja ouverte'));
      await sleep(500);
      const [first] = panel.fakes.pids('chrome');
      assert.equal(panel.fakes.pids('chrome').length, 1);

      // The user closes the overlay: the next request starts the browser again.
      process.kill(first, 'SIGKILL');
      await waitEnded('the browser to end', first);
      assert.equal(await post(panel, 'objective_window'), answer(true, 'Fenetre overlay ouverte'));
      await waitFor('a second browser', () => panel.fakes.pids('chrome').length === 2);
      assert.deepEqual(panel.fakes.args('chrome'), browserArgs(panel.workdir));
      assert.equal(await post(panel, 'objective_window'), answer(true, 'Fenetre overlay deja ouverte'));
    });
  });

  it('in mode survie (after a refused server start) the bot gets LIVE_MODE survie and no overlay opens', async () => {
    await withPanel(withBot({ FAKE_BOT_SERVE: '1' }, { python: true, chrome: true }), async (panel) => {
      assert.equal(await post(panel, 'start_survie'), answer(false, 'server.jar introuvable'));
      assert.equal(await post(panel, 'start_tools'), LAUNCHED);
      await waitForStatus(panel, statusText({ tools: 'on', mode: 'survie', dashboard: true }));
      // In mode objectif the overlay would open about 0.6 s after this.
      await sleep(3000);
      assert.equal(panel.fakes.record('chrome', '.args'), null, 'an overlay opened in mode survie');
      assert.equal(panel.fakes.env('python').LIVE_MODE, 'survie');
      assert.equal((await consoleLines(panel, 'tools'))[0], '>> Demarrage du bot TikTok (mode survie)...');
    });
  });

  it('with no browser anywhere: the fallback window, 1040x240 and fixed, found again while open', async () => {
    await withPanel({ fakes: {} }, async (panel) => {
      await waitForPanelWindows();
      assert.equal(await post(panel, 'objective_window'), answer(true, 'Fenetre objectif ouverte'));
      const [id] = await waitFor('the fallback window', async () => {
        const ids = await windowsTitled(OVERLAY_TITLE);
        return ids.length > 0 && ids;
      });
      const geometry = (await run('xdotool', ['getwindowgeometry', id])).stdout.toString();
      assert.match(geometry, /Geometry: 1040x240\n/, geometry);
      // Not resizable: its smallest and largest sizes are its size.
      const hints = (await run('xprop', ['-id', id, 'WM_NORMAL_HINTS'])).stdout.toString();
      assert.match(hints, /minimum size: 1040 by 240/, hints);
      assert.match(hints, /maximum size: 1040 by 240/, hints);

      assert.equal(await post(panel, 'objective_window'), answer(true, 'Fenetre objectif deja ouverte'));
      await sleep(500);
      assert.deepEqual(await windowsTitled(OVERLAY_TITLE), [id]);
    });
  });

  it('the program outlives the closed panel window while the fallback window is open, and ends with it', async () => {
    await withPanel({ fakes: {} }, async (panel) => {
      const [panelWindow] = await waitForPanelWindows();
      assert.equal(await post(panel, 'objective_window'), answer(true, 'Fenetre objectif ouverte'));
      const [overlay] = await waitFor('the fallback window', async () => {
        const ids = await windowsTitled(OVERLAY_TITLE);
        return ids.length > 0 && ids;
      });

      // Closed as a window manager's close button does.
      await closeWindow(panelWindow);
      await waitFor('the panel window to go', async () => !(await windowsTitled('Talvik Live - Panel')).length);
      await sleep(1500);
      assert.equal(panel.exited(), false, 'the program ended with the fallback window still open');
      assert.equal(await status(panel), statusText());

      await closeWindow(overlay);
      const end = await waitExit(panel.proc, EXIT_LIMIT_MS);
      assert.deepEqual(end, { code: 0, signal: null }, `stderr: ${panel.stderr.text()}`);
    });
  });
});

describe('the dashboard in the status', { skip: NO_DISPLAY }, () => {
  // Each case: what the fake bot does on port 8080, the line it prints once it
  // does it, and the dashboard flag. "stall" takes connections into a full
  // queue, so only the probe's own time limit can end the probe.
  const cases = [
    { serve: '1', ready: 'dashboard on http://localhost:8080', dashboard: true },
    { serve: undefined, ready: 'bot running', dashboard: false },
    { serve: 'stall', ready: 'dashboard stalled', dashboard: false },
  ];
  for (const { serve, ready, dashboard } of cases) {
    const what = serve === undefined ? 'serves nothing' : `serves "${serve}"`;
    it(`a bot that ${what}: dashboard ${dashboard}`, async () => {
      // The fake browser takes the overlay that opens by itself.
      await withPanel(withBot({ FAKE_BOT_SERVE: serve }, { python: true, chrome: true }), async (panel) => {
        await startBot(panel, ready);
        const expected = statusText({ tools: 'on', dashboard });
        if (dashboard) await waitForStatus(panel, expected);
        for (let i = 0; i < 3; i += 1) {
          const asked = Date.now();
          assert.equal(await status(panel), expected);
          const took = Date.now() - asked;
          assert.ok(took < 1000, `the status took ${took} ms`);
        }
      });
    });
  }
});

describe('closing the panel', { skip: NO_DISPLAY }, () => {
  it('stops the bot: it gets SIGTERM and ends', async () => {
    await withPanel(withBot(), async (panel) => {
      await waitForPanelWindows();
      await startBot(panel);
      const [pid] = panel.fakes.pids('python');
      process.kill(panel.pid, 'SIGTERM');
      const end = await waitExit(panel.proc, EXIT_LIMIT_MS);
      assert.deepEqual(end, { code: 0, signal: null }, `stderr: ${panel.stderr.text()}`);
      await waitEnded('the bot to end', pid);
      assert.equal(panel.fakes.record('python', '.signals'), 'SIGTERM\n');
    });
  });
});

describe('a bot that runs outside the panel', { skip: NO_DISPLAY }, () => {
  it('starts no second bot while a dashboard answers that no bot of this panel serves', async () => {
    await withPanel(withBot(), async (panel) => {
      const dashboard = await holdPortWithPage(8080, '<p>a bot left running</p>');
      assert.ok(dashboard, 'port 8080 is taken on this machine');
      try {
        assert.equal(await post(panel, 'start_tools'), answer(false, 'Tools deja lances hors du panneau'));
        assert.deepEqual(await consoleLines(panel, 'tools'), [], 'a refusal writes no console line');
        assert.deepEqual(panel.fakes.pids('python'), [], 'no bot was started');
      } finally {
        await closeServer(dashboard);
      }
      assert.equal(await post(panel, 'start_tools'), LAUNCHED);
    });
  });
});
