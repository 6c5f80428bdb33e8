// How much processor the panel takes in its real window while a game server
// prints about 900 lines a second: the panel process plus its web processes,
// as a share of one core, first with the dashboard view open, then with the
// terminals view following both consoles. The live bot runs too, with a full
// console.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" \
//     unshare -n sh -c 'ip link set lo up && exec node bench/page_cpu.mjs'
//   BOT_EVERY=1 SHOTS=/tmp/shots node bench/page_cpu.mjs    (under a display)
//
// SECONDS_EACH: length of each measurement (default 30), after 5 s of
// settling. BOT_EVERY: seconds between two new lines of the live bot (default
// 0: quiet once its console is full). SHOTS: a folder for a picture of the
// window in each view. LAUNCHER_BIN: another build to measure.
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { fakesOnlyPath } from '../tests/e2e/fakes.mjs';
import { makeTempDir, run, sleep, startPanel, waitForPanelWindows } from '../tests/e2e/harness.mjs';
import { launchBrowser, openPage, post, waitForStatus } from '../tests/e2e/page_helpers.mjs';

const SECONDS_EACH = Number(process.env.SECONDS_EACH || 30);
const BOT_EVERY = process.env.BOT_EVERY || '0';
const SETTLE_MS = 5000;
const TICKS_PER_SECOND = Number(execFileSync('getconf', ['CLK_TCK']).toString());

// The game server: ready at once, then 90 lines every 100 ms and an echo of
// each command; "stop" ends it.
const GAME_SERVER = String.raw`#!/usr/bin/env python3
import sys, threading, time

def say(line):
    sys.stdout.write(line + "\n")

MOBS = ["Zombie", "Skeleton", "Creeper", "Spider", "Witch"]
say('[12:00:00] [Server thread/INFO]: Done (1.234s)! For help, type "help"')
sys.stdout.flush()

def chatter():
    # What the live bot's commands make a server print: mostly short lines,
    # now and then a long warning that takes two rows.
    n = 0
    while True:
        stamp = time.strftime("%H:%M:%S")
        for _ in range(90):
            n += 1
            if n % 97 == 0:
                say("[%s] [Server thread/WARN]: Can't keep up! Is the server overloaded? Running %dms or %d ticks behind" % (stamp, 2000 + n % 500, 40 + n % 9))
            elif n % 5 == 0:
                say("[%s] [Server thread/INFO]: [Rcon: Gave %d [Diamond] to Talvik]" % (stamp, n % 64 + 1))
            else:
                say("[%s] [Server thread/INFO]: [Rcon: Summoned new %s]" % (stamp, MOBS[n % len(MOBS)]))
        sys.stdout.flush()
        time.sleep(0.1)

threading.Thread(target=chatter, daemon=True).start()
for line in sys.stdin:
    say("echo:" + line.rstrip("\n"))
    if line.strip() == "stop":
        sys.stdout.flush()
        break
`;

// The live bot (quorvel.py, run by this machine's python3): a full console,
// then, when BOT_EVERY is not 0, an event line every BOT_EVERY seconds.
const LIVE_BOT = String.raw`
import os, time
for i in range(700):
    print("12:34:56 [LIKE] viewer_%d +15 likes -> spawn zombie x3 (total %d)" % (i % 97, i * 15), flush=True)
every = float(os.environ.get("BOT_EVERY") or 0)
i = 700
while True:
    time.sleep(every or 3600)
    i += 1
    if every:
        print("%s [GIFT] viewer_%d Rose x1 -> give diamond" % (time.strftime("%H:%M:%S"), i % 97), flush=True)
`;

// Processor time in seconds used so far by the panel and by each of its web
// processes (the engine's children; the fake programs are left out).
function cpuTimes(panelPid) {
  const ticks = (pid) => {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return Number(fields[11]) + Number(fields[12]); // utime, stime
  };
  const web = {};
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === panelPid && name.startsWith('WebKit')) web[entry] = ticks(entry) / TICKS_PER_SECOND;
    } catch {
      // gone meanwhile
    }
  }
  return { panel: ticks(panelPid) / TICKS_PER_SECOND, web };
}

// Shares of one core, in per cent, over `seconds`.
async function measure(panelPid, seconds) {
  const before = cpuTimes(panelPid);
  const start = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const after = cpuTimes(panelPid);
  const wall = Number(process.hrtime.bigint() - start) / 1e9;
  const webUsed = Object.entries(after.web).reduce((sum, [pid, t]) => sum + t - (before.web[pid] ?? 0), 0);
  const share = (t) => (100 * t) / wall;
  return { panel: share(after.panel - before.panel), web: share(webUsed) };
}

async function shot(windowId, name) {
  if (!process.env.SHOTS) return;
  fs.mkdirSync(process.env.SHOTS, { recursive: true });
  await run('import', ['-window', windowId, path.join(process.env.SHOTS, name)]);
}

// The centre of the terminals tab, found on the same page laid out by a
// headless chromium at the window's size.
async function terminalsTab(panel, width, height) {
  const browser = await launchBrowser();
  try {
    const { page, close } = await openPage(browser, panel, { width, height });
    const box = await page.locator('#tab_term').boundingBox();
    await close();
    return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  } finally {
    await browser.close();
  }
}

async function main() {
  const binDir = makeTempDir('bench-bin');
  fs.writeFileSync(path.join(binDir, 'java'), GAME_SERVER, { mode: 0o755 });
  const python3 = execFileSync('python3', ['-c', 'import sys; print(sys.executable)']).toString().trim();
  fs.symlinkSync(python3, path.join(binDir, 'python'));
  const panel = await startPanel({
    env: { PATH: fakesOnlyPath(binDir), BOT_EVERY },
    files: { 'server.jar': '', 'quorvel.py': LIVE_BOT },
  });
  try {
    const [windowId] = await waitForPanelWindows();
    const { stdout } = await run('xdotool', ['getwindowgeometry', '--shell', windowId]);
    const geometry = Object.fromEntries(stdout.toString().trim().split('\n').map((l) => l.split('=')));
    const tab = await terminalsTab(panel, Number(geometry.WIDTH), Number(geometry.HEIGHT));

    await post(panel.port, 'start_objectif');
    await post(panel.port, 'start_tools');
    await waitForStatus(panel.port, { server: 'on', tools: 'on' });

    const results = [];
    await sleep(SETTLE_MS);
    await shot(windowId, 'page_cpu_dashboard.png');
    results.push(['dashboard view', await measure(panel.pid, SECONDS_EACH)]);

    await run('xdotool', ['mousemove', '--window', windowId, String(Math.round(tab.x)), String(Math.round(tab.y)), 'click', '1']);
    await run('xdotool', ['mousemove', '--window', windowId, '5', String(Number(geometry.HEIGHT) - 10)]);
    await sleep(SETTLE_MS);
    await shot(windowId, 'page_cpu_terminals.png');
    results.push(['terminals view', await measure(panel.pid, SECONDS_EACH)]);

    const bot = Number(BOT_EVERY) ? `a bot line every ${BOT_EVERY} s` : 'bot quiet';
    console.log(`processor share of one core over ${SECONDS_EACH} s, game server at 900 lines/s, ${bot}, window ${geometry.WIDTH}x${geometry.HEIGHT}:`);
    for (const [name, r] of results) {
      const f = (v) => `${v.toFixed(1).padStart(5)} %`;
      console.log(`  ${name.padEnd(15)} panel ${f(r.panel)}  web processes ${f(r.web)}  together ${f(r.panel + r.web)}`);
    }
  } finally {
    await post(panel.port, 'stop_server').catch(() => {});
    await panel.stop();
    fs.rmSync(binDir, { recursive: true, force: true });
  }
}

await main();
