// Takes the README screenshots from the real panel window: the dashboard
// placeholder, the terminals with a running fake game server, the analysis
// of a demo database and a viewer's profile card with their lives (a bar's
// tooltip shown); then the chart of the lives
// on a year of daily lives (bench's make_events_db), drawn by chromium at the
// panel's smallest width and on a full-HD screen.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" \
//     unshare -n sh -c 'ip link set lo up && exec node tests/e2e/screenshots.mjs [lives]'
//
// With "lives", only the chart pictures.
//
// The window is driven like a user would: actions are posted over HTTP and
// the tabs and a name are clicked with xdotool. Where to click is measured on
// the same page laid out by a headless chromium at the window's size.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { REPO_ROOT, run, sleep, waitForPanelWindows } from './harness.mjs';
import { launchBrowser, openPage, post, startFakePanel, waitForStatus, writeEventDb } from './page_helpers.mjs';

const DOCS = path.join(REPO_ROOT, 'docs');
const VIEWERS = ['LunaMC', 'Kevin_du_92', 'zozo.craft', 'MamieCreeper', 'Theo_Gaming', 'xXSteveXx', 'ptit_loup', 'Nina.b'];
const GIFTS = [
  ['Rose', 1],
  ['Perfume', 20],
  ['Doughnut', 30],
  ['Galaxy', 1000],
  ['Lion', 29999],
];
const COMMENTS = [
  'trop fort le creeper',
  'GG !!',
  'mets un diamant stp',
  'on veut des TNT',
  'bonsoir tout le monde',
  'ca lag un peu non ?',
  'le boss arrive',
];

// A deterministic demo database of three lives.
export function demoTables() {
  const events = [];
  let seed = 7;
  const rnd = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return Math.floor(seed / 65536) % n; // the low bits of this generator repeat quickly
  };
  const lives = [
    { id: 1, account: 'talvik', start_ts: '2024-05-10 19:02:11', end_ts: '2024-05-10 21:47:40' },
    { id: 2, account: 'talvik', start_ts: '2024-05-11 20:15:03', end_ts: '2024-05-11 21:20:30' },
    { id: 3, account: 'talvik', start_ts: '2024-05-12 18:30:00', end_ts: null },
  ];
  for (const live of lives) {
    const day = live.start_ts.slice(0, 10);
    const startHour = Number(live.start_ts.slice(11, 13));
    for (let i = 0; i < 70; i += 1) {
      const hour = startHour + rnd(3);
      const ts = `${day} ${String(hour).padStart(2, '0')}:${String(rnd(60)).padStart(2, '0')}:${String(rnd(60)).padStart(2, '0')}`;
      const viewer = VIEWERS[rnd(VIEWERS.length)];
      const pick = rnd(10);
      const base = { ts, viewer, live_id: live.id, account: 'talvik' };
      if (pick < 4) events.push({ ...base, kind: 'like', count: 5 + rnd(40) });
      else if (pick < 6) {
        // Mostly small gifts, now and then a big one.
        const r = rnd(20);
        const [gift, value] = GIFTS[r < 8 ? 0 : r < 13 ? 1 : r < 17 ? 2 : r < 19 ? 3 : 4];
        const count = value === 1 ? 1 + rnd(5) : 1;
        events.push({ ...base, kind: 'gift', gift, coins: value * count, count });
      } else if (pick < 9) events.push({ ...base, kind: 'comment', message: COMMENTS[rnd(COMMENTS.length)] });
      else events.push({ ...base, kind: rnd(2) ? 'follow' : 'share' });
    }
  }
  events.sort((a, b) => a.ts.localeCompare(b.ts));
  events.forEach((e, i) => (e.id = i + 1));
  const challenge_results = [];
  const items = [
    ['diamond', 'Diamant', [250, 262, 231]],
    ['obsidian', 'Obsidienne', [201, 188]],
    ['iron', 'Lingot de fer', [96, 120, 75]],
    ['bread', 'Pain', [42, 38]],
  ];
  for (const [item_id, item_name, wins] of items) {
    for (const seconds of wins) challenge_results.push({ item_id, item_name, outcome: 'win', seconds });
    challenge_results.push({ item_id, item_name, outcome: 'miss', seconds: 300 });
  }
  challenge_results.push({ item_id: 'elytra', item_name: 'Elytres', outcome: 'skip', seconds: 12 });
  return { events, lives, challenge_results };
}

// The demo with `count` earlier lives before its own (which move up by as
// many ids, a later live having the larger id), where its viewers came and
// gave: the lives of the viewer the profile card shows.
function withEarlierLives(demo, count) {
  let seed = 11;
  const rnd = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return Math.floor(seed / 65536) % n;
  };
  const lives = [];
  const events = [];
  for (let i = 0; i < count; i += 1) {
    const day = new Date(Date.UTC(2024, 3, 5 + 2 * i)).toISOString().slice(0, 10);
    lives.push({ id: i + 1, account: 'talvik', start_ts: `${day} 20:0${rnd(10)}:00`, end_ts: `${day} 2${1 + rnd(2)}:${10 + rnd(50)}:00` });
    for (const viewer of VIEWERS) {
      if (rnd(4) === 0) continue;
      const ts = `${day} 20:${10 + rnd(50)}:00`;
      const base = { ts, viewer, live_id: i + 1, account: 'talvik' };
      events.push({ ...base, kind: 'like', count: 5 + rnd(40) });
      if (rnd(3) === 0) continue;
      const r = rnd(20);
      const [gift, value] = GIFTS[r < 7 ? 0 : r < 12 ? 1 : r < 16 ? 2 : r < 19 ? 3 : 4];
      const gifts = value === 1 ? 1 + rnd(30) : 1 + rnd(3);
      events.push({ ...base, ts: ts.replace(' 20:', ' 21:'), kind: 'gift', gift, coins: value * gifts, count: gifts });
    }
  }
  const own = demo.events.map((e) => ({ ...e, live_id: e.live_id + count }));
  return {
    events: [...events, ...own].map((e, i) => ({ ...e, id: i + 1 })),
    lives: [...lives, ...demo.lives.map((l) => ({ ...l, id: l.id + count }))],
    challenge_results: demo.challenge_results,
  };
}

const VIP_FILES = {
  'tiktok_actions.json': JSON.stringify({ tiktok_username: 'talvik' }),
  'vip_donors.json': JSON.stringify({
    profiles: { talvik: { 'Kevin_du_92': 61250, LunaMC: 30400, 'zozo.craft': 2210, MamieCreeper: 900, Theo_Gaming: 45 } },
  }),
};

async function capture(windowId, name) {
  const file = path.join(DOCS, name);
  await run('import', ['-window', windowId, file]);
  console.log(`wrote ${path.relative(REPO_ROOT, file)}`);
}

async function click(windowId, { x, y }) {
  await run('xdotool', ['mousemove', '--window', windowId, String(Math.round(x)), String(Math.round(y)), 'click', '1']);
  await run('xdotool', ['mousemove', '--window', windowId, '5', '870']); // away from hover looks
}

// Centres of the elements to click, measured on the page at the window's size.
// With `withCard`, also a bar of the lives chart in the card of that name.
async function measure(panel, width, height, withCard = false) {
  const browser = await launchBrowser();
  try {
    const { page, close } = await openPage(browser, panel, { width, height });
    const centre = async (locator) => {
      const box = await locator.boundingBox();
      return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    };
    const spots = { term: await centre(page.locator('#tab_term')), ana: await centre(page.locator('#tab_ana')) };
    await page.locator('#tab_ana').click();
    const name = page.locator('.abox', { hasText: 'Top donateurs (VIP)' }).locator('td.clk').first();
    await name.waitFor();
    spots.name = await centre(name);
    if (withCard) {
      await name.click();
      const bar = page.locator('#pbody .lhit');
      await bar.first().waitFor();
      spots.bar = await centre(bar.nth((await bar.count()) - 6));
    }
    await close();
    return spots;
  } finally {
    await browser.close();
  }
}

async function livesChartShots() {
  const panel = await startFakePanel();
  const browser = await launchBrowser();
  try {
    execFileSync(path.join(REPO_ROOT, 'build', 'make_events_db'), [panel.dir, '1000000', '365']);
    for (const [width, name] of [[1180, 'lives-chart.png'], [1920, 'lives-chart-1920.png']]) {
      const { page, close } = await openPage(browser, panel, { width, height: 900 });
      await page.locator('#tab_ana').click();
      const box = page.locator('.llives');
      await box.locator('.lchart svg').waitFor({ timeout: 60000 });
      await box.evaluate((el) => el.scrollIntoView({ block: 'start' }));
      await page.locator('.lhit').nth(27).hover();
      const shown = await box.boundingBox();
      const file = path.join(DOCS, name);
      await page.screenshot({ path: file, clip: { ...shown, height: Math.min(shown.height, 470) } });
      console.log(`wrote ${path.relative(REPO_ROOT, file)}`);
      await close();
    }
  } finally {
    await browser.close();
    await panel.stop();
  }
}

async function main() {
  if (process.argv[2] === 'lives') {
    await livesChartShots();
    return;
  }
  fs.mkdirSync(DOCS, { recursive: true });
  const panel = await startFakePanel({
    files: VIP_FILES,
    env: { FAKE_JAVA_CHATTY: '12', FAKE_JAVA_READY: '1', FAKE_JAVA_READY_AFTER: '1' },
  });
  try {
    await writeEventDb(path.join(panel.dir, 'tiktok_events.db'), movedToNow(demoTables()));
    const [windowId] = await waitForPanelWindows();
    const { stdout } = await run('xdotool', ['getwindowgeometry', '--shell', windowId]);
    const geometry = Object.fromEntries(stdout.toString().trim().split('\n').map((l) => l.split('=')));
    const spots = await measure(panel, Number(geometry.WIDTH), Number(geometry.HEIGHT));

    await sleep(3000);
    await capture(windowId, 'panel.png');

    await post(panel.port, 'start_objectif');
    await post(panel.port, 'start_tools');
    await waitForStatus(panel.port, { server: 'on', tools: 'on' });
    for (const cmd of ['say Bonjour le live !', 'time set day', 'difficulty hard']) {
      await post(panel.port, 'send_server', { cmd });
    }
    await click(windowId, spots.term);
    await sleep(2500);
    await capture(windowId, 'terminals.png');

    await click(windowId, spots.ana);
    await sleep(2500);
    await capture(windowId, 'analysis.png');

    // The card tells the viewer's lives: earlier ones are written once the
    // analysis is drawn, so that its picture stays the demo's.
    await writeEventDb(path.join(panel.dir, 'tiktok_events.db'), movedToNow(withEarlierLives(demoTables(), 17)));
    const { bar } = await measure(panel, Number(geometry.WIDTH), Number(geometry.HEIGHT), true);
    await click(windowId, spots.name);
    await sleep(2500);
    await run('xdotool', ['mousemove', '--window', windowId, String(Math.round(bar.x)), String(Math.round(bar.y))]);
    await sleep(800);
    await capture(windowId, 'profile.png');
  } finally {
    await panel.stop();
  }
  await livesChartShots();
}

// `tables` with every time moved by the same amount, so that the newest
// event came 40 s ago: the running live's card then reads as it would
// during a live (the bot's times are the machine's local time).
function movedToNow(tables) {
  const parse = (ts) => {
    const [date, time] = ts.split(' ');
    const [y, mo, d] = date.split('-').map(Number);
    const [h, mi, s] = time.split(':').map(Number);
    return new Date(y, mo - 1, d, h, mi, s).getTime();
  };
  const two = (n) => String(n).padStart(2, '0');
  const newest = Math.max(...tables.events.map((e) => parse(e.ts)));
  const shift = Date.now() - 40000 - newest;
  const move = (ts) => {
    if (ts === null) return null;
    const t = new Date(parse(ts) + shift);
    return `${t.getFullYear()}-${two(t.getMonth() + 1)}-${two(t.getDate())} ${two(t.getHours())}:${two(t.getMinutes())}:${two(t.getSeconds())}`;
  };
  return {
    ...tables,
    events: tables.events.map((e) => ({ ...e, ts: move(e.ts) })),
    lives: tables.lives.map((l) => ({ ...l, start_ts: move(l.start_ts), end_ts: move(l.end_ts) })),
  };
}

// Run as a script; imported, it only lends its demo database.
if (import.meta.url === pathToFileURL(process.argv[1]).href) await main();
