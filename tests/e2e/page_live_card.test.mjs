// The live card above the dashboard frame: its figures from the program's
// own reading of an event database, the change from the previous live, the
// quiet line's colours as time passes (the card's answers follow a clock of
// the test, the page's timers a fake clock), its one-line states, and its
// refreshes: every 5 s while the dashboard view is shown, none while hidden.
import assert from 'node:assert/strict';
import path from 'node:path';
import { describe, it } from 'node:test';
import { waitFor } from './harness.mjs';
import { COIN, fakePanelAndBrowserForFile, stubJSON, stubStatus, withPage, writeEventDb } from './page_helpers.mjs';

let panel;
let browser;
fakePanelAndBrowserForFile((started, launched) => {
  panel = started;
  browser = launched;
});

const T = { timeout: 90000 };
const FG = 'rgb(232, 234, 246)';
const ORANGE = 'rgb(250, 179, 135)';
const RED = 'rgb(243, 139, 168)';

// The bot's layout of a local time, `seconds` before now.
function localTs(secondsAgo) {
  const d = new Date(Date.now() - secondsAgo * 1000);
  const two = (n) => String(n).padStart(2, '0');
  return (
    `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ` +
    `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`
  );
}

function card(extra = {}) {
  return {
    has_db: true,
    bot: true,
    show: true,
    live: {
      id: 2,
      account: 'talvik',
      start: '2026-01-02 20:00:00',
      end: null,
      open: true,
      duration_s: 3900,
      coins: 112,
      gifts: 10,
      likes: 92,
      comments: 5,
      viewers: 40,
      top: [
        { name: 'Ann <b>', coins: 60 },
        { name: 'Bob', coins: 40 },
      ],
    },
    previous: { id: 1, start: '2026-01-01 20:00:00', end: '2026-01-01 23:00:00', at_s: 3900, coins: 100, gifts: 10, likes: 100, comments: 0, viewers: 50 },
    last_event: { ts: '2026-01-02 21:04:50', age_s: 10 },
    ...extra,
  };
}

// Stops the page's clock where it is: from then on its timers run only as
// the test moves it.
async function pauseClock(page) {
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
}

// The card's texts by figure, and the quiet line's text, class and colour.
function readCard(page) {
  return page.locator('#lcard').evaluate((strip) => {
    const figures = {};
    for (const f of strip.querySelectorAll('.lc_fig')) {
      figures[f.dataset.k] = { value: f.querySelector('b').textContent, change: f.querySelector('em')?.textContent ?? '' };
    }
    const quiet = strip.querySelector('#lc_quiet');
    return {
      shown: !strip.classList.contains('hide') && strip.getBoundingClientRect().height > 0,
      text: strip.textContent,
      figures,
      quiet: quiet && { text: quiet.textContent, className: quiet.className, color: getComputedStyle(quiet).color },
    };
  });
}

describe('the live card', () => {
  it('shows the figures the program reads from the file, beside the previous live', T, async () => {
    const file = path.join(panel.dir, 'tiktok_events.db');
    const start = 1800; // seconds ago
    await writeEventDb(file, {
      lives: [
        { id: 1, account: 'talvik', start_ts: '2025-06-01 20:00:00', end_ts: '2025-06-01 23:00:00' },
        { id: 2, account: 'talvik', start_ts: localTs(start), end_ts: null },
      ],
      events: [
        { ts: '2025-06-01 20:10:00', kind: 'gift', viewer: 'Old', gift: 'Rose', coins: 40, count: 2, live_id: 1 },
        { ts: '2025-06-01 20:20:00', kind: 'like', viewer: 'Old', count: 10, live_id: 1 },
        { ts: '2025-06-01 22:00:00', kind: 'gift', viewer: 'Late', gift: 'Lion', coins: 999, count: 1, live_id: 1 },
        { ts: localTs(1700), kind: 'gift', viewer: 'Ann', gift: 'Rose', coins: 50, count: 3, live_id: 2 },
        { ts: localTs(1600), kind: 'gift', viewer: null, gift: 'Rose', coins: 10, count: null, live_id: 2 },
        { ts: localTs(1500), kind: 'like', viewer: 'Bob', count: 15, live_id: 2 },
        { ts: localTs(1400), kind: 'comment', viewer: 'Cid', message: 'salut', live_id: 2 },
        { ts: localTs(150), kind: 'like', viewer: 'Ann', count: null, live_id: 2 },
      ],
    });
    try {
      await withPage(browser, panel, async (page) => {
        await waitFor('the card', async () => (await readCard(page)).shown);
        const shown = await readCard(page);
        assert.deepEqual(shown.figures, {
          coins: { value: '60', change: '+50 %' },
          gifts: { value: '4', change: '+100 %' },
          likes: { value: '15', change: '+50 %' },
          comments: { value: '1', change: '' },
          viewers: { value: '3', change: '+200 %' },
        });
        assert.match(shown.text, /Live en cours 30 min/);
        assert.match(shown.text, new RegExp(`Top Ann 50 ?${COIN}`));
        // The newest event came 150 s ago, the live still open: orange.
        const age = Number(/^Dernier evenement il y a (\d+) s$/.exec(shown.quiet.text)?.[1]);
        assert.ok(age >= 150 && age < 240, shown.quiet.text);
        assert.equal(shown.quiet.color, ORANGE);
      });
    } finally {
      await import('node:fs').then((fs) => fs.rmSync(file, { force: true }));
    }
  });

  it('colours the quiet line after 2 and 5 minutes without an event, while the live is open', T, async () => {
    // The test's clock: the page's timers run on a fake clock moved with it,
    // and each answer gives the age the program would read at that time.
    let now = 0;
    let open = true;
    const lastEventAt = 0;
    let asked = 0;
    await withPage(
      browser,
      panel,
      async (page) => {
        const look = async () => (await readCard(page)).quiet;
        // Moves both clocks, and waits for the card of the new time.
        const advance = async (ms) => {
          now += ms;
          await page.clock.runFor(ms);
          const seconds = Math.floor((now - lastEventAt) / 1000);
          await waitFor(`the card at ${seconds} s`, async () => (await look())?.text.startsWith(`Dernier evenement il y a ${seconds} s`));
          return look();
        };
        await pauseClock(page);
        await waitFor('the first card', async () => asked > 0 && (await look()));
        assert.deepEqual(await look(), { text: 'Dernier evenement il y a 0 s', className: 'lc_quiet ', color: FG });
        assert.equal((await advance(115000)).color, FG);
        assert.deepEqual(await advance(5000), { text: 'Dernier evenement il y a 120 s', className: 'lc_quiet warn', color: ORANGE });
        assert.equal((await advance(175000)).color, ORANGE);
        const alert = await advance(5000);
        assert.equal(alert.color, RED);
        assert.equal(alert.className, 'lc_quiet alert');
        assert.match(alert.text, /^Dernier evenement il y a 300 s \u2014 le bot ne recoit peut-etre plus rien/);
        // A live that has ended is quiet by nature.
        open = false;
        assert.deepEqual(await advance(5000), { text: 'Dernier evenement il y a 305 s', className: 'lc_quiet ', color: FG });
      },
      {
        setup: async (page) => {
          await page.clock.install({ time: 0 });
          await stubStatus(page, { server: 'off', tools: 'on', mode: 'objectif', dashboard: false });
          await stubJSON(page, 'live_card', () => {
            asked++;
            const reply = card({ last_event: { ts: 'x', age_s: Math.floor((now - lastEventAt) / 1000) } });
            reply.live.open = open;
            return reply;
          });
        },
      },
    );
  });

  it('refreshes every 5 s while the dashboard view is shown, never while hidden', T, async () => {
    let asked = 0;
    await withPage(
      browser,
      panel,
      async (page) => {
        await pauseClock(page);
        await waitFor('the first card', async () => asked >= 1 && (await readCard(page)).shown);
        // Any 5 s hold one refresh.
        const every5s = async () => {
          const before = asked;
          await page.clock.runFor(5000);
          await waitFor('a refresh', () => asked === before + 1);
          await page.waitForTimeout(100);
          assert.equal(asked, before + 1);
        };
        await every5s();
        await every5s();

        await page.locator('#tab_term').click();
        const hidden = asked;
        await page.clock.runFor(30000);
        await page.waitForTimeout(200);
        assert.equal(asked, hidden, 'asked while the dashboard view was hidden');

        // Shown again: at once, then every 5 s.
        await page.locator('#tab_dash').click();
        await waitFor('the refresh on showing', () => asked === hidden + 1);
        await every5s();
      },
      {
        setup: async (page) => {
          await page.clock.install({ time: 0 });
          await stubStatus(page, { server: 'off', tools: 'on', mode: 'objectif', dashboard: false });
          await stubJSON(page, 'live_card', () => {
            asked++;
            return card();
          });
        },
      },
    );
  });

  it('says in one line when there is no database or no live yet, and hides while nothing runs', T, async () => {
    let reply;
    await withPage(
      browser,
      panel,
      async (page) => {
        const states = [
          [{ has_db: false, bot: true, show: true, live: null, previous: null, last_event: null }, "Pas encore de base d'evenements (tiktok_events.db)"],
          [{ has_db: true, bot: true, show: true, live: null, previous: null, last_event: null }, "Aucun live enregistre pour l'instant"],
          [{ has_db: true, bot: true, show: true, error: 'no such table: lives' }, 'Carte du live indisponible : no such table: lives'],
        ];
        for (const [state, text] of states) {
          reply = state;
          await page.clock.runFor(5000);
          await waitFor(text, async () => (await readCard(page)).text === text);
        }
        // The bot off and the latest live ended: no card.
        reply = card({ show: false });
        await page.clock.runFor(5000);
        await waitFor('the card hidden', async () => !(await readCard(page)).shown);
        // No previous live: the figures stand alone.
        reply = card({ previous: null });
        await page.clock.runFor(5000);
        await waitFor('the card', async () => (await readCard(page)).shown);
        const alone = await readCard(page);
        assert.ok(Object.values(alone.figures).every((f) => f.change === ''), JSON.stringify(alone.figures));
        assert.match(alone.text, /Top Ann <b> 60.*, Bob 40/);
        assert.match(alone.text, /Live en cours 1 h 05/);
      },
      {
        setup: async (page) => {
          await page.clock.install({ time: 0 });
          reply = card();
          await stubStatus(page, { server: 'off', tools: 'on', mode: 'objectif', dashboard: false });
          await stubJSON(page, 'live_card', () => reply);
        },
      },
    );
  });

  it('sits above the dashboard frame without covering it', T, async () => {
    await withPage(
      browser,
      panel,
      async (page) => {
        await waitFor('the card', async () => (await readCard(page)).shown);
        await waitFor('the frame', async () => page.locator('#dash').isVisible());
        const strip = await page.locator('#lcard').boundingBox();
        const frame = await page.locator('#dash').boundingBox();
        const main = await page.locator('.main').boundingBox();
        assert.ok(frame.y >= strip.y + strip.height - 0.5, `frame ${frame.y} under strip ${strip.y}+${strip.height}`);
        assert.ok(Math.abs(frame.y + frame.height - (main.y + main.height)) < 1, 'the frame reaches the bottom');
      },
      {
        setup: async (page) => {
          await stubStatus(page, { server: 'off', tools: 'on', mode: 'objectif', dashboard: true });
          await stubJSON(page, 'live_card', card());
          await page.route('http://localhost:8080/**', (route) =>
            route.fulfill({ status: 200, contentType: 'text/html', body: '<button>controls</button>' }),
          );
        },
      },
    );
  });
});
