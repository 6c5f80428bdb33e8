// A viewer's lives in the profile card: first and last visit, the lives
// attended, and the chart of their coins in the latest lives (the lives
// chart's bars, scale and tooltip), from profiles that the browser serves in
// place of the program's, then from the program's own over a database.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
  analysisBoxes,
  COIN,
  fakePanelAndBrowserForFile,
  openAnalysis,
  startFakePanel,
  stubJSON,
  withPage,
  writeEventDb,
} from './page_helpers.mjs';

let panel;
let browser;
fakePanelAndBrowserForFile((started, launched) => {
  panel = started;
  browser = launched;
});

const T = { timeout: 60000 };
const TITLE = '\u{1F4FA} Ses lives';

function live(id, start, end, coins) {
  return { id, start, end, coins };
}

// Newest first, as the program lists them: one live far above the others,
// one running, one that the lives table does not list.
const LIVES = [
  live(42, '2024-05-09 20:00:00', null, 400),
  live(41, '2024-05-08 20:00:00', '2024-05-08 21:30:00', 10000),
  live(40, '2024-05-07 20:00:00', '2024-05-07 20:45:00', 0),
  live(7, null, null, 25),
];

function profile(name, extra = {}) {
  return {
    name,
    found: true,
    summary: {
      events: 40, likes: 250, comments: 7, gifts: 12, coins: 10425, follows: 1, shares: 2, days: 3,
      first: '2024-04-01 20:01:02', last: '2024-05-09 21:03:04', account: 'streamer',
    },
    gifts: [{ name: 'Rose', count: 10, coins: 200 }],
    recent: [{ ts: '2024-05-09 21:03:04', kind: 'like', gift: null, coins: null, count: 30, message: null }],
    days: [{ d: '2024-05-09', v: 30 }],
    vip_coins: 0,
    lives_attended: 12,
    last_lives: LIVES,
    ...extra,
  };
}

function reportWith(names) {
  const report = { has_db: true, totals: {}, vip: names.map((name) => ({ name, coins: 1 })) };
  for (const key of ['top_likers', 'top_commenters', 'top_gifters', 'top_gifts', 'biggest', 'by_hour', 'by_day']) {
    report[key] = [];
  }
  return { ...report, recent: [], comments_recent: [], lives: [], items: [] };
}

async function openCard(page, name) {
  await openAnalysis(page);
  await page.locator('#ana_content td.clk').filter({ hasText: name }).first().click();
  await page.waitForFunction(() => pbody.textContent !== 'Chargement...', null, { timeout: 5000 });
}

// What the card's chart drew: its bars' band, bars, labels, and what the
// viewers' line of the analysis chart would have left.
function drawn(page) {
  return page.locator('#pbody .lchart').evaluate((chart) => {
    const grid = [...chart.querySelectorAll('.lgrid')].map((l) => Number(l.getAttribute('y1')));
    return {
      top: Math.min(...grid),
      bottom: Math.max(...grid),
      bars: [...chart.querySelectorAll('.lbar')].map((b) => {
        const r = b.getBBox();
        return { x: r.x + r.width / 2, y: r.y, height: r.height, dash: getComputedStyle(b).strokeDasharray };
      }),
      viewers: chart.querySelectorAll('.lline, .lpt, .lgrid.lview').length,
      labels: [...chart.querySelectorAll('text')].map((t) => t.textContent),
    };
  });
}

async function tipOf(page, bar) {
  await page.locator('#pbody .lhit').nth(bar).hover();
  const tip = page.locator('#pbody .ltip');
  await tip.waitFor({ state: 'visible' });
  return (await tip.innerText()).split('\n');
}

describe("a viewer's lives in the profile card", () => {
  it('tells the first and last visit and the lives attended, above the other boxes', T, () =>
    withPage(browser, panel, async (page) => {
      await stubJSON(page, 'analyse', reportWith(['Alice']));
      await stubJSON(page, 'profile', profile('Alice'));
      await openCard(page, 'Alice');
      const boxes = await analysisBoxes(page, '#pbody');
      assert.deepEqual(boxes.map((b) => b.title), [TITLE, '\u{1F381} Ses cadeaux', '\u{1F4DC} Ses dernieres actions']);
      assert.deepEqual(boxes[0].rows, [
        ['Premiere visite', '2024-04-01 20:01:02'],
        ['Derniere visite', '2024-05-09 21:03:04'],
        ['Lives suivis', '12'],
      ]);
      // The card's summary line stays the one it always was.
      assert.equal(await page.locator('#pbody > .hint').count(), 1);
    }));

  it('draws one bar per live, oldest on the left, on the square-root scale, without the viewers', T, () =>
    withPage(browser, panel, async (page) => {
      await stubJSON(page, 'analyse', reportWith(['Alice']));
      await stubJSON(page, 'profile', profile('Alice'));
      await openCard(page, 'Alice');
      const chart = await drawn(page);
      const plot = chart.bottom - chart.top;
      const oldestFirst = LIVES.slice().reverse();
      assert.equal(chart.bars.length, 4);
      for (let i = 1; i < 4; i++) assert.ok(chart.bars[i].x > chart.bars[i - 1].x, 'bars run left to right');
      oldestFirst.forEach((l, i) => {
        const height = Math.max(Math.sqrt(l.coins / 10000) * plot, 1);
        assert.ok(Math.abs(chart.bars[i].height - height) < 0.2, `bar of live ${l.id}: ${chart.bars[i].height} for ${height}`);
        assert.ok(Math.abs(chart.bars[i].y + chart.bars[i].height - chart.bottom) < 0.2, 'bars stand on the axis');
      });
      assert.deepEqual(chart.bars.map((b) => b.dash !== 'none'), [false, false, false, true], 'the running live dashed');
      assert.equal(chart.viewers, 0);
      // The left end's live has no start: its date is left out.
      assert.deepEqual(chart.labels, ['10k', '2500', '0', 'Pieces (echelle racine)', '', '09/05']);
    }));

  it("hovering a bar tells the live's start, number, duration and the viewer's coins in it", T, () =>
    withPage(browser, panel, async (page) => {
      await stubJSON(page, 'analyse', reportWith(['Alice']));
      await stubJSON(page, 'profile', profile('Alice'));
      await openCard(page, 'Alice');
      const cases = [
        { bar: 0, lines: ['-', 'Live #7', 'Duree : -', `Pieces : 25 ${COIN}`] },
        { bar: 2, lines: ['08/05 20:00', 'Live #41', 'Duree : 1h30', `Pieces : 10000 ${COIN}`] },
        { bar: 3, lines: ['09/05 20:00', 'Live #42', 'Duree : en cours', `Pieces : 400 ${COIN}`] },
      ];
      for (const c of cases) {
        assert.deepEqual(await tipOf(page, c.bar), c.lines);
        const [bar, shown] = await Promise.all([page.locator('#pbody .lbar').nth(c.bar).boundingBox(), page.locator('#pbody .ltip').boundingBox()]);
        assert.ok(shown.x >= bar.x + bar.width || shown.x + shown.width <= bar.x, `tip over bar ${c.bar}`);
      }
      // A click on a bar leaves the card open and changes nothing.
      await page.locator('#pbody .lhit').nth(1).click();
      assert.ok(await page.locator('#pmodal').isVisible());
    }));

  const without = [
    { name: 'known only from the VIP file', reply: { ...profile('Vip'), found: false, lives_attended: 0, last_lives: [] }, box: false },
    { name: 'a program that lists no lives yet', reply: (({ lives_attended, last_lives, ...rest }) => rest)(profile('Old')), box: false },
    { name: 'found, but never during a live', reply: profile('Off', { lives_attended: 0, last_lives: [] }), box: true },
  ];
  for (const c of without) {
    it(`${c.name}: ${c.box ? 'the lines without a chart' : 'no lives box'}`, T, () =>
      withPage(browser, panel, async (page) => {
        await stubJSON(page, 'analyse', reportWith([c.reply.name]));
        await stubJSON(page, 'profile', c.reply);
        await openCard(page, c.reply.name);
        const titles = (await analysisBoxes(page, '#pbody')).map((b) => b.title);
        assert.equal(titles.includes(TITLE), c.box);
        assert.equal(await page.locator('#pbody .lchart').count(), 0);
      }),
    );
  }

  it("leaves the analysis view's chart following the window's width", T, () =>
    withPage(browser, panel, async (page) => {
      const lives = [1, 2, 3].map((i) => ({ ...live(i, `2024-05-0${i} 20:00:00`, `2024-05-0${i} 21:00:00`, 10 * i), viewers: i }));
      await stubJSON(page, 'analyse', { ...reportWith(['Alice']), lives });
      await stubJSON(page, 'profile', profile('Alice'));
      await openCard(page, 'Alice');
      await page.keyboard.press('Escape');
      await page.setViewportSize({ width: 1100, height: 880 });
      await page.waitForFunction(
        () => {
          const chart = document.querySelector('#ana_content .lchart');
          return Number(chart.querySelector('svg').getAttribute('width')) === chart.clientWidth;
        },
        null,
        { timeout: 5000 },
      );
    }));
});

describe("the program's own lives of a viewer", () => {
  // Lives 1 to 25; Regular comes to each and gives its number of coins in
  // the odd ones, and also writes without a live.
  const LIVE_ROWS = Array.from({ length: 25 }, (_, i) => ({
    id: i + 1,
    account: i % 2 ? 'other' : 'streamer',
    start_ts: `2024-06-${String(i + 1).padStart(2, '0')} 20:00:00`,
    end_ts: i === 24 ? null : `2024-06-${String(i + 1).padStart(2, '0')} 22:00:00`,
  }));
  const EVENTS = LIVE_ROWS.flatMap((l) => [
    { ts: `${l.start_ts.slice(0, 10)} 20:30:00`, kind: 'like', viewer: 'Regular', count: 1, live_id: l.id },
    ...(l.id % 2 ? [{ ts: `${l.start_ts.slice(0, 10)} 20:40:00`, kind: 'gift', viewer: 'Regular', gift: 'Rose', coins: l.id, count: 1, live_id: l.id }] : []),
  ]).concat([{ ts: '2024-05-01 10:00:00', kind: 'gift', viewer: 'Regular', gift: 'Lion', coins: 999, count: 1, live_id: null }])
    .map((e, i) => ({ id: i + 1, account: 'streamer', ...e }));

  let own;
  before(async () => {
    own = await startFakePanel();
    await writeEventDb(path.join(own.dir, 'tiktok_events.db'), { events: EVENTS, lives: LIVE_ROWS });
  });
  after(async () => {
    await own?.stop();
  });

  it('lists the twenty latest of 25 lives, a row without a live in none of them', T, () =>
    withPage(browser, own, async (page) => {
      await openAnalysis(page);
      await page.locator('#ana_content td.clk').filter({ hasText: 'Regular' }).first().click();
      await page.locator('#pbody .lchart svg').waitFor();
      const box = (await analysisBoxes(page, '#pbody')).find((b) => b.title === TITLE);
      assert.deepEqual(box.rows, [
        ['Premiere visite', '2024-05-01 10:00:00'],
        ['Derniere visite', '2024-06-25 20:40:00'],
        ['Lives suivis', '25'],
      ]);
      assert.equal(await page.locator('#pbody .lbar').count(), 20);
      assert.deepEqual(await tipOf(page, 0), ['06/06 20:00', 'Live #6', 'Duree : 2h0', `Pieces : 0 ${COIN}`]);
      assert.deepEqual(await tipOf(page, 19), ['25/06 20:00', 'Live #25', 'Duree : en cours', `Pieces : 25 ${COIN}`]);
      const tallest = await page.locator('#pbody .lbar').evaluateAll((bars) => bars.map((b) => b.getBBox().height));
      assert.equal(tallest.indexOf(Math.max(...tallest)), 19, 'the 999 coins outside a live are in no bar');
    }));
});
