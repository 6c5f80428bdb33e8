// The page at the widths of everyday windows, from the panel's smallest up:
// every action's message whole and, for a refusal, red; the header's rows and
// its server buttons side by side; the current mode marked while the server
// is stopped; the figures inside their cards; the chart's viewers above its
// bars; the row a bar marks in the middle of the view.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, describe, it } from 'node:test';
import {
  getStatus,
  launchBrowser,
  nextPoll,
  openAnalysis,
  post,
  startFakePanel,
  stubJSON,
  stubStatus,
  waitForStatus,
  withPage,
} from './page_helpers.mjs';

let panel;
let browser;
before(async () => {
  panel = await startFakePanel({ env: { FAKE_JAVA_READY: '1', FAKE_JAVA_READY_AFTER: '1' } });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await panel?.stop();
});
// Each test starts with nothing running.
afterEach(async () => {
  if ((await post(panel.port, 'stop_server')).ok) await waitForStatus(panel.port, { server: 'off' });
});

const T = { timeout: 120000 };
// The panel's smallest window (PANEL_MIN_WIDTH), a laptop's, a full-HD screen.
const WIDTHS = [1180, 1400, 1920];
const STOPPED = { server: 'off', tools: 'off', mode: 'objectif', dashboard: false };

// A color of the page's palette, as the browser computes it.
function paletteColor(page, variable) {
  return page.evaluate((v) => {
    const probe = document.createElement('span');
    probe.style.color = `var(${v})`;
    document.body.append(probe);
    const color = getComputedStyle(probe).color;
    probe.remove();
    return color;
  }, variable);
}

// The message line as shown: its text and color, whether its box cuts it,
// and every place where its text is not what the eye meets (covered by
// another element, outside its box or the window) or where a header control
// overlaps its box.
function shownMessage(page) {
  return page.evaluate(() => {
    const line = document.getElementById('msg');
    const box = line.getBoundingClientRect();
    const faults = [];
    const range = document.createRange();
    range.selectNodeContents(line);
    for (const r of range.getClientRects()) {
      if (r.left < box.left - 0.5 || r.right > box.right + 0.5 || r.top < box.top - 0.5 || r.bottom > box.bottom + 0.5) {
        faults.push(`text ${r.left},${r.top}-${r.right},${r.bottom} outside its box`);
      }
      if (r.left < 0 || r.right > innerWidth || r.top < 0 || r.bottom > innerHeight) faults.push('text outside the window');
      const middle = (r.top + r.bottom) / 2;
      for (const x of [r.left + 1, (r.left + r.right) / 2, r.right - 1]) {
        const seen = document.elementFromPoint(x, middle);
        if (!line.contains(seen)) faults.push(`text at ${Math.round(x)},${Math.round(middle)} covered by ${seen?.outerHTML.slice(0, 60)}`);
      }
    }
    for (const control of document.querySelectorAll('.bar button, .bar .tab, .bar .dot, .bar .brand')) {
      const r = control.getBoundingClientRect();
      if (r.left < box.right && r.right > box.left && r.top < box.bottom && r.bottom > box.top) {
        faults.push(`box overlaps ${control.textContent.trim()}`);
      }
    }
    return {
      text: line.textContent,
      color: getComputedStyle(line).color,
      cut: line.scrollWidth !== line.clientWidth || line.scrollHeight !== line.clientHeight,
      faults,
    };
  });
}

const WORLDS = ['world', 'world_nether', 'world_the_end'];

// Each action as a user triggers it, answered by the real program. `status`
// stands in for the panel's status where the page must believe something
// runs that does not, so that the program refuses.
const ACTIONS = [
  { name: 'a desktop shortcut off Windows', text: 'Windows uniquement', ok: false, run: (page) => page.locator('.bar button', { hasText: 'Raccourci' }).click() },
  {
    name: 'a start without server.jar',
    text: 'server.jar introuvable',
    ok: false,
    prepare: () => fs.renameSync(path.join(panel.dir, 'server.jar'), path.join(panel.dir, 'server.jar.away')),
    run: (page) => page.locator('#b_obj').click(),
    restore: () => fs.renameSync(path.join(panel.dir, 'server.jar.away'), path.join(panel.dir, 'server.jar')),
  },
  {
    name: 'a stop of a server that is not running',
    text: 'Serveur non lance',
    ok: false,
    status: { ...STOPPED, server: 'on' },
    run: (page) => page.locator('#b_obj').click(),
  },
  {
    name: 'a stop of a bot that is not running',
    text: 'Tools non lances',
    ok: false,
    status: { ...STOPPED, tools: 'on' },
    run: (page) => page.locator('#b_tools').click(),
  },
  { name: 'the objective window', text: /^Fenetre overlay (deja )?ouverte$/, ok: true, run: (page) => page.locator('.bar button[title^="Fenetre plein ecran"]').click() },
  {
    // The longest text of a success: two lines at the smallest width.
    name: 'a world deleted with its three folders',
    text: `Monde objectif supprime (${WORLDS.join(', ')})`,
    ok: true,
    prepare: () => WORLDS.forEach((w) => fs.mkdirSync(path.join(panel.dir, w), { recursive: true })),
    run: async (page) => {
      await page.locator('.bar button.dg').click();
      await page.locator('#w_delete').click();
    },
  },
];

describe('messages', () => {
  for (const width of WIDTHS) {
    for (const action of ACTIONS) {
      it(`at ${width} px, ${action.name}: its whole message, ${action.ok ? 'green' : 'red'}`, T, async () => {
        assert.equal((await getStatus(panel.port)).mode, 'objectif');
        action.prepare?.();
        try {
          await withPage(
            browser,
            panel,
            async (page) => {
              await nextPoll(page);
              await action.run(page);
              await page.waitForFunction(() => document.getElementById('msg').textContent !== '', null, { timeout: 5000 });
              const shown = await shownMessage(page);
              if (action.text instanceof RegExp) assert.match(shown.text, action.text);
              else assert.equal(shown.text, action.text);
              assert.equal(shown.cut, false, 'the line cuts its text');
              assert.deepEqual(shown.faults, []);
              const want = await paletteColor(page, action.ok ? '--grn' : '--red');
              assert.equal(shown.color, want, `${action.ok ? 'a success' : 'a refusal'} in ${want}`);
            },
            { width, setup: action.status && ((page) => stubStatus(page, action.status)) },
          );
        } finally {
          action.restore?.();
        }
      });
    }
  }

  it('a message that fails to arrive is red; a success after a refusal is green again', T, () =>
    withPage(browser, panel, async (page) => {
      const red = await paletteColor(page, '--red');
      const green = await paletteColor(page, '--grn');
      await page.route('**/api/broken', (route) => route.abort());
      await page.evaluate(() => post('broken'));
      assert.deepEqual(await page.evaluate(() => [msg.textContent, getComputedStyle(msg).color]), ['Erreur', red]);
      await page.evaluate(() => post('add_shortcut'));
      assert.equal((await shownMessage(page)).color, red);
      await page.route('**/api/fine', (route) => route.fulfill({ contentType: 'application/json', body: '{"ok": true, "msg": "fait"}' }));
      await page.evaluate(() => post('fine'));
      assert.deepEqual(await page.evaluate(() => [msg.textContent, getComputedStyle(msg).color]), ['fait', green]);
    }));
});

// The top, bottom and vertical middle of each element.
function rowsOf(page, selector) {
  return page.locator(selector).evaluateAll((els) =>
    els.map((e) => {
      const r = e.getBoundingClientRect();
      return { name: e.textContent.trim(), left: r.left, right: r.right, top: r.top, bottom: r.bottom, middle: (r.top + r.bottom) / 2 };
    }),
  );
}

describe('header', () => {
  const NAV = '.bar .brand, .bar .dot, .bar .tab, .bar button[title="Recharger le dashboard"]';
  const ACTS = '.bar button:not([title="Recharger le dashboard"])';
  const looks = [
    { name: 'stopped', status: STOPPED },
    { name: 'starting in mode "survie"', status: { ...STOPPED, server: 'starting', mode: 'survie' } },
    { name: 'running with the bot', status: { ...STOPPED, server: 'on', tools: 'on' } },
  ];
  for (const width of WIDTHS) {
    it(`at ${width} px: the brand, lights and tabs on one row, the actions on the next, the server buttons side by side`, T, () => {
      const state = { status: STOPPED };
      return withPage(
        browser,
        panel,
        async (page) => {
          let first;
          for (const look of looks) {
            state.status = look.status;
            await nextPoll(page);
            const nav = await rowsOf(page, NAV);
            const acts = await rowsOf(page, ACTS);
            const [obj, surv] = acts;
            assert.ok(Math.abs(obj.top - surv.top) < 0.5 && surv.left > obj.right, `${look.name}: ${JSON.stringify([obj, surv])}`);
            for (const item of nav) assert.ok(Math.abs(item.middle - nav[0].middle) < 4, `${look.name}: ${item.name} off the first row`);
            for (const item of acts) assert.ok(Math.abs(item.middle - obj.middle) < 4, `${look.name}: ${item.name} off the actions' row`);
            assert.ok(obj.top > Math.max(...nav.map((i) => i.bottom)), `${look.name}: the actions under the first row`);
            for (const row of [nav, acts]) {
              for (let i = 1; i < row.length; i += 1) assert.ok(row[i].left >= row[i - 1].right - 0.5, `${row[i].name} overlaps`);
              assert.ok(row.every((item) => item.left >= 0 && item.right <= width), 'inside the window');
            }
            // The same places whatever the buttons say.
            const places = [...nav, ...acts].map((i) => [Math.round(i.top), Math.round(i.left)].join());
            if (first) assert.deepEqual(places.slice(0, nav.length), first.slice(0, nav.length), `${look.name}: the first row moved`);
            first ??= places;
          }
        },
        { width, setup: (page) => stubStatus(page, () => state.status) },
      );
    });
  }

  for (const width of WIDTHS) {
    it(`at ${width} px, after a stop the button of the stopped server's mode is marked`, T, () =>
      withPage(
        browser,
        panel,
        async (page) => {
          const marks = () =>
            page.evaluate(() =>
              ['b_obj', 'b_surv'].map((id) => {
                const b = document.getElementById(id);
                return { current: b.getAttribute('aria-current'), ring: getComputedStyle(b).boxShadow };
              }),
            );
          // Survie first, so that the test leaves the panel in its first mode.
          for (const [mode, button, marked] of [['survie', '#b_surv', 1], ['objectif', '#b_obj', 0]]) {
            await page.locator(button).click();
            await waitForStatus(panel.port, { server: 'on', mode });
            await nextPoll(page);
            assert.deepEqual((await marks()).map((m) => m.current), [null, null], 'no mark while it runs');
            await page.locator(button).click();
            await waitForStatus(panel.port, { server: 'off' });
            await nextPoll(page);
            const [obj, surv] = await marks();
            const [on, off] = marked === 0 ? [obj, surv] : [surv, obj];
            assert.equal(on.current, 'true', `${mode} marked`);
            assert.equal(off.current, null);
            assert.notEqual(on.ring, 'none');
            assert.notEqual(on.ring, off.ring, 'the mark shows');
          }
        },
        { width },
      ));
  }
});

// An analysis report of the given totals and lives, nothing else.
function report(totals, lives = [], items = []) {
  return {
    has_db: true, totals, vip: [], top_likers: [], top_commenters: [], top_gifters: [], top_gifts: [],
    biggest: [], by_hour: [], by_day: [], recent: [], comments_recent: [], lives, items,
  };
}

const KEYS = ['events', 'viewers', 'likes', 'coins', 'gifts', 'comments', 'follows', 'shares'];

// Figures from one digit to twelve; 8 is the widest digit of most fonts.
const FIGURES = [
  { name: 'twelve digits in every card', values: KEYS.map(() => 888888888888) },
  { name: 'the figures of a year of lives', values: [1000000, 59954, 4372840, 11962830, 198535, 199717, 30057, 20269] },
  { name: 'one to twelve digits side by side', values: [8, 88888, 888888888888, 11962830, 0, 8888888888, 88, 888888888888] },
];

// The cards as drawn: each one's figure, whether it fits, and its rows.
function drawnCards(page) {
  return page.locator('#ana_content .astat .acard').evaluateAll((cards) =>
    cards.map((card) => {
      const figure = card.querySelector('.v');
      const range = document.createRange();
      range.selectNodeContents(figure);
      const text = range.getBoundingClientRect();
      const c = card.getBoundingClientRect();
      const style = getComputedStyle(card);
      const inner = { left: c.left + parseFloat(style.borderLeftWidth), right: c.right - parseFloat(style.borderRightWidth) };
      return {
        figure: figure.textContent,
        fits: figure.scrollWidth <= figure.clientWidth && text.left >= inner.left && text.right <= inner.right,
        size: parseFloat(getComputedStyle(figure).fontSize),
        top: Math.round(c.top),
      };
    }),
  );
}

function assertCards(cards, values, where) {
  assert.deepEqual(cards.map((c) => c.figure), values.map(String), where);
  for (const c of cards) assert.ok(c.fits, `${where}: ${c.figure} at ${c.size} px past its card`);
  for (const c of cards) assert.ok(c.size >= 14, `${where}: ${c.figure} at ${c.size} px`);
  const rows = [...new Set(cards.map((c) => c.top))].map((top) => cards.filter((c) => c.top === top).length);
  assert.ok(JSON.stringify(rows) === '[8]' || JSON.stringify(rows) === '[4,4]', `${where}: rows of ${rows}`);
}

describe('stat cards', () => {
  // 1540 px: the narrowest window with the eight cards on one row.
  for (const width of [...WIDTHS, 1540]) {
    it(`at ${width} px every figure up to twelve digits fits its card, in full rows`, T, () =>
      withPage(
        browser,
        panel,
        async (page) => {
          for (const f of FIGURES) {
            await page.unrouteAll();
            await stubJSON(page, 'analyse', report(Object.fromEntries(KEYS.map((k, i) => [k, f.values[i]]))));
            await openAnalysis(page);
            assertCards(await drawnCards(page), f.values, f.name);
            // A small figure keeps the full size.
            const cards = await drawnCards(page);
            f.values.forEach((v, i) => String(v).length <= 5 && assert.equal(cards[i].size, 26, `${v} at full size`));
            await page.locator('#tab_dash').click();
          }
        },
        { width },
      ));
  }

  it('fits the figures again as the window narrows and widens', T, () =>
    withPage(
      browser,
      panel,
      async (page) => {
        const values = FIGURES[2].values;
        await stubJSON(page, 'analyse', report(Object.fromEntries(KEYS.map((k, i) => [k, values[i]]))));
        await openAnalysis(page);
        const sizes = [];
        for (const width of [1920, 1540, 1180, 1920]) {
          await page.setViewportSize({ width, height: 900 });
          await page.waitForTimeout(200);
          const cards = await drawnCards(page);
          assertCards(cards, values, `${width} px`);
          sizes.push(cards.map((c) => c.size));
        }
        assert.deepEqual(sizes[3], sizes[0], 'back to the sizes of the wide window');
      },
      { width: 1920 },
    ));
});

// A live of two hours from `start` ("YYYY-MM-DD HH:MM:SS").
function live(start, coins, viewers) {
  const end = start.replace(' 20:', ' 22:');
  return { id: 1, start, end, likes: 10, coins, gifts: 3, comments: 4, viewers, top_donor: 'Alice', top_coins: 20 };
}

describe('the chart of the lives', () => {
  // Newest first. The most viewers on the most coins, then no viewer on as
  // many coins: the line's highest and lowest points over the tallest bars.
  const LIVES = [
    live('2024-03-06 20:00:00', 900, 40),
    live('2024-03-05 20:00:00', 50000, 0),
    live('2024-03-04 20:00:00', 50000, 1200),
    live('2024-03-03 20:00:00', 12000, 800),
    live('2024-03-02 20:00:00', 0, 1100),
    live('2024-03-01 20:00:00', 300, 5),
  ];
  for (const width of WIDTHS) {
    it(`at ${width} px the viewers' line runs above every bar`, T, () =>
      withPage(
        browser,
        panel,
        async (page) => {
          await stubJSON(page, 'analyse', report({}, LIVES));
          await openAnalysis(page);
          const chart = await page.locator('.lchart svg').evaluate((svg) => ({
            barTops: [...svg.querySelectorAll('.lbar')].map((b) => b.getBBox().y),
            points: [...svg.querySelectorAll('.lpt')].map((p) => ({ y: p.getBBox().y, height: p.getBBox().height })),
            line: { y: svg.querySelector('.lline').getBBox().y, height: svg.querySelector('.lline').getBBox().height },
            lineWidth: parseFloat(getComputedStyle(svg.querySelector('.lline')).strokeWidth),
          }));
          const tallest = Math.min(...chart.barTops);
          assert.equal(chart.points.length, LIVES.length);
          for (const p of chart.points) assert.ok(p.y + p.height < tallest, `a point down to ${p.y + p.height}, the tallest bar at ${tallest}`);
          assert.ok(chart.line.y + chart.line.height + chart.lineWidth / 2 < tallest, 'the line reaches down into the bars');
          // The top of the viewers' scale stands well above the tallest bar.
          assert.ok(Math.min(...chart.points.map((p) => p.y + p.height / 2)) < tallest - 20, 'no headroom');
        },
        { width },
      ));
  }

  // Sixty lives, and the items box under them: the marked row can reach the middle.
  const MANY = Array.from({ length: 60 }, (_, i) => {
    const day = new Date(Date.UTC(2024, 0, 1 + i)).toISOString().slice(0, 10);
    return live(`${day} 20:00:00`, 100 + i, 10 + i);
  }).reverse();
  const ITEMS = Array.from({ length: 20 }, (_, i) => ({ name: `item ${i}`, wins: 3, miss: 1, skips: 0, avg_win: 100 }));
  for (const width of WIDTHS) {
    it(`at ${width} px a clicked bar brings its row to the middle of the view, clearly marked`, T, () =>
      withPage(
        browser,
        panel,
        async (page) => {
          await stubJSON(page, 'analyse', report({}, MANY, ITEMS));
          await openAnalysis(page);
          const rows = page.locator('.llives tr[data-live]');
          for (const bar of [30, 5, 45]) {
            await page.locator('.llives h4').evaluate((h) => h.scrollIntoView({ block: 'start' }));
            await page.locator('.lhit').nth(bar).click();
            await page.waitForTimeout(100); // a smooth scroll would still run
            const row = MANY.length - 1 - bar;
            const marked = await rows.evaluateAll((trs) => trs.flatMap((tr, i) => (tr.classList.contains('lmark') ? [i] : [])));
            assert.deepEqual(marked, [row]);
            const [rowBox, viewBox] = await Promise.all([
              rows.nth(row).evaluate((tr) => tr.getBoundingClientRect().toJSON()),
              page.locator('#view_analyse').evaluate((v) => v.getBoundingClientRect().toJSON()),
            ]);
            const off = (rowBox.top + rowBox.bottom) / 2 - (viewBox.top + viewBox.bottom) / 2;
            assert.ok(Math.abs(off) < 2, `bar ${bar}: its row ${off} px off the middle`);
          }
          // Marked, the row stands out from a plain row and from a hovered one.
          const row = MANY.length - 1 - 45;
          await rows.nth(row + 2).hover();
          const look = (i) =>
            rows.nth(i).locator('td').first().evaluate((td) => {
              const s = getComputedStyle(td);
              return { background: s.backgroundColor, frame: s.boxShadow };
            });
          const [marked, plain, hovered] = [await look(row), await look(row + 1), await look(row + 2)];
          assert.notEqual(marked.background, plain.background);
          assert.notEqual(marked.background, hovered.background);
          const accent = await paletteColor(page, '--acc');
          assert.ok(marked.frame.includes(accent), `framed in the accent: ${marked.frame}`);
          assert.equal(plain.frame, 'none');
        },
        { width },
      ));
  }
});
