// What the panel does around the game server's files, with the fake `java`
// of fakes.mjs: the EULA (copied into survie/, told when the server wants it
// agreed to, accepted), deleted worlds kept aside and restored, and the free
// space of the panel's volume.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, describe, it } from 'node:test';
import { NO_DISPLAY, makeTempDir, sleep, waitFor } from './harness.mjs';
import {
  answer,
  consoleLines,
  getText,
  inOrder,
  post,
  status,
  statusText,
  stopAllPanels,
  waitForLine,
  waitForStatus,
  withPanel,
} from './supervision.mjs';

const OBJECTIF_START = '>> Demarrage du serveur OBJECTIF (monde world)...';
const SURVIE_START = '>> Demarrage du serveur SURVIE (monde survie/world)...';
const ENDED = '<< Processus arrete.';
const STARTED = answer(true, 'Serveur en demarrage');
const NO_JAR = answer(false, 'server.jar introuvable');
const STOP_FIRST = answer(false, "Arrete le serveur d'abord !");
const NOT_KEPT = answer(false, 'Monde garde introuvable');
const EULA_ADDRESS = 'https://aka.ms/MinecraftEULA';
const EULA_COMMENTS =
  '#By changing the setting below to TRUE you are indicating your agreement to our EULA (https://aka.ms/MinecraftEULA).\n' +
  '#Thu Dec 17 21:04:33 CET 2026\n';
const COPIED = '>> eula.txt du dossier principal copie dans survie/';
const KEPT = 'mondes_supprimes';
const SET_NAME = /^(objectif|survie)-(\d{4}-\d{2}-\d{2})_(\d{2})-(\d{2})-(\d{2})$/;

const JAR = { 'server.jar': 'not a real jar: the fake java never reads it' };
const withJava = (env = {}, files = JAR) => ({ fakes: { java: true }, files, env });

after(stopAllPanels);

async function supervision(panel) {
  return JSON.parse(await getText(panel, '/api/supervision'));
}

const inWork = (panel, ...parts) => path.join(panel.workdir, ...parts);
const readIn = (panel, ...parts) => fs.readFileSync(inWork(panel, ...parts), 'utf8');

// The names of the kept sets on disk, sorted.
function setsOnDisk(panel) {
  try {
    return fs.readdirSync(inWork(panel, KEPT)).sort();
  } catch {
    return [];
  }
}

// The one set that is on disk now and was not in `before`.
function newSet(panel, before) {
  const added = setsOnDisk(panel).filter((name) => !before.includes(name));
  assert.equal(added.length, 1, `new sets: ${JSON.stringify(added)}`);
  return added[0];
}

// "survie-2026-12-17_21-04-33" -> "2026-12-17 21:04:33".
function setTime(name) {
  const [, , day, h, m, s] = SET_NAME.exec(name);
  return `${day} ${h}:${m}:${s}`;
}

function assertNamedNow(name, mode) {
  const match = SET_NAME.exec(name);
  assert.ok(match, `set name ${name}`);
  assert.equal(match[1], mode);
  const made = new Date(setTime(name).replace(' ', 'T')); // local time, as the name's
  assert.ok(Math.abs(made - Date.now()) < 60000, `set ${name} is not named after the local time now`);
}

// Sets up a mode without server.jar: the refused start records the mode.
async function takeMode(panel, mode) {
  assert.equal(await post(panel, mode === 'survie' ? 'start_survie' : 'start_objectif'), NO_JAR);
}

function makeLink(target, link) {
  fs.mkdirSync(path.dirname(link), { recursive: true });
  fs.symlinkSync(target, link);
}

// A folder outside the work folder with one file, for links to point at.
function precious() {
  const dir = makeTempDir('precious');
  fs.writeFileSync(path.join(dir, 'level.dat'), 'precious');
  return dir;
}

describe('the EULA', { skip: NO_DISPLAY }, () => {
  it('a survival start copies the main eula.txt into survie/ unchanged, and the server comes up', async () => {
    const agreed = '#mine\r\neula=true\r\n';
    await withPanel(withJava({ FAKE_JAVA_EULA: '1', FAKE_JAVA_READY: '1' }, { ...JAR, 'eula.txt': agreed }), async (panel) => {
      assert.equal(await post(panel, 'start_survie'), STARTED);
      await waitForStatus(panel, statusText({ server: 'on', mode: 'survie' }));
      const lines = await consoleLines(panel, 'server');
      assert.deepEqual(lines.slice(0, 2), [COPIED, SURVIE_START]);
      assert.equal(readIn(panel, 'survie', 'eula.txt'), agreed);
      assert.equal(readIn(panel, 'eula.txt'), agreed);
      assert.equal((await supervision(panel)).eula, null);
    });
  });

  // Each case: the start, the eula.txt files before it (in the objective
  // case the fake server writes its own), and the file the notice names.
  const cases = [
    { mode: 'objectif', action: 'start_objectif', startLine: OBJECTIF_START, files: {}, file: 'eula.txt' },
    {
      mode: 'survie',
      action: 'start_survie',
      startLine: SURVIE_START,
      files: { 'eula.txt': `${EULA_COMMENTS}eula=true\n`, 'survie/eula.txt': `${EULA_COMMENTS}eula=false\n` },
      file: 'survie/eula.txt',
    },
  ];
  for (const { mode, action, startLine, files, file } of cases) {
    it(`mode ${mode}: the server that wants the EULA agreed to is told of, and accept_eula agrees and starts it`,
      { timeout: 40000 }, async () => {
        await withPanel(withJava({ FAKE_JAVA_EULA: '1', FAKE_JAVA_READY: '1' }, { ...JAR, ...files }), async (panel) => {
          assert.equal(await post(panel, action), STARTED);
          await waitForLine(panel, 'server', ENDED);
          const notice = `"eula": {"mode": "${mode}", "file": "${file}", "address": "${EULA_ADDRESS}"}`;
          let text;
          await waitFor('the EULA notice', async () => (text = await getText(panel, '/api/supervision')).includes(notice),
            { timeout: 5000 }).catch(() => assert.fail(`no ${notice} in ${text}`));
          assert.equal(await status(panel), statusText({ mode }));
          const before = readIn(panel, file);
          if (files[file] !== undefined) assert.equal(before, files[file], 'an existing eula.txt was written over');
          assert.ok(!(await consoleLines(panel, 'server')).includes(COPIED));

          assert.equal(await post(panel, 'accept_eula'), STARTED);
          await waitForStatus(panel, statusText({ server: 'on', mode }));
          const lines = await consoleLines(panel, 'server');
          assert.ok(inOrder(lines, [startLine, ENDED, `>> EULA acceptee (${file})`, startLine]), JSON.stringify(lines, null, 1));
          assert.equal(readIn(panel, file), before.replace('eula=false', 'eula=true'));
          assert.equal(panel.fakes.pids('java').length, 2);
          assert.equal((await supervision(panel)).eula, null);
        });
      });
  }

  it('accept_eula with no notice: "Aucune EULA a accepter", nothing started', async () => {
    await withPanel(withJava(), async (panel) => {
      assert.equal(await post(panel, 'accept_eula'), answer(false, 'Aucune EULA a accepter'));
      assert.deepEqual(await consoleLines(panel, 'server'), []);
      assert.deepEqual(panel.fakes.pids('java'), []);
    });
  });
});

describe('deleted worlds kept aside', { skip: NO_DISPLAY }, () => {
  // Each case: the mode, the world folders present (each holding a file whose
  // text is its path), the names moved away, and the folders that stay.
  const cases = [
    {
      mode: 'objectif',
      present: ['world', 'world_nether', 'survie/world'],
      moved: ['world', 'world_nether'],
      stay: ['survie/world'],
    },
    {
      mode: 'survie',
      present: ['world', 'survie/world', 'survie/world_the_end'],
      moved: ['world', 'world_the_end'],
      stay: ['world'],
    },
  ];
  for (const { mode, present, moved, stay } of cases) {
    it(`delete_world in mode ${mode} moves ${moved.join(', ')} into ${KEPT}/${mode}-<time>/`, async () => {
      const files = Object.fromEntries(present.map((dir) => [`${dir}/level.dat`, `level of ${dir}`]));
      await withPanel(withJava({}, files), async (panel) => {
        await takeMode(panel, mode);
        const deleted = moved.join(', ');
        assert.equal(await post(panel, 'delete_world'), answer(true, `Monde ${mode} supprime (${deleted})`));
        assert.deepEqual(await consoleLines(panel, 'server'), [`>> Monde ${mode} supprime : ${deleted}`]);

        const [name] = setsOnDisk(panel);
        assert.deepEqual(setsOnDisk(panel), [name]);
        assertNamedNow(name, mode);
        const from = mode === 'survie' ? 'survie/' : '';
        assert.deepEqual(fs.readdirSync(inWork(panel, KEPT, name)).sort(), moved);
        for (const world of moved) {
          assert.equal(readIn(panel, KEPT, name, world, 'level.dat'), `level of ${from}${world}`);
          assert.equal(fs.existsSync(inWork(panel, from + world)), false, `${from}${world} is still in place`);
        }
        for (const dir of stay) assert.equal(readIn(panel, dir, 'level.dat'), `level of ${dir}`);

        const size = moved.reduce((sum, world) => sum + `level of ${from}${world}`.length, 0);
        const listed = `{"name": "${name}", "mode": "${mode}", "time": "${setTime(name)}", "size": ${size}}`;
        assert.ok((await getText(panel, '/api/supervision')).endsWith(`"kept_worlds": [${listed}]}`),
          await getText(panel, '/api/supervision'));
      });
    });
  }

  it('keeps the last 3 sets of a mode, newest first, and leaves the other mode\'s alone', { timeout: 40000 }, async () => {
    await withPanel(withJava({}, { 'world/level.dat': 'objectif world' }), async (panel) => {
      assert.equal(await post(panel, 'delete_world'), answer(true, 'Monde objectif supprime (world)'));
      const objectif = setsOnDisk(panel)[0];
      await takeMode(panel, 'survie');
      const survie = [];
      for (let i = 1; i <= 4; i += 1) {
        fs.mkdirSync(inWork(panel, 'survie', 'world'), { recursive: true });
        fs.writeFileSync(inWork(panel, 'survie', 'world', 'level.dat'), `survie ${i}`);
        await sleep(1100); // a name of its own for each set
        const before = setsOnDisk(panel);
        assert.equal(await post(panel, 'delete_world'), answer(true, 'Monde survie supprime (world)'));
        survie.push(newSet(panel, before));
      }
      assert.deepEqual(setsOnDisk(panel), [objectif, ...survie.slice(1)].sort());
      survie.slice(1).forEach((name, k) => assert.equal(readIn(panel, KEPT, name, 'world', 'level.dat'), `survie ${k + 2}`));
      const { kept_worlds: listed } = await supervision(panel);
      assert.deepEqual(listed.map((set) => set.name), [survie[3], survie[2], survie[1], objectif]);
      assert.deepEqual(listed.map((set) => set.mode), ['survie', 'survie', 'survie', 'objectif']);
    });
  });

  // Each case: the mode of the kept set, and the mode the panel is in when
  // it is restored; the set goes back to its own mode's folder.
  const restores = [
    { setMode: 'objectif', panelMode: 'objectif' },
    { setMode: 'survie', panelMode: 'objectif' },
  ];
  for (const { setMode, panelMode } of restores) {
    it(`restore_world of a ${setMode} set in mode ${panelMode}: the world in place is kept, then the set goes back`,
      async () => {
        const from = setMode === 'survie' ? 'survie/' : '';
        await withPanel(withJava({}, { [`${from}world/level.dat`]: 'first' }), async (panel) => {
          await takeMode(panel, setMode);
          assert.equal(await post(panel, 'delete_world'), answer(true, `Monde ${setMode} supprime (world)`));
          const [first] = setsOnDisk(panel);
          fs.mkdirSync(inWork(panel, from, 'world'));
          fs.writeFileSync(inWork(panel, from, 'world', 'level.dat'), 'second');
          await takeMode(panel, panelMode);
          await sleep(1100); // the set of the world in place gets a name of its own

          assert.equal(await post(panel, 'restore_world', { name: first }),
            answer(true, `Monde ${setMode} restaure (${first})`));
          assert.equal(readIn(panel, from, 'world', 'level.dat'), 'first');
          const second = newSet(panel, [first]);
          assertNamedNow(second, setMode);
          assert.equal(readIn(panel, KEPT, second, 'world', 'level.dat'), 'second');
          assert.deepEqual(setsOnDisk(panel), [second]);
          assert.deepEqual((await supervision(panel)).kept_worlds.map((set) => set.name), [second]);
          assert.equal(await status(panel), statusText({ mode: panelMode }));
        });
      });
  }

  it('restore_world while the server runs: "Arrete le serveur d\'abord !", nothing moved', async () => {
    await withPanel(withJava({}, { ...JAR, 'world/level.dat': 'first' }), async (panel) => {
      assert.equal(await post(panel, 'delete_world'), answer(true, 'Monde objectif supprime (world)'));
      const [name] = setsOnDisk(panel);
      assert.equal(await post(panel, 'start_objectif'), STARTED);
      assert.equal(await post(panel, 'restore_world', { name }), STOP_FIRST);
      assert.deepEqual(setsOnDisk(panel), [name]);
      assert.equal(readIn(panel, KEPT, name, 'world', 'level.dat'), 'first');
      assert.equal(fs.existsSync(inWork(panel, 'world', 'level.dat')), false);
    });
  });

  it('a world folder that is a link is not deleted: refused, the link and its target untouched', async () => {
    const target = precious();
    try {
      await withPanel(withJava(), async (panel) => {
        makeLink(target, inWork(panel, 'world'));
        const got = JSON.parse(await post(panel, 'delete_world'));
        assert.equal(got.ok, false, JSON.stringify(got));
        assert.ok(fs.lstatSync(inWork(panel, 'world')).isSymbolicLink());
        assert.deepEqual(setsOnDisk(panel).flatMap((set) => fs.readdirSync(inWork(panel, KEPT, set))), []);
      });
      assert.deepEqual(fs.readdirSync(target), ['level.dat']);
      assert.equal(fs.readFileSync(path.join(target, 'level.dat'), 'utf8'), 'precious');
    } finally {
      fs.rmSync(target, { recursive: true, force: true });
    }
  });

  it('a kept set whose world is a link is not restored: refused, the world in place and the target kept', async () => {
    const target = precious();
    const name = 'objectif-2026-01-02_03-04-05';
    try {
      await withPanel(withJava({}, { 'world/level.dat': 'in place' }), async (panel) => {
        makeLink(target, inWork(panel, KEPT, name, 'world'));
        const got = JSON.parse(await post(panel, 'restore_world', { name }));
        assert.equal(got.ok, false, JSON.stringify(got));
        assert.ok(!fs.lstatSync(inWork(panel, 'world')).isSymbolicLink(), 'the link went in place of the world');
        assert.equal(readIn(panel, 'world', 'level.dat'), 'in place');
        assert.deepEqual(setsOnDisk(panel), [name]);
        assert.ok(fs.lstatSync(inWork(panel, KEPT, name, 'world')).isSymbolicLink());
      });
      assert.deepEqual(fs.readdirSync(target), ['level.dat']);
      assert.equal(fs.readFileSync(path.join(target, 'level.dat'), 'utf8'), 'precious');
    } finally {
      fs.rmSync(target, { recursive: true, force: true });
    }
  });

  it('restore_world of a name that is no kept set: "Monde garde introuvable", nothing moved', async () => {
    // A folder shaped like a set beside mondes_supprimes, which "../" would reach.
    const decoy = 'objectif-2026-01-02_03-04-05';
    const files = { 'world/level.dat': 'kept', [`${decoy}/world/level.dat`]: 'decoy' };
    await withPanel(withJava({}, files), async (panel) => {
      assert.equal(await post(panel, 'delete_world'), answer(true, 'Monde objectif supprime (world)'));
      const [name] = setsOnDisk(panel);
      const bodies = [
        { name: `../${decoy}` },
        { name: `${name}/../../${decoy}` },
        { name: 'objectif-1999-01-01_00-00-00' },
        { name: '' },
        {},
      ];
      for (const body of bodies) {
        assert.equal(await post(panel, 'restore_world', body), NOT_KEPT, JSON.stringify(body));
      }
      assert.equal(readIn(panel, decoy, 'world', 'level.dat'), 'decoy');
      assert.equal(readIn(panel, KEPT, name, 'world', 'level.dat'), 'kept');
      assert.equal(fs.existsSync(inWork(panel, 'world')), false);
    });
  });
});

describe('the free space of the panel\'s volume', { skip: NO_DISPLAY }, () => {
  // A small volume of its own for the panel, when this machine lets us make one.
  function mountSmallVolume() {
    if (process.getuid?.() !== 0) return null;
    const mount = makeTempDir('volume');
    try {
      execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=64m', 'tmpfs', mount], { stdio: 'ignore' });
      return mount;
    } catch {
      fs.rmSync(mount, { recursive: true, force: true });
      return null;
    }
  }
  const freeMb = (dir) => {
    const { bavail, bsize } = fs.statfsSync(dir);
    return Math.floor((bavail * bsize) / (1024 * 1024));
  };
  const LOW = /^>> Espace disque faible : (\d+) Mo libres \(moins de 1 Go\)\.$/;
  const ENOUGH = /^>> Espace disque de nouveau suffisant : (\d+) Mo libres\.$/;

  it('under 1 GiB free: told once at a server start, and again when there is enough once more', { timeout: 60000 },
    async (t) => {
      const mount = mountSmallVolume();
      if (!mount) {
        t.skip('needs root and a tmpfs mount');
        return;
      }
      try {
        const workdir = path.join(mount, 'work');
        fs.mkdirSync(workdir);
        await withPanel({ ...withJava({ FAKE_JAVA_READY: '1' }), workdir }, async (panel) => {
          const matching = async (pattern) => (await consoleLines(panel, 'server')).filter((line) => pattern.test(line));
          assert.equal(await post(panel, 'start_objectif'), STARTED);
          const [low] = await waitFor('the low space line', async () => {
            const found = await matching(LOW);
            return found.length > 0 && found;
          });
          const told = Number(LOW.exec(low)[1]);
          const { disk_low: diskLow } = await supervision(panel);
          assert.ok(diskLow && Number.isInteger(diskLow.free_mb), JSON.stringify(diskLow));
          for (const mb of [told, diskLow.free_mb]) {
            assert.ok(Math.abs(mb - freeMb(mount)) <= 2, `${mb} MB told, ${freeMb(mount)} MB free`);
          }

          // Still low at the next start: not told again.
          await waitForStatus(panel, statusText({ server: 'on' }));
          assert.equal(await post(panel, 'stop_server'), answer(true, 'Arret du serveur...'));
          await waitForStatus(panel, statusText());
          assert.equal(await post(panel, 'start_objectif'), STARTED);
          await waitForStatus(panel, statusText({ server: 'on' }));
          assert.equal((await matching(LOW)).length, 1);
          assert.notEqual((await supervision(panel)).disk_low, null);

          // The volume grows past 1 GiB: told at the next start.
          assert.equal(await post(panel, 'stop_server'), answer(true, 'Arret du serveur...'));
          await waitForStatus(panel, statusText());
          execFileSync('mount', ['-o', 'remount,size=2g', mount]);
          assert.equal(await post(panel, 'start_objectif'), STARTED);
          const [enough] = await waitFor('the line of enough space', async () => {
            const found = await matching(ENOUGH);
            return found.length > 0 && found;
          });
          assert.ok(Math.abs(Number(ENOUGH.exec(enough)[1]) - freeMb(mount)) <= 2, enough);
          assert.equal((await supervision(panel)).disk_low, null);
        });
      } finally {
        try {
          execFileSync('umount', [mount]);
        } catch {
          execFileSync('umount', ['-l', mount]);
        }
        fs.rmSync(mount, { recursive: true, force: true });
      }
    });
});
