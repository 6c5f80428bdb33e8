// The game server as the panel runs it, with a fake `java` on the panel's
// PATH: starting in either mode, the console and the readiness line, commands,
// stop and kill, world deletion, the survival folder, and the program's end
// while a server runs.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { after, describe, it } from 'node:test';
import {
  NO_DISPLAY,
  closeServer,
  closeWindow,
  holdPort,
  sleep,
  waitExit,
  waitFor,
  waitForPanelWindows,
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


const JVM_FLAGS = [
  '-Xms16G',
  '-Xmx16G',
  '-XX:+UseG1GC',
  '-XX:+ParallelRefProcEnabled',
  '-XX:MaxGCPauseMillis=200',
  '-XX:+UnlockExperimentalVMOptions',
  '-XX:+DisableExplicitGC',
  '-XX:+AlwaysPreTouch',
  '-XX:G1NewSizePercent=30',
  '-XX:G1MaxNewSizePercent=40',
  '-XX:G1HeapRegionSize=8M',
  '-XX:G1ReservePercent=20',
  '-XX:G1HeapWastePercent=5',
  '-XX:G1MixedGCCountTarget=4',
  '-XX:InitiatingHeapOccupancyPercent=15',
  '-XX:G1MixedGCLiveThresholdPercent=90',
  '-XX:G1RSetUpdatingPauseTimePercent=5',
  '-XX:SurvivorRatio=32',
  '-XX:+PerfDisableSharedMem',
  '-XX:MaxTenuringThreshold=1',
];

const OBJECTIF_START = '>> Demarrage du serveur OBJECTIF (monde world)...';
const SURVIE_START = '>> Demarrage du serveur SURVIE (monde survie/world)...';
const FAKE_FIRST_LINES = ['Starting fake game server', 'Loading properties', 'Preparing level "world"'];
const READY_LINE = 'Done (1.234s)! For help, type "help"';
const STOP_NOTICE = '>> Arret demande...';
const ENDED = '<< Processus arrete.';
const STARTED = answer(true, 'Serveur en demarrage');
const ALREADY = answer(false, 'Serveur deja lance');
const OUTSIDE = answer(false, 'Serveur deja lance hors du panneau');

const JAR = { 'server.jar': 'not a real jar: the fake java never reads it' };
// The exit after the window closes is expected at once; the limit only keeps a
// hung program from hanging the suite.
const EXIT_LIMIT_MS = 10000;

// Options of withPanel for a panel with the fake java on its PATH.
const withJava = (env = {}, files = JAR) => ({ fakes: { java: true }, files, env });

after(stopAllPanels);

// Starts the objective server and waits until the fake has printed its first
// lines, so it reads its standard input from then on.
async function startObjectif(panel) {
  assert.equal(await post(panel, 'start_objectif'), STARTED);
  await waitForLine(panel, 'server', FAKE_FIRST_LINES.at(-1));
}

// The arguments java gets: the flags, the jar of the work folder, nogui.
const javaArgs = (workdir) => [...JVM_FLAGS, '-jar', path.join(workdir, 'server.jar'), 'nogui'];

function stdinLines(panel) {
  return panel.fakes.record('java', '.stdin');
}

describe('starting the game server', { skip: NO_DISPLAY }, () => {
  it('objective start: "Serveur en demarrage", starting with its console, then on at the readiness line', async () => {
    // The readiness line comes 3 s after start, so "starting" can be seen first.
    await withPanel(withJava({ FAKE_JAVA_READY: '1', FAKE_JAVA_READY_AFTER: '3' }), async (panel) => {
      assert.equal(await post(panel, 'start_objectif'), STARTED);
      assert.equal(await status(panel), statusText({ server: 'starting' }));
      const early = await waitForLine(panel, 'server', FAKE_FIRST_LINES.at(-1));
      assert.deepEqual(early, [OBJECTIF_START, ...FAKE_FIRST_LINES]);

      await waitForStatus(panel, statusText({ server: 'on' }));
      assert.deepEqual(await consoleLines(panel, 'server'), [OBJECTIF_START, ...FAKE_FIRST_LINES, READY_LINE]);
    });
  });

  it('runs java with the JVM flags, -jar, the full path of the jar and nogui, in the work folder', async () => {
    await withPanel(withJava({ FAKE_PASSED_ON: 'kept' }), async (panel) => {
      await startObjectif(panel);
      assert.deepEqual(panel.fakes.args('java'), javaArgs(panel.workdir));
      assert.equal(panel.fakes.record('java', '.cwd'), panel.workdir);
      const env = panel.fakes.env('java');
      assert.equal(env.WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS, '--disable-gpu --disable-gpu-compositing');
      assert.equal(env.FAKE_PASSED_ON, 'kept', 'the panel did not pass its own environment on');
    });
  });

  // Without server.jar every start is refused before anything happens; the
  // mode is recorded all the same.
  const noJarCases = [
    { action: 'start_objectif', mode: 'objectif' },
    { action: 'start_survie', mode: 'survie' },
    { action: 'start_server', mode: 'objectif' },
  ];
  for (const { action, mode } of noJarCases) {
    it(`${action} without server.jar: "server.jar introuvable", nothing logged or launched`, async () => {
      await withPanel(withJava({}, {}), async (panel) => {
        assert.equal(await post(panel, action), answer(false, 'server.jar introuvable'));
        assert.equal(await status(panel), statusText({ mode }));
        assert.deepEqual(await consoleLines(panel, 'server'), []);
        assert.equal(panel.fakes.pids('java').length, 0, 'java was started');
        assert.equal(fs.existsSync(path.join(panel.workdir, 'survie')), false, 'the survival folder was prepared');
      });
    });
  }

  it('without java: "Java introuvable", the start line, "!! Java introuvable. Installe Java.", off', async () => {
    // The panel's PATH holds no java at all (this machine may have a real one).
    await withPanel({ fakes: {}, files: JAR }, async (panel) => {
      assert.equal(await post(panel, 'start_objectif'), answer(false, 'Java introuvable'));
      assert.deepEqual(await consoleLines(panel, 'server'), [OBJECTIF_START, '!! Java introuvable. Installe Java.']);
      assert.equal(await status(panel), statusText());
    });
  });

  it('a readiness line printed twice: on, with both lines in the console', async () => {
    // That the ready sound starts once only is checked by the unit tests: no
    // sound plays outside Windows.
    await withPanel(withJava({ FAKE_JAVA_READY: '2' }), async (panel) => {
      assert.equal(await post(panel, 'start_objectif'), STARTED);
      await waitForStatus(panel, statusText({ server: 'on' }));
      await waitFor('both readiness lines', async () => {
        return (await consoleLines(panel, 'server')).filter((line) => line === READY_LINE).length === 2;
      });
      const lines = await consoleLines(panel, 'server');
      assert.deepEqual(lines, [OBJECTIF_START, ...FAKE_FIRST_LINES, READY_LINE, READY_LINE]);
      assert.equal(await status(panel), statusText({ server: 'on' }));
    });
  });

  it('starts requested at once launch one server', async () => {
    await withPanel(withJava(), async (panel) => {
      const answers = await Promise.all([1, 2, 3, 4].map(() => post(panel, 'start_objectif')));
      assert.deepEqual(answers.sort(), [ALREADY, ALREADY, ALREADY, STARTED].sort());
      await waitForLine(panel, 'server', FAKE_FIRST_LINES.at(-1));
      await sleep(500);
      assert.equal(panel.fakes.pids('java').length, 1);
      assert.equal((await consoleLines(panel, 'server')).filter((line) => line === OBJECTIF_START).length, 1);
    });
  });

  it('start_survie while an objective server runs: "Serveur deja lance", and the mode becomes survie', async () => {
    await withPanel(withJava(), async (panel) => {
      await startObjectif(panel);
      const before = await consoleLines(panel, 'server');
      assert.equal(await post(panel, 'start_survie'), ALREADY);
      assert.equal(await status(panel), statusText({ server: 'starting', mode: 'survie' }));
      assert.deepEqual(await consoleLines(panel, 'server'), before, 'a refused start logged a line');
      assert.equal(panel.fakes.pids('java').length, 1);
      assert.equal(fs.existsSync(path.join(panel.workdir, 'survie')), false, 'the survival folder was prepared');
    });
  });

  it('a survival start derives survie/server.properties from the work folder\'s and runs java in survie', async () => {
    // One comment, a replaced "motd" whose value holds "=", a kept line, a
    // replaced "level-name", written with CR LF; "gamemode" is appended.
    const base = '#Minecraft server properties\r\nmotd=Salut=tous\r\npvp=true\r\nlevel-name=objectif\r\n';
    const files = { ...JAR, 'server.properties': base };
    await withPanel(withJava({}, files), async (panel) => {
      assert.equal(await post(panel, 'start_survie'), STARTED);
      const lines = await waitForLine(panel, 'server', FAKE_FIRST_LINES.at(-1));
      assert.equal(lines[0], SURVIE_START);
      assert.equal(await status(panel), statusText({ server: 'starting', mode: 'survie' }));

      assert.equal(
        fs.readFileSync(path.join(panel.workdir, 'survie', 'server.properties'), 'utf8'),
        '#Minecraft server properties\nmotd=SURVIE TALVIK - TIKTOK vers MINECRAFT\npvp=true\nlevel-name=world\n' +
          'gamemode=survival\n',
      );
      assert.equal(fs.readFileSync(path.join(panel.workdir, 'server.properties'), 'utf8'), base);
      assert.equal(panel.fakes.record('java', '.cwd'), path.join(panel.workdir, 'survie'));
      // The same jar, in the work folder, in both modes.
      assert.deepEqual(panel.fakes.args('java'), javaArgs(panel.workdir));
    });
  });
});

describe('commands to the game server', { skip: NO_DISPLAY }, () => {
  it('a command with blanks around it is sent and logged without them', async () => {
    await withPanel(withJava(), async (panel) => {
      await startObjectif(panel);
      assert.equal(await post(panel, 'send_server', { cmd: '  say hi  ' }), answer(true));
      await waitForLine(panel, 'server', '> say hi');
      await waitFor('the fake to read the command', () => stdinLines(panel) === 'say hi\n');
      await waitForLine(panel, 'server', 'echo:say hi');
    });
  });

  it('a command of blanks only: ok false without msg, nothing sent or logged', async () => {
    await withPanel(withJava(), async (panel) => {
      await startObjectif(panel);
      const before = await consoleLines(panel, 'server');
      assert.equal(await post(panel, 'send_server', { cmd: ' \t  ' }), answer(false));
      await sleep(500);
      assert.deepEqual(await consoleLines(panel, 'server'), before);
      assert.equal(stdinLines(panel), null, 'the fake received something');
    });
  });

  it('with no server running: "Serveur non lance", blanks or not', async () => {
    await withPanel(withJava(), async (panel) => {
      for (const cmd of ['say hi', '   ']) {
        const got = await post(panel, 'send_server', { cmd });
        assert.equal(got, answer(false, 'Serveur non lance'), `cmd ${JSON.stringify(cmd)}`);
      }
      assert.deepEqual(await consoleLines(panel, 'server'), []);
    });
  });
});

describe('stopping the game server', { skip: NO_DISPLAY }, () => {
  it('stop: "Arret du serveur...", the notice, "stop" sent, then "<< Processus arrete." and off', async () => {
    // The fake takes a moment to exit after "stop", as a real server saves its
    // world first: the panel writes its notice right after sending the command.
    await withPanel(withJava({ FAKE_JAVA_READY: '1', FAKE_JAVA_STOP_AFTER: '0.5' }), async (panel) => {
      await startObjectif(panel);
      await waitForStatus(panel, statusText({ server: 'on' }));
      assert.equal(await post(panel, 'stop_server'), answer(true, 'Arret du serveur...'));
      const lines = await waitForLine(panel, 'server', ENDED);
      assert.equal(stdinLines(panel), 'stop\n');
      // The fake's echo of "stop" may come before or after the notice.
      assert.ok(inOrder(lines, [READY_LINE, STOP_NOTICE, ENDED]), JSON.stringify(lines));
      assert.ok(inOrder(lines, ['echo:stop', ENDED]), JSON.stringify(lines));
      assert.equal(lines.at(-1), ENDED);
      assert.equal(lines.filter((line) => line === STOP_NOTICE).length, 1);
      await waitForStatus(panel, statusText());
      assert.equal(processRuns(panel.fakes.pids('java')[0]), false);
    });
  });

  it('with no server running: "Serveur non lance", nothing logged', async () => {
    await withPanel(withJava(), async (panel) => {
      assert.equal(await post(panel, 'stop_server'), answer(false, 'Serveur non lance'));
      assert.deepEqual(await consoleLines(panel, 'server'), []);
    });
  });

  it('a server that ignores "stop" is killed about 25 s after the request', { timeout: 90000 }, async () => {
    await withPanel(withJava({ FAKE_JAVA_IGNORE_STOP: '1' }), async (panel) => {
      await startObjectif(panel);
      const [pid] = panel.fakes.pids('java');
      const asked = Date.now();
      assert.equal(await post(panel, 'stop_server'), answer(true, 'Arret du serveur...'));
      await waitForLine(panel, 'server', 'echo:stop');
      const lines = await waitForLine(panel, 'server', ENDED, 60000);
      const elapsed = Date.now() - asked;
      assert.ok(elapsed >= 24000 && elapsed <= 32000, `the server ended ${elapsed} ms after the stop request`);
      assert.ok(inOrder(lines, [STOP_NOTICE, ENDED]), JSON.stringify(lines));
      assert.equal(lines.at(-1), ENDED);
      assert.equal(processRuns(pid), false);
      await waitForStatus(panel, statusText());
    });
  });
});

describe('deleting the world', { skip: NO_DISPLAY }, () => {
  // Each case: the mode, the world folders present (each with a file in it),
  // the names the deletion reports, and the folders that must stay.
  const cases = [
    {
      mode: 'objectif',
      present: ['world', 'world_nether', 'survie/world'],
      deleted: 'world, world_nether',
      kept: ['survie/world'],
    },
    {
      mode: 'survie',
      present: ['world', 'world_the_end', 'survie/world', 'survie/world_the_end'],
      deleted: 'world, world_the_end',
      kept: ['world', 'world_the_end'],
    },
    { mode: 'objectif', present: ['survie/world_nether'], deleted: 'rien', kept: ['survie/world_nether'] },
  ];
  for (const { mode, present, deleted, kept } of cases) {
    it(`mode ${mode} with ${present.join(', ')}: "Monde ${mode} supprime (${deleted})"`, async () => {
      const files = Object.fromEntries(present.map((dir) => [`${dir}/level.dat`, 'level']));
      // No server.jar: start_survie is refused, but records the mode.
      await withPanel(withJava({}, files), async (panel) => {
        if (mode === 'survie') assert.equal(await post(panel, 'start_survie'), answer(false, 'server.jar introuvable'));
        assert.equal(await post(panel, 'delete_world'), answer(true, `Monde ${mode} supprime (${deleted})`));
        assert.deepEqual(await consoleLines(panel, 'server'), [`>> Monde ${mode} supprime : ${deleted}`]);
        for (const dir of present) {
          assert.equal(fs.existsSync(path.join(panel.workdir, dir)), kept.includes(dir), dir);
        }
      });
    });
  }

  it('while the server runs: "Arrete le serveur d\'abord !", nothing deleted or logged', async () => {
    const files = { ...JAR, 'world/level.dat': 'level', 'world_nether/level.dat': 'level' };
    await withPanel(withJava({}, files), async (panel) => {
      await startObjectif(panel);
      const before = await consoleLines(panel, 'server');
      assert.equal(await post(panel, 'delete_world'), answer(false, "Arrete le serveur d'abord !"));
      assert.deepEqual(await consoleLines(panel, 'server'), before);
      assert.ok(fs.existsSync(path.join(panel.workdir, 'world/level.dat')));
      assert.ok(fs.existsSync(path.join(panel.workdir, 'world_nether/level.dat')));
    });
  });
});

describe('closing the panel while the server runs', { skip: NO_DISPLAY }, () => {
  it('sends "stop", exits 0 at once, and leaves the panel\'s port free while the server still runs', async () => {
    await withPanel(withJava({ FAKE_JAVA_IGNORE_STOP: '1' }), async (panel) => {
      await waitForPanelWindows();
      await startObjectif(panel);
      const [pid] = panel.fakes.pids('java');
      process.kill(panel.pid, 'SIGTERM');
      const end = await waitExit(panel.proc, EXIT_LIMIT_MS);
      assert.deepEqual(end, { code: 0, signal: null }, `stderr: ${panel.stderr.text()}`);
      // The command was in the pipe before the panel ended; the fake may read
      // it a moment later.
      await waitFor('"stop" at the fake', () => stdinLines(panel) === 'stop\n', { timeout: 5000 });
      assert.equal(processRuns(pid), true, 'the fake server ended; the check of the port proves nothing');
      const holder = await holdPort(panel.port);
      assert.ok(holder, `port ${panel.port} is still taken after the panel ended`);
      await closeServer(holder);
    });
  });

  it('closing the panel window logs ">> Arret demande..." and sends "stop" before the window goes', async () => {
    // The fallback overlay window (no browser on PATH) keeps the program, and
    // so its console, alive after the panel window has closed.
    await withPanel(withJava({ FAKE_JAVA_IGNORE_STOP: '1' }), async (panel) => {
      const [panelWindow] = await waitForPanelWindows();
      assert.equal(await post(panel, 'objective_window'), answer(true, 'Fenetre objectif ouverte'));
      await startObjectif(panel);
      await closeWindow(panelWindow);
      const lines = await waitForLine(panel, 'server', STOP_NOTICE);
      assert.equal(lines.filter((line) => line === STOP_NOTICE).length, 1);
      await waitFor('"stop" at the fake', () => stdinLines(panel) === 'stop\n', { timeout: 5000 });
      assert.equal(panel.exited(), false);
    });
  });
});

describe('a server that runs outside the panel', { skip: NO_DISPLAY }, () => {
  it('starts no second server on a world whose lock another process holds, nor on a taken server port', async () => {
    const files = { ...JAR, 'server.properties': 'motd=x\nserver-port=25571\n' };
    await withPanel(withJava({}, files), async (panel) => {
      // A server an earlier panel left running holds its world's lock as java does.
      const lock = path.join(panel.workdir, 'world', 'session.lock');
      fs.mkdirSync(path.dirname(lock), { recursive: true });
      const locker = spawn('python3', ['-c', [
        'import fcntl, sys, time',
        'f = open(sys.argv[1], "w")',
        'fcntl.lockf(f, fcntl.LOCK_EX)',
        'print("locked", flush=True)',
        'time.sleep(120)',
      ].join('\n'), lock], { stdio: ['ignore', 'pipe', 'ignore'] });
      try {
        await new Promise((resolve) => locker.stdout.once('data', resolve));
        assert.equal(await post(panel, 'start_objectif'), OUTSIDE);
      } finally {
        locker.kill('SIGKILL');
        await waitExit(locker, 5000);
      }
      // Or it holds its port.
      const holder = await holdPort(25571);
      assert.ok(holder, 'port 25571 is taken on this machine');
      try {
        assert.equal(await post(panel, 'start_objectif'), OUTSIDE);
      } finally {
        await closeServer(holder);
      }
      assert.deepEqual(await consoleLines(panel, 'server'), [], 'a refusal writes no console line');
      assert.deepEqual(panel.fakes.pids('java'), [], 'no server was started');
      assert.equal(await status(panel), statusText());
      // The lock file left behind by a server that ended is no sign of one.
      await startObjectif(panel);
    });
  });
});
