// The panel's page in a real browser, served by the real program: the header
// bar, the view switching, the message line and the request helpers.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startPanel } from './harness.mjs';
import { launchBrowser } from './page_helpers.mjs';

const RELOAD_TITLE = 'Recharger le dashboard';

let panel;
let browser;
before(async () => {
  panel = await startPanel();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await panel?.stop();
});

// Runs `body` with a fresh page on the panel; fails on any uncaught script
// error of the page. `clock` installs a fake clock before the page loads.
async function withPage(body, { clock = false, width = 1400 } = {}) {
  const context = await browser.newContext({ viewport: { width, height: 880 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  try {
    if (clock) await page.clock.install();
    await page.goto(`http://127.0.0.1:${panel.port}/`);
    await body(page);
    assert.deepEqual(errors, [], 'uncaught errors in the page');
  } finally {
    await context.close();
  }
}

const msgText = (page) => page.locator('#msg').textContent();

describe('header bar', () => {
  // The bar has two rows at every width (page_layout.test.mjs tests them
  // from the smallest window up).
  it('shows the brand, the status dots and the tabs on one row, the actions on the next', () =>
    withPage(async (page) => {
      assert.equal((await page.locator('.bar .brand').innerText()).replace(/\s+/g, ' ').trim(), '\u2764 TALVIK LIVE');
      assert.equal(await page.locator('.brand .hb').innerText(), '\u2764');
      assert.equal((await page.locator('#d_srv').innerText()).trim(), 'Serveur');
      assert.equal((await page.locator('#d_tools').innerText()).trim(), 'Tools');
      assert.equal(await page.locator('#d_srv i').count(), 1, 'the status light');

      const tabs = [
        ['#tab_dash', '\u{1F4CA} Dashboard'],
        ['#tab_ana', '\u{1F4C8} Analyse'],
        ['#tab_term', '\u{1F5A5} Terminaux'],
      ];
      for (const [selector, label] of tabs) {
        assert.equal((await page.locator(selector).innerText()).trim(), label, selector);
        assert.ok(await page.locator(selector).isVisible(), selector);
      }

      const buttons = [
        { label: '\u21BB', title: RELOAD_TITLE },
        { label: '\u25B6 Serveur objectif', id: 'b_obj', title: "Serveur avec le defi d'objectifs" },
        { label: '\u25B6 Serveur survie', id: 'b_surv', title: 'Serveur survie : memes evenements, sans objectifs' },
        { label: '\u25B6 Dashboard', id: 'b_tools' },
        { label: '\u{1F3AF} Objectif', title: "Fenetre plein ecran de l'objectif (source OBS)" },
        { label: '\u{1F5D1} Monde', className: 'dg' },
        { label: '\u{1F4CC} Raccourci' },
      ];
      const found = await page.locator('.bar button').evaluateAll((els) =>
        els.map((el) => ({ label: el.innerText.trim(), id: el.id, title: el.title, className: el.className })),
      );
      assert.deepEqual(
        found.map((b) => b.label),
        buttons.map((b) => b.label),
        'the header buttons, left to right',
      );
      buttons.forEach((want, i) => {
        if (want.id) assert.equal(found[i].id, want.id, want.label);
        if (want.title) assert.equal(found[i].title, want.title, want.label);
        if (want.className) assert.ok(found[i].className.split(/\s+/).includes(want.className), want.label);
      });

      // The brand, the dots, the tabs and the reload button on the first row,
      // the other buttons on the second, each row left to right.
      const boxes = (selector) =>
        page.locator(selector).evaluateAll((els) =>
          els.map((el) => {
            const r = el.getBoundingClientRect();
            return { left: r.left, right: r.right, middle: (r.top + r.bottom) / 2 };
          }),
        );
      const first = await boxes('.bar .brand, .bar .dot, .bar .tabs, .bar button[title="Recharger le dashboard"]');
      const second = await boxes('.bar button:not([title="Recharger le dashboard"])');
      for (const row of [first, second]) {
        for (const b of row) assert.ok(Math.abs(b.middle - row[0].middle) < 4, 'item off its row');
        for (let i = 1; i < row.length; i += 1) assert.ok(row[i].left >= row[i - 1].right - 1, 'items overlap');
      }
      assert.ok(second[0].middle > first[0].middle + 20, 'the actions under the tabs');
    }, { width: 1900 }));

  it('fits every header control inside the window at its default size', () =>
    withPage(async (page) => {
      const outside = await page.locator('.bar > *').evaluateAll((els) =>
        els
          .filter((el) => el.getBoundingClientRect().right > document.documentElement.clientWidth + 0.5)
          .map((el) => `${el.innerText.trim() || el.className} (right edge ${Math.round(el.getBoundingClientRect().right)})`),
      );
      assert.deepEqual(outside, [], 'header items beyond the 1400 px window cannot be clicked');
    }));

  it('starts with an empty message line, the dashboard view and the dark background', () =>
    withPage(async (page) => {
      assert.equal(await msgText(page), '');
      assert.equal(await page.evaluate(() => DASH), 'http://localhost:8080');
      assert.equal(await page.evaluate(() => view), 'dash');
      assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(10, 10, 15)');
      assert.equal(await page.evaluate(() => document.characterSet), 'UTF-8');
      assert.equal(await page.locator('title').count(), 0, 'the window title comes from the program');
      assert.ok(await page.locator('#ph').isVisible(), 'the dashboard placeholder');
      assert.match(await page.locator('#ph').innerText(), /Dashboard hors ligne/);
      assert.equal(await page.locator('#dash').isVisible(), false, 'the dashboard frame is hidden');
    }));
});

describe('views', () => {
  const views = { dash: '#view_dash', ana: '#view_analyse', term: '#view_term' };
  const tabs = { dash: '#tab_dash', ana: '#tab_ana', term: '#tab_term' };

  async function assertView(page, key, step) {
    for (const [k, selector] of Object.entries(views)) {
      assert.equal(await page.locator(selector).isVisible(), k === key, `${step}: ${selector}`);
    }
    for (const [k, selector] of Object.entries(tabs)) {
      const on = await page.locator(selector).evaluate((el) => el.classList.contains('on'));
      assert.equal(on, k === key, `${step}: ${selector} marked on`);
    }
    assert.equal(await page.evaluate(() => view), key, step);
  }

  it('shows exactly the view of the clicked tab', () =>
    withPage(async (page) => {
      await assertView(page, 'dash', 'at load');
      // Includes a tab clicked while its view already shows.
      for (const key of ['ana', 'term', 'term', 'dash', 'dash', 'ana', 'ana', 'term', 'dash']) {
        await page.locator(tabs[key]).click();
        await assertView(page, key, `after clicking ${tabs[key]}`);
      }
    }));

  it('the terminals view holds both consoles', () =>
    withPage(async (page) => {
      await page.locator(tabs.term).click();
      assert.ok(await page.locator('#term_srv').isVisible());
      assert.ok(await page.locator('#term_tools').isVisible());
      assert.ok(await page.locator('#srv_cmd').isDisabled(), 'the command input is disabled with no server');
      assert.equal((await page.locator('#tag_srv').innerText()).trim(), 'hors ligne');
      assert.equal((await page.locator('#tag_tools').innerText()).trim(), 'hors ligne');
    }));

  it('clicking the dashboard tab with no dashboard says nothing', () =>
    withPage(async (page) => {
      await page.locator(tabs.dash).click();
      await page.waitForTimeout(300);
      assert.equal(await msgText(page), '');
    }));
});

describe('message line', () => {
  it('"\u21BB" with no dashboard shows "Dashboard hors ligne" for about 4 s', () =>
    withPage(async (page) => {
      const frameSrc = () => page.locator('#dash').getAttribute('src');
      const srcBefore = await frameSrc();
      const clicked = Date.now();
      await page.locator(`.bar button[title="${RELOAD_TITLE}"]`).click();
      await page.waitForFunction(() => document.getElementById('msg').textContent === 'Dashboard hors ligne', null, {
        timeout: 2000,
      });
      await page.waitForTimeout(2000);
      assert.equal(await msgText(page), 'Dashboard hors ligne', 'cleared well before 4 s');
      await page.waitForFunction(() => document.getElementById('msg').textContent === '', null, { timeout: 8000 });
      const shownFor = Date.now() - clicked;
      assert.ok(shownFor >= 3000, `cleared after ${shownFor} ms`);
      assert.equal(await frameSrc(), srcBefore, 'the frame must not change');
      assert.equal(await page.evaluate(() => view), 'dash');
    }));

  it('a newer text outlives the older timer; a text shown twice goes 4 s after its first showing', () =>
    withPage(
      async (page) => {
        const steps = [
          { run: () => setMsg('un'), advance: 2000, expect: 'un' },
          { run: () => setMsg('deux'), advance: 2500, expect: 'deux' }, // the timer of "un" fired
          { run: () => setMsg(), advance: 1000, expect: 'deux' }, // no text: nothing happens
          { run: null, advance: 600, expect: '' }, // the timer of "deux"
          { run: () => setMsg('trois'), advance: 3000, expect: 'trois' },
          { run: () => setMsg('trois'), advance: 1500, expect: '' }, // the first timer of "trois"
        ];
        for (const [i, step] of steps.entries()) {
          if (step.run) await page.evaluate(step.run);
          await page.clock.runFor(step.advance);
          assert.equal(await msgText(page), step.expect, `step ${i}`);
        }
      },
      { clock: true },
    ));
});

describe('message line in the header bar', () => {
  const LONG = 'Monde objectif supprime (world, world_nether, world_the_end)';
  // Boxes of every header item but the message line, and of the main area.
  const layout = (page) =>
    page.evaluate(() =>
      [...document.querySelectorAll('.bar > :not(#msg), .main')].map((e) => {
        const r = e.getBoundingClientRect();
        return `${e.id || e.className || e.textContent.trim()} ${r.x},${r.y} ${r.width}x${r.height}`;
      }),
    );
  const line = (page) =>
    page.evaluate(() => ({
      text: msg.textContent,
      title: msg.title,
      cut: msg.scrollWidth > msg.clientWidth || msg.scrollHeight > msg.clientHeight,
    }));

  for (const width of [1180, 1400, 1900]) {
    it(`at ${width} px a long message moves no control and shows whole, also in the tooltip`, () =>
      withPage(
        async (page) => {
          // The first poll gives the buttons their look (and size) first.
          await page.waitForFunction(() => document.getElementById('b_obj').className !== '');
          const before = await layout(page);
          const box = await page.locator('#msg').boundingBox();
          await page.evaluate((text) => setMsg(text), LONG);
          assert.deepEqual(await layout(page), before);
          assert.deepEqual(await page.locator('#msg').boundingBox(), box, 'the message line keeps its own box');
          assert.deepEqual(await line(page), { text: LONG, title: LONG, cut: false });
          // The line has the room left on its row: at least its 240 px.
          assert.ok(box.width >= 240, `${box.width} px`);
        },
        { width },
      ));
  }

  it('a short message shows whole; the tooltip goes with the text', () =>
    withPage(
      async (page) => {
        await page.evaluate(() => setMsg('Serveur en demarrage'));
        assert.deepEqual(await line(page), { text: 'Serveur en demarrage', title: 'Serveur en demarrage', cut: false });
        await page.clock.runFor(4000);
        assert.deepEqual(await line(page), { text: '', title: '', cut: false });
        assert.equal(await page.locator('#msg').getAttribute('title'), null);
      },
      { clock: true },
    ));
});

describe('post', () => {
  it('posts an unknown action to the real program and shows "action inconnue"', () =>
    withPage(async (page) => {
      const [req, reply] = await Promise.all([
        page.waitForRequest((r) => r.url().endsWith('/api/nope')),
        page.evaluate(() => post('nope')),
      ]);
      assert.equal(req.method(), 'POST');
      assert.equal(req.headers()['content-type'], 'application/json');
      assert.equal(req.postData(), null, 'no body without an object');
      assert.deepEqual(reply, { ok: false, msg: 'action inconnue' });
      assert.equal(await msgText(page), 'action inconnue');
    }));

  it('sends an object as its JSON text', () =>
    withPage(async (page) => {
      const [req, reply] = await Promise.all([
        page.waitForRequest((r) => r.url().endsWith('/api/nope2')),
        page.evaluate(() => post('nope2', { cmd: 'say bonjour' })),
      ]);
      assert.deepEqual(JSON.parse(req.postData()), { cmd: 'say bonjour' });
      assert.deepEqual(reply, { ok: false, msg: 'action inconnue' });
    }));

  it('a real action posted from the page is accepted by the program', () =>
    withPage(async (page) => {
      assert.deepEqual(await page.evaluate(() => post('clear_tools')), { ok: true });
      assert.equal(await msgText(page), '', 'a reply without msg leaves the line');
    }));

  // Replies stood in for by the browser, to reach the paths the program
  // itself never takes.
  const replies = [
    {
      name: 'a reply with an empty msg empties the line',
      reply: { body: '{"ok": true, "msg": ""}' },
      msg: '',
      result: { ok: true, msg: '' },
    },
    { name: 'a reply without msg leaves the line', reply: { body: '{"ok": true}' }, msg: 'avant', result: { ok: true } },
    { name: 'a body that is not JSON shows "Erreur"', reply: { body: 'pas du json' }, msg: 'Erreur', result: null },
    { name: 'a failed connection shows "Erreur"', reply: 'abort', msg: 'Erreur', result: null },
    {
      name: 'the HTTP status is not looked at',
      reply: { status: 500, body: '{"ok": false, "msg": "m"}' },
      msg: 'm',
      result: { ok: false, msg: 'm' },
    },
  ];
  for (const c of replies) {
    it(c.name, () =>
      withPage(async (page) => {
        await page.route('**/api/stubbed', (route) =>
          c.reply === 'abort'
            ? route.abort()
            : route.fulfill({ status: c.reply.status ?? 200, contentType: 'application/json', body: c.reply.body }),
        );
        await page.evaluate(() => setMsg('avant'));
        const result = await page.evaluate(async () => (await post('stubbed')) ?? null);
        assert.deepEqual(result, c.result);
        assert.equal(await msgText(page), c.msg);
      }),
    );
  }
});

describe('escaping', () => {
  const cases = [
    { fn: 'esc', input: 'a & b < c > d', output: 'a &amp; b &lt; c &gt; d' },
    { fn: 'esc', input: '"quoted"', output: '"quoted"' },
    { fn: 'esc', input: '&amp;', output: '&amp;amp;' },
    { fn: 'escA', input: 'say "hi" <b>', output: 'say &quot;hi&quot; &lt;b&gt;' },
    { fn: 'escA', input: '&"', output: '&amp;&quot;' },
    { fn: 'esc', input: '\u00e9\u{1F600}', output: '\u00e9\u{1F600}' },
  ];
  it('esc and escA', () =>
    withPage(async (page) => {
      for (const c of cases) {
        const got = await page.evaluate(`${c.fn}(${JSON.stringify(c.input)})`);
        assert.equal(got, c.output, `${c.fn}(${JSON.stringify(c.input)})`);
      }
    }));
});
