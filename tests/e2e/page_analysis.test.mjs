// The analysis view: stat cards, ranked boxes, hour strip, recent comments
// and events, per-live table and items, drawn from analysis reports that the
// browser serves in place of the program's.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import {
  analysisBoxes,
  cellLooks,
  COIN,
  fakePanelAndBrowserForFile,
  openAnalysis,
  statCards,
  stubJSON,
  withPage,
} from './page_helpers.mjs';

let panel;
let browser;
fakePanelAndBrowserForFile((started, launched) => {
  panel = started;
  browser = launched;
});

const T = { timeout: 60000 };
const GOLD = 'rgb(249, 226, 175)';
const RED = 'rgb(243, 139, 168)';
const MUTED = 'rgb(139, 144, 166)';
const BLUE = 'rgb(137, 180, 250)';
const FG = 'rgb(232, 234, 246)';
const look = (c) => `${c.color} ${c.weight} ${c.align}`;
const LABELS = ['Evenements', 'Spectateurs', 'Likes', 'Pieces', 'Cadeaux', 'Commentaires', 'Follows', 'Partages'];
const RANKED = [
  '\u2764 Top likers',
  '\u{1F4B0} Top donateurs (VIP)',
  '\u{1F381} Top donateurs (base)',
  '\u{1F4AC} Top commentateurs',
  '\u{1F3C6} Cadeaux les plus offerts',
];
const NO_DB_HINT =
  'Base tiktok_events.db vide/absente : lance les Tools + un live pour la remplir. Les dons VIP viennent de vip_donors.json.';

// A report as the program gives it before any database step.
function emptyReport(extra = {}) {
  return {
    has_db: false,
    totals: {},
    vip: [],
    top_likers: [],
    top_commenters: [],
    top_gifters: [],
    top_gifts: [],
    biggest: [],
    by_hour: [],
    by_day: [],
    recent: [],
    comments_recent: [],
    lives: [],
    items: [],
    ...extra,
  };
}

const ODD_NAME = 'a "b" <i>c</i> & d';
const LONG = 'x'.repeat(50) + '0123456789' + 'y'.repeat(40); // 100 characters

function live(start, end, extra = {}) {
  return {
    id: 1,
    account: 'streamer',
    start,
    end,
    likes: 10,
    coins: 20,
    gifts: 3,
    comments: 4,
    follows: 1,
    viewers: 5,
    top_donor: 'Alice',
    top_coins: 20,
    ...extra,
  };
}

function item(name, avg_win, extra = {}) {
  return { name, wins: 3, miss: 2, skips: 1, avg_win, avg: avg_win, ...extra };
}

const FULL = emptyReport({
  has_db: true,
  totals: { events: 1234, viewers: 56, likes: 7890, coins: 4321, gifts: 210, comments: 345, follows: 12, shares: 3 },
  vip: [
    { name: 'Alice', coins: 5000 },
    { name: ODD_NAME, coins: 1200 },
  ],
  top_likers: [
    { name: 'Bob', v: 900 },
    { name: 'Alice', v: 450 },
  ],
  top_commenters: [{ name: 'Chatty', v: 42 }],
  top_gifters: [{ name: 'Alice', v: 3000 }],
  top_gifts: [
    { name: 'Rose', v: 120 },
    { name: 'Lion', v: 2 },
  ],
  biggest: [
    { name: 'Alice', gift: 'Lion', coins: 29999, ts: '2024-05-01 21:10:00' },
    { name: null, gift: null, coins: 500, ts: '2024-05-01 21:11:00' },
  ],
  by_hour: [
    { h: 20, v: 50 },
    { h: 21, v: 25 },
  ],
  by_day: [{ d: '2024-05-01', v: 75 }],
  recent: [
    { ts: '2024-05-01 21:12:00', kind: 'gift', viewer: 'Alice', gift: 'Rose', coins: 1, count: 1, message: null },
    { ts: '2024-05-01 21:11:30', kind: 'gift', viewer: 'Bob', gift: null, coins: 5, count: 1, message: null },
    { ts: '2024-05-01 21:11:00', kind: 'like', viewer: 'Bob', gift: null, coins: null, count: 15, message: null },
    { ts: '2024-05-01 21:10:30', kind: 'comment', viewer: 'Chatty', gift: null, coins: null, count: null, message: LONG },
    { ts: '2024-05-01 21:10:00', kind: 'follow', viewer: 'Dan', gift: null, coins: null, count: null, message: null },
    { ts: '2024-05-01 21:09:00', kind: 'comment', viewer: null, gift: null, coins: null, count: null, message: null },
  ],
  comments_recent: [
    { ts: '2024-05-01 21:10:30', viewer: 'Chatty', message: LONG },
    { ts: '2024-05-01 21:08:00', viewer: ODD_NAME, message: '<b>salut</b> & "toi"' },
  ],
  lives: [
    live('2024-05-02 20:00:00', null),
    live('2024-05-02 19:00:00', ''),
    live('2024-05-01 20:00:00', '2024-05-01 20:00:29'),
    live('2024-05-01 19:00:00', '2024-05-01 19:00:30'),
    live('2024-05-01 18:00:00', '2024-05-01 18:59:40'),
    live('2024-05-01 17:00:00', '2024-05-01 16:59:00'),
    live('2024-04-30 20:00:00', '2024-04-30 21:05:00', { top_donor: null, top_coins: 0 }),
    live('2024-04-29 20:00:00', '2024-04-29 22:05:00', { top_donor: '', top_coins: 0 }),
  ],
  items: [
    item('Diamant', 240),
    item('Obsidienne', 239.9),
    item('Fer', 119.6),
    item('Bois', 75.2),
    item('Sable', 61),
    item('Terre', 42.4),
    item(null, null, { wins: 0 }),
  ],
});

describe('analysis view', () => {
  it('with no database and no VIP file: zero cards, the hint and five empty ranked boxes', T, () =>
    withPage(browser, panel, async (page) => {
      await stubJSON(page, 'analyse', emptyReport());
      await openAnalysis(page);
      assert.deepEqual(
        await statCards(page),
        LABELS.map((l) => ['0', l]),
      );
      const label = page.locator('.acard .l').first();
      assert.equal(await label.evaluate((e) => getComputedStyle(e).textTransform), 'uppercase');
      assert.equal(await page.locator('#ana_content .hint').textContent(), NO_DB_HINT);
      assert.equal(await page.locator('#ana_content .hint b').textContent(), 'tiktok_events.db');
      assert.deepEqual(
        await analysisBoxes(page),
        RANKED.map((title) => ({ title, rows: [['-']] })),
      );
      const [[dash]] = await cellLooks(page.locator('.abox td').first());
      assert.equal(look(dash), `${GOLD} 700 right`);
    }));

  it('a database that fails to read: zero cards, no hint and no error text', T, () =>
    withPage(browser, panel, async (page) => {
      await stubJSON(page, 'analyse', emptyReport({ has_db: true, error: 'no such table: events' }));
      await openAnalysis(page);
      assert.deepEqual(
        await statCards(page),
        LABELS.map((l) => ['0', l]),
      );
      assert.equal(await page.locator('#ana_content .hint').count(), 0);
      assert.ok(!(await page.locator('#ana_content').innerText()).includes('no such table'));
    }));

  it('draws the cards and the ranked boxes of a full report', T, () =>
    withPage(browser, panel, async (page) => {
      await stubJSON(page, 'analyse', FULL);
      await openAnalysis(page);
      assert.deepEqual(await statCards(page), [
        ['1234', 'Evenements'],
        ['56', 'Spectateurs'],
        ['7890', 'Likes'],
        ['4321', 'Pieces'],
        ['210', 'Cadeaux'],
        ['345', 'Commentaires'],
        ['12', 'Follows'],
        ['3', 'Partages'],
      ]);
      assert.equal(await page.locator('#ana_content .hint').count(), 0);

      const boxes = await analysisBoxes(page);
      assert.deepEqual(boxes.slice(0, 6), [
        { title: RANKED[0], rows: [['1', 'Bob', '900 likes'], ['2', 'Alice', '450 likes']] },
        { title: RANKED[1], rows: [['1', 'Alice', `5000 ${COIN}`], ['2', ODD_NAME, `1200 ${COIN}`]] },
        { title: RANKED[2], rows: [['1', 'Alice', `3000 ${COIN}`]] },
        { title: RANKED[3], rows: [['1', 'Chatty', '42 msg']] },
        { title: RANKED[4], rows: [['1', 'Rose', '120x'], ['2', 'Lion', '2x']] },
        { title: '\u{1F451} Plus gros dons', rows: [['Alice', 'Lion', `29999 ${COIN}`], ['?', '', `500 ${COIN}`]] },
      ]);
      // Ranks are muted; viewer names are clickable, gift names are not.
      assert.equal(await page.locator('.acols .abox').nth(0).locator('td.arank').count(), 2);
      assert.equal(await page.locator('.acols .abox').nth(4).locator('td.clk').count(), 0);
      const [biggest] = await cellLooks(page.locator('.acols .abox').nth(5).locator('tr').first());
      assert.deepEqual(
        biggest.map((c) => `${c.className}: ${look(c)}`),
        [`clk: ${BLUE} 400 left`, `: ${MUTED} 400 left`, `: ${GOLD} 700 right`],
      );
    }));

  it('draws the hour strip, recent comments and events', T, () =>
    withPage(browser, panel, async (page) => {
      await stubJSON(page, 'analyse', FULL);
      await openAnalysis(page);
      const strip = await page.locator('.hbars').evaluate((s) => {
        const inner = s.clientHeight - parseFloat(getComputedStyle(s).paddingTop) - parseFloat(getComputedStyle(s).paddingBottom);
        return [...s.querySelectorAll('.hbar')].map((b) => ({
          share: Math.round((100 * b.getBoundingClientRect().height) / inner),
          title: b.title,
          label: b.textContent,
        }));
      });
      assert.deepEqual(strip, [
        { share: 100, title: '20h : 50', label: '20' },
        { share: 50, title: '21h : 25', label: '21' },
      ]);
      const hourBox = page.locator('.abox', { has: page.locator('.hbars') });
      assert.equal(await hourBox.locator('h4').textContent(), '\u{1F551} Activite par heure (0-23h)');
      assert.deepEqual(
        await hourBox.evaluate((b) => [getComputedStyle(b).marginTop, getComputedStyle(b).marginBottom, getComputedStyle(b).marginLeft]),
        ['14px', '14px', '0px'],
      );

      const boxes = await analysisBoxes(page);
      const comments = boxes.find((b) => b.title === '\u{1F4AC} Commentaires recents');
      assert.deepEqual(comments.rows, [
        ['05-01 21:10', 'Chatty', LONG],
        ['05-01 21:08', ODD_NAME, '<b>salut</b> & "toi"'],
      ]);
      const events = boxes.find((b) => b.title === '\u{1F4DC} Derniers evenements');
      assert.deepEqual(events.rows, [
        ['2024-05-01 21:12:00', 'Alice', `cadeau Rose (1 ${COIN})`],
        ['2024-05-01 21:11:30', 'Bob', `cadeau  (5 ${COIN})`],
        ['2024-05-01 21:11:00', 'Bob', '+15 likes'],
        ['2024-05-01 21:10:30', 'Chatty', LONG.slice(0, 60)],
        ['2024-05-01 21:10:00', 'Dan', 'follow'],
        ['2024-05-01 21:09:00', '?', ''],
      ]);
      // The message cells read as plain text, not as the gold last cell.
      const [comment] = await cellLooks(page.locator('.abox', { hasText: 'Commentaires recents' }).locator('tr').first());
      assert.equal(look(comment[2]), `${FG} 400 left`);
    }));

  it('draws the lives with their durations and the items with their times', T, () =>
    withPage(browser, panel, async (page) => {
      await stubJSON(page, 'analyse', FULL);
      await openAnalysis(page);
      const boxes = await analysisBoxes(page);
      const lives = boxes.find((b) => b.title === '\u{1F4FA} Statistiques par live');
      const row = (start, duration, top = 'Alice (20)') => [start, duration, '10', `20 ${COIN}`, '3', '4', '5', top];
      assert.deepEqual(lives.rows, [
        ['Debut', 'Duree', 'Likes', 'Pieces', 'Cadeaux', 'Coms', 'Spect.', 'Top don'],
        row('05-02 20:00', 'en cours'),
        row('05-02 19:00', 'en cours'),
        row('05-01 20:00', '0 min'),
        row('05-01 19:00', '1 min'),
        row('05-01 18:00', '1h0'),
        row('05-01 17:00', '0 min'),
        row('04-30 20:00', '1h5', '-'),
        row('04-29 20:00', '2h5', '-'),
      ]);
      const livesBox = page.locator('.abox', { hasText: 'Statistiques par live' });
      const liveLooks = await cellLooks(livesBox.locator('tr'));
      assert.deepEqual([...new Set(liveLooks.flat().map((c) => c.align))], ['left'], 'every column is left-aligned');
      const [header, first] = liveLooks;
      assert.deepEqual([look(header[0]), header[0].size, look(header[7])], [`${MUTED} 400 left`, '11px', `${GOLD} 700 left`]);
      assert.deepEqual([look(first[0]), look(first[7])], [`${MUTED} 400 left`, `${GOLD} 400 left`]);
      assert.equal(await livesBox.evaluate((b) => getComputedStyle(b).marginTop), '14px');

      const items = boxes.find((b) => b.title === '\u{1F3AF} Items les plus durs (temps de reussite proche des 5 min)');
      assert.deepEqual(
        items.rows.map((r) => [r[0], r[4]]),
        [
          ['Item', 'Temps moy. reussite'],
          ['Diamant', '4m00'],
          ['Obsidienne', '4m00'],
          ['Fer', '2m00'],
          ['Bois', '1m15'],
          ['Sable', '1m01'],
          ['Terre', '42s'],
          ['?', '-'],
        ],
      );
      assert.deepEqual(items.rows[1].slice(1, 4), ['3', '2', '1']);
      const looks = (await cellLooks(page.locator('.abox', { hasText: 'Items les plus durs' }).locator('tr'))).map((r) =>
        r.map(look),
      );
      assert.equal(looks[0][4], `${GOLD} 700 right`, 'header of the time column');
      assert.equal(looks[1][4], `${RED} 800 right`, '240 s');
      assert.equal(looks[2][4], `${GOLD} 700 right`, '239.9 s');
      assert.equal(looks[1][2], `${RED} 400 left`, 'misses');
      assert.equal(looks[1][3], `${MUTED} 400 left`, 'skips');
    }));

  it('keeps 14 px between the boxes and the hour labels inside their box', T, () =>
    withPage(browser, panel, async (page) => {
      for (const report of [FULL, { ...FULL, by_hour: [], comments_recent: [] }]) {
        await stubJSON(page, 'analyse', report);
        await openAnalysis(page);
        await page.locator('.anabar button').click();
        await page.waitForTimeout(300);
        const gaps = await page.locator('#ana_content > *').evaluateAll((els) =>
          els.slice(1).map((el, i) => ({
            box: el.querySelector(':scope > h4')?.textContent ?? el.className,
            gap: Math.round(el.getBoundingClientRect().top - els[i].getBoundingClientRect().bottom),
          })),
        );
        const grid = gaps.findIndex((g) => g.box === 'acols');
        assert.ok(grid >= 0 && grid < gaps.length - 1, JSON.stringify(gaps));
        for (const g of gaps.slice(grid + 1)) assert.equal(g.gap, 14, `space above ${g.box}`);
      }
      await stubJSON(page, 'analyse', FULL);
      await page.locator('.anabar button').click();
      await page.locator('.hbar').first().waitFor();
      const clipped = await page.locator('.hbar b').evaluateAll((labels) =>
        labels.filter((b) => b.getBoundingClientRect().bottom > b.closest('.abox').getBoundingClientRect().bottom - 1).length,
      );
      assert.equal(clipped, 0, 'hour labels cut by the bottom of their box');
    }));

  it('a name holding a double quote, "<" and "&" shows literally and opens exactly that profile', T, () =>
    withPage(browser, panel, async (page) => {
      await stubJSON(page, 'analyse', FULL);
      await openAnalysis(page);
      const asked = [];
      await stubJSON(page, 'profile', (url) => {
        asked.push(url.searchParams.get('name'));
        return { name: url.searchParams.get('name'), found: false, summary: {}, gifts: [], recent: [], days: [], vip_coins: 1200 };
      });
      const cell = page.locator('.abox', { hasText: 'Top donateurs (VIP)' }).locator('td.clk').nth(1);
      assert.equal(await cell.textContent(), ODD_NAME);
      await cell.click();
      await page.locator('#pbody .acard').first().waitFor();
      assert.deepEqual(asked, [ODD_NAME]);
      assert.equal(await page.locator('#pname').textContent(), `@${ODD_NAME}`);
    }));

  it('a name cell without a name opens nothing', T, () =>
    withPage(browser, panel, async (page) => {
      await stubJSON(page, 'analyse', FULL);
      await openAnalysis(page);
      let asked = 0;
      await stubJSON(page, 'profile', () => {
        asked += 1;
        return {};
      });
      await page.locator('td.clk', { hasText: '?' }).first().click();
      await page.waitForTimeout(300);
      assert.equal(asked, 0);
      assert.equal(await page.locator('#pmodal').isVisible(), false);
    }));
});

describe('building the view', () => {
  const failures = [
    { name: 'no reply', reply: 'abort' },
    { name: 'a reply that is not JSON', reply: '<html>oops' },
  ];
  for (const f of failures) {
    it(`${f.name} shows only "Erreur de lecture."`, T, () =>
      withPage(browser, panel, async (page) => {
        let reply = FULL;
        await stubJSON(page, 'analyse', () => reply);
        await openAnalysis(page);
        reply = f.reply;
        await page.locator('.anabar button').click();
        await page.waitForFunction(() => !ana_content.querySelector('.astat'), null, { timeout: 5000 });
        assert.equal(await page.locator('#ana_content').innerHTML(), '<div class="hint">Erreur de lecture.</div>');
      }));
  }

  it('builds anew at each tab click and "\u21BB Rafraichir", keeping the old content until the reply', T, () =>
    withPage(browser, panel, async (page) => {
      let builds = 0;
      let release;
      await page.route('**/api/analyse', async (route) => {
        builds += 1;
        const report = emptyReport({ totals: { events: builds } });
        if (builds === 4) await new Promise((resolve) => (release = resolve));
        await route.fulfill({ contentType: 'application/json', body: JSON.stringify(report) });
      });
      const events = () => page.locator('.acard .v').first().textContent();
      await openAnalysis(page);
      assert.equal(await events(), '1');
      await page.locator('#tab_ana').click();
      await page.waitForFunction(() => document.querySelector('.acard .v').textContent === '2');
      await page.locator('.anabar button', { hasText: '\u21BB Rafraichir' }).click();
      await page.waitForFunction(() => document.querySelector('.acard .v').textContent === '3');

      // Nothing refreshes the view while it shows.
      await page.waitForTimeout(2000);
      assert.equal(builds, 3);

      await page.locator('.anabar button').click();
      await page.waitForTimeout(500);
      assert.equal(builds, 4);
      assert.equal(await events(), '3', 'the former content stays while the reply is awaited');
      assert.equal(await page.locator('#ana_content .hint').count(), 1, 'no loading text');
      release();
      await page.waitForFunction(() => document.querySelector('.acard .v').textContent === '4');
    }));
});
