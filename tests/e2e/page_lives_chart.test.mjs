// The chart of the lives above their table in the analysis view: bars of
// coins on a square-root scale, a line of viewers, tooltips, the row a click
// marks, and its width following the window's, from reports that the browser
// serves in place of the program's.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { analysisBoxes, COIN, fakePanelAndBrowserForFile, openAnalysis, stubJSON, withPage } from './page_helpers.mjs';

let panel;
let browser;
fakePanelAndBrowserForFile((started, launched) => {
  panel = started;
  browser = launched;
});

const T = { timeout: 60000 };
const TITLE = '\u{1F4FA} Statistiques par live';

function live(start, end, coins, viewers, extra = {}) {
  return { id: 1, start, end, likes: 10, coins, gifts: 3, comments: 4, viewers, top_donor: 'Alice', top_coins: 20, ...extra };
}

function report(lives) {
  return {
    has_db: true, totals: {}, vip: [], top_likers: [], top_commenters: [], top_gifters: [], top_gifts: [],
    biggest: [], by_hour: [], by_day: [], recent: [], comments_recent: [], lives, items: [],
  };
}

// Newest first, as the report lists them: one live far above the others, one
// running, one with its values missing.
const LIVES = [
  live('2024-05-09 20:00:00', null, 400, 90),
  live('2024-05-08 20:00:00', '2024-05-08 21:30:00', 10000, 120),
  live('2024-05-07 20:00:00', '2024-05-07 20:45:00', null, null, { likes: null, top_donor: null }),
  live('2024-05-06 20:00:00', '2024-05-06 22:05:00', 100, 30),
  live('2024-05-05 18:30:00', '2024-05-05 19:00:00', 25, 60),
];

// What the chart drew: its plot area (from the grid lines: the bars' band,
// and the viewers' band above it), bars, points and labels.
function drawn(page) {
  return page.locator('.lchart').evaluate((chart) => {
    const lines = [...chart.querySelectorAll('.lgrid')];
    const heights = (selector) => [...chart.querySelectorAll(selector)].map((l) => Number(l.getAttribute('y1')));
    const grid = heights('.lgrid:not(.lview)');
    const viewerGrid = heights('.lgrid.lview');
    const box = (el) => el.getBBox();
    return {
      width: chart.clientWidth,
      svgWidth: Number(chart.querySelector('svg').getAttribute('width')),
      left: Number(lines[0].getAttribute('x1')),
      right: Number(lines[0].getAttribute('x2')),
      top: Math.min(...grid),
      bottom: Math.max(...grid),
      viewerTop: Math.min(...viewerGrid),
      viewerBottom: Math.max(...viewerGrid),
      bars: [...chart.querySelectorAll('.lbar')].map((b) => {
        const r = box(b);
        const style = getComputedStyle(b);
        return { x: r.x + r.width / 2, right: r.x + r.width, y: r.y, height: r.height, dash: style.strokeDasharray };
      }),
      points: [...chart.querySelectorAll('.lpt')].map((p) => ({ x: Number(p.getAttribute('cx')), y: Number(p.getAttribute('cy')) })),
      line: chart.querySelector('.lline').getAttribute('points'),
      labels: [...chart.querySelectorAll('text')].map((t) => t.textContent),
    };
  });
}

describe('the chart of the lives', () => {
  it('draws one bar and one point per live, oldest on the left, at their values on their scales', T, () =>
    withPage(browser, panel, async (page) => {
      await stubJSON(page, 'analyse', report(LIVES));
      await openAnalysis(page);
      const chart = await drawn(page);
      const oldestFirst = LIVES.slice().reverse();
      const plot = chart.bottom - chart.top;
      assert.equal(chart.bars.length, 5);
      assert.equal(chart.points.length, 5);
      for (let i = 1; i < 5; i++) assert.ok(chart.bars[i].x > chart.bars[i - 1].x, 'bars run left to right');
      oldestFirst.forEach((l, i) => {
        const coins = Math.sqrt((l.coins ?? 0) / 10000) * plot;
        // A live without coins keeps a sliver of a bar, to hover and click.
        assert.ok(Math.abs(chart.bars[i].height - Math.max(coins, 1)) < 0.2, `bar of ${l.start}: ${chart.bars[i].height} for ${coins}`);
        assert.ok(Math.abs(chart.bars[i].y + chart.bars[i].height - chart.bottom) < 0.2, 'bars stand on the axis');
        const viewers = chart.viewerBottom - ((l.viewers ?? 0) / 120) * (chart.viewerBottom - chart.viewerTop);
        assert.ok(Math.abs(chart.points[i].y - viewers) < 0.2, `point of ${l.start}: ${chart.points[i].y} for ${viewers}`);
        assert.ok(Math.abs(chart.points[i].x - chart.bars[i].x) < 0.2, 'each point above its bar');
      });
      // The viewers' band stands above the tallest bar.
      assert.ok(chart.viewerBottom < chart.top && chart.viewerTop >= 0, `viewers ${chart.viewerTop}-${chart.viewerBottom}, bars from ${chart.top}`);
      // The smallest live stays visible beside one 400 times larger: a
      // twentieth of the height (to the tenth of a pixel the bars are drawn at).
      assert.ok(chart.bars[0].height >= plot / 20 - 0.1, `${chart.bars[0].height} of ${plot}`);
      assert.equal(chart.line, chart.points.map((p) => `${p.x.toFixed(1)},${p.y.toFixed(1)}`).join(' '));
      assert.deepEqual(chart.labels, [
        '10k', '2500', '0', '120', '0', 'Pieces (echelle racine)', 'Spectateurs', '05/05', '09/05',
      ]);
      // The table below is the one it always was.
      const lives = (await analysisBoxes(page)).find((b) => b.title === TITLE);
      assert.equal(lives.rows.length, 6);
      assert.deepEqual(lives.rows[1], ['05-09 20:00', 'en cours', '10', `400 ${COIN}`, '3', '4', '90', 'Alice (20)']);
    }));

  it('draws a live still running with a dashed outline, the others without', T, () =>
    withPage(browser, panel, async (page) => {
      const lives = [live('2024-05-09 20:00:00', ''), ...LIVES.slice(1)].map((l, i) => (i === 0 ? { ...l, coins: 50, viewers: 5 } : l));
      await stubJSON(page, 'analyse', report([...lives.slice(0, 4), live('2024-05-04 20:00:00', null, 5, 5)]));
      await openAnalysis(page);
      const dashes = (await drawn(page)).bars.map((b) => b.dash !== 'none');
      assert.deepEqual(dashes, [true, false, false, false, true]);
    }));

  it('hovering a bar tells the live: start, duration, coins, viewers, likes, top donor; "-" for what is missing', T, () =>
    withPage(browser, panel, async (page) => {
      await stubJSON(page, 'analyse', report(LIVES));
      await openAnalysis(page);
      const tip = page.locator('.ltip');
      const cases = [
        { bar: 0, lines: ['05/05 18:30', 'Duree : 30 min', `Pieces : 25 ${COIN}`, 'Spectateurs : 60', 'Likes : 10', 'Top don : Alice (20)'] },
        { bar: 2, lines: ['07/05 20:00', 'Duree : 45 min', 'Pieces : -', 'Spectateurs : -', 'Likes : -', 'Top don : -'] },
        { bar: 4, lines: ['09/05 20:00', 'Duree : en cours', `Pieces : 400 ${COIN}`, 'Spectateurs : 90', 'Likes : 10', 'Top don : Alice (20)'] },
      ];
      for (const c of cases) {
        await page.locator('.lhit').nth(c.bar).hover();
        await tip.waitFor({ state: 'visible' });
        assert.deepEqual((await tip.innerText()).split('\n'), c.lines);
        // Beside the bar, never over it.
        const [bar, shown] = await Promise.all([page.locator('.lbar').nth(c.bar).boundingBox(), tip.boundingBox()]);
        assert.ok(shown.x >= bar.x + bar.width || shown.x + shown.width <= bar.x, `tip over bar ${c.bar}`);
      }
      await page.mouse.move(5, 5);
      await tip.waitFor({ state: 'hidden' });
    }));

  it('clicking a bar marks its row, in a look of its own, and brings it into view', T, () =>
    withPage(
      browser,
      panel,
      async (page) => {
        const many = Array.from({ length: 40 }, (_, i) => {
          const day = String(1 + (i % 28)).padStart(2, '0');
          return live(`2024-${String(12 - Math.floor(i / 28)).padStart(2, '0')}-${day} 20:00:00`, null, 100 + i, 10 + i);
        });
        await stubJSON(page, 'analyse', report(many));
        await openAnalysis(page);
        const rows = page.locator('.llives tr[data-live]');
        const marked = () => rows.evaluateAll((trs) => trs.map((tr, i) => (tr.classList.contains('lmark') ? i : -1)).filter((i) => i >= 0));
        const inView = (index) =>
          rows.nth(index).evaluate((tr) => {
            const r = tr.getBoundingClientRect();
            return r.top >= 0 && r.bottom <= window.innerHeight;
          });
        assert.equal(await inView(39), false, 'the oldest live is out of view to begin with');

        await page.locator('.lhit').nth(0).click();
        assert.deepEqual(await marked(), [39], 'the oldest live is the last row');
        assert.equal(await inView(39), true);
        const background = (index) => rows.nth(index).locator('td').first().evaluate((td) => getComputedStyle(td).backgroundColor);
        const markedLook = await background(39);
        const plainLook = await background(38);
        assert.notEqual(markedLook, plainLook);
        await rows.nth(38).hover();
        const hoveredLook = await background(38);
        assert.notEqual(hoveredLook, plainLook, 'a hovered row is tinted');
        assert.notEqual(hoveredLook, markedLook, 'the marked row stands out from a hovered one');

        await page.locator('.llives h4').scrollIntoViewIfNeeded();
        await page.locator('.lhit').nth(39).focus();
        await page.keyboard.press('Enter');
        assert.deepEqual(await marked(), [0], 'one row marked at a time; Enter on a focused bar as a click');
      },
      { height: 700 },
    ));

  it('shows no chart for no live or one live', T, () =>
    withPage(browser, panel, async (page) => {
      for (const lives of [[], [LIVES[0]]]) {
        await stubJSON(page, 'analyse', report(lives));
        await openAnalysis(page);
        assert.equal(await page.locator('.lchart').count(), 0, `${lives.length} live(s)`);
        await page.unrouteAll();
      }
      assert.equal((await analysisBoxes(page)).filter((b) => b.title === TITLE).length, 1);
    }));

  it('follows the width of the window', T, () =>
    withPage(
      browser,
      panel,
      async (page) => {
        await stubJSON(page, 'analyse', report(LIVES));
        await openAnalysis(page);
        for (const width of [1920, 1180, 1500]) {
          await page.setViewportSize({ width, height: 900 });
          await page.waitForFunction(
            () => {
              const chart = document.querySelector('.lchart');
              return Number(chart.querySelector('svg').getAttribute('width')) === chart.clientWidth;
            },
            null,
            { timeout: 5000 },
          );
          const chart = await drawn(page);
          assert.ok(chart.width > width - 120, `${chart.width} wide in a ${width} px window`);
          assert.ok(chart.left < 60 && chart.right > chart.width - 60, `plot from ${chart.left} to ${chart.right}`);
          // Each live in the middle of an equal share of the plot.
          const slot = (chart.right - chart.left) / chart.bars.length;
          chart.bars.forEach((bar, i) => assert.ok(Math.abs(bar.x - (chart.left + slot * (i + 0.5))) < 0.2, `bar ${i} at ${bar.x}`));
        }
      },
      { width: 1400 },
    ));
});
