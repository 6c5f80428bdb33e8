// The viewer profile card: opening from a name, the six cards, the summary
// line, the gifts and latest actions, failures, and closing, drawn from
// profiles that the browser serves in place of the program's; the keyboard
// while the card shows.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { waitFor } from './harness.mjs';
import {
  analysisBoxes,
  cellLooks,
  COIN,
  fakePanelAndBrowserForFile,
  openAnalysis,
  statCards,
  stubJSON,
  stubStatus,
  withPage,
} from './page_helpers.mjs';

let panel;
let browser;
fakePanelAndBrowserForFile((started, launched) => {
  panel = started;
  browser = launched;
});

const T = { timeout: 60000 };
const CARD_LABELS = ['Likes', 'Pieces (VIP)', 'Cadeaux', 'Commentaires', 'Follows', 'Jours actifs'];
const NO_DATA = 'Aucune donnee pour ce profil dans la base.';
const LONG = 'a'.repeat(60) + '0123456789' + 'z'.repeat(30); // 100 characters

function profile(name, extra = {}) {
  return {
    name,
    found: true,
    summary: {
      events: 40,
      likes: 250,
      comments: 7,
      gifts: 12,
      coins: 300,
      follows: 1,
      shares: 2,
      days: 3,
      first: '2024-04-01 20:01:02',
      last: '2024-05-02 21:03:04',
      account: 'streamer',
    },
    gifts: [
      { name: 'Rose', count: 10, coins: 200 },
      { name: 'Lion', count: 2, coins: 100 },
    ],
    recent: [
      { ts: '2024-05-02 21:03:04', kind: 'gift', gift: 'Rose', coins: 1, count: 1, message: null },
      { ts: '2024-05-02 21:02:00', kind: 'like', gift: null, coins: null, count: 30, message: null },
      { ts: '2024-05-02 21:01:00', kind: 'comment', gift: null, coins: null, count: null, message: LONG },
      { ts: '2024-05-02 21:00:00', kind: 'share', gift: null, coins: null, count: null, message: null },
    ],
    days: [{ d: '2024-05-02', v: 30 }],
    vip_coins: 0,
    ...extra,
  };
}

// A profile that the program gives for a name it has no database row of.
function notFound(name, vip_coins) {
  return { name, found: false, summary: {}, gifts: [], recent: [], days: [], vip_coins };
}

// An analysis report listing `names` as VIP donors, so that each can be clicked.
function reportWith(names) {
  const report = { has_db: false, totals: {}, vip: names.map((name) => ({ name, coins: 1 })) };
  for (const key of ['top_likers', 'top_commenters', 'top_gifters', 'top_gifts', 'biggest', 'by_hour', 'by_day']) {
    report[key] = [];
  }
  return { ...report, recent: [], comments_recent: [], lives: [], items: [] };
}

// Opens the analysis view on `names` and clicks the name `name`; resolves
// when the card's body no longer shows its loading hint.
async function clickName(page, name) {
  await page.locator('#ana_content td.clk').filter({ hasText: name }).first().click();
  await page.waitForFunction(() => pbody.textContent !== 'Chargement...', null, { timeout: 5000 });
}

const summaryLine = (page) => page.locator('#pbody > .hint').textContent();
const summaryBold = (page) => page.locator('#pbody > .hint b').allTextContents();

describe('profile card', () => {
  it('shows the cards, the summary line, the gifts and the latest actions', T, () =>
    withPage(browser, panel, async (page) => {
      await stubJSON(page, 'analyse', reportWith(['Alice']));
      await stubJSON(page, 'profile', profile('Alice', { vip_coins: 500 }));
      await openAnalysis(page);
      await clickName(page, 'Alice');

      assert.ok(await page.locator('#pmodal').isVisible());
      assert.equal(await page.locator('#pname').textContent(), '@Alice');
      assert.deepEqual(
        await statCards(page, '#pbody'),
        [['250', 'Likes'], ['500', 'Pieces (VIP)'], ['12', 'Cadeaux'], ['7', 'Commentaires'], ['1', 'Follows'], ['3', 'Jours actifs']],
      );
      assert.equal(
        await summaryLine(page),
        `Compte : streamer \u00B7 vu du 2024-04-01 au 2024-05-02 \u00B7 total pieces base : 300 ${COIN}`,
      );
      assert.deepEqual(await summaryBold(page), ['streamer', '2024-04-01', '2024-05-02', `300 ${COIN}`]);

      assert.deepEqual(await analysisBoxes(page, '#pbody'), [
        {
          title: '\u{1F381} Ses cadeaux',
          rows: [['Rose', 'x10', `200 ${COIN}`], ['Lion', 'x2', `100 ${COIN}`]],
        },
        {
          title: '\u{1F4DC} Ses dernieres actions',
          rows: [
            ['2024-05-02 21:03:04', `cadeau Rose (1 ${COIN})`],
            ['2024-05-02 21:02:00', '+30 likes'],
            ['2024-05-02 21:01:00', LONG.slice(0, 70)],
            ['2024-05-02 21:00:00', 'share'],
          ],
        },
      ]);
      const [gift] = await cellLooks(page.locator('#pbody .abox').first().locator('tr').first());
      const [action] = await cellLooks(page.locator('#pbody .abox').last().locator('tr').first());
      const look = (c) => `${c.color} ${c.weight} ${c.align}`;
      assert.deepEqual(gift.map(look), [
        'rgb(232, 234, 246) 400 left',
        'rgb(139, 144, 166) 400 right',
        'rgb(249, 226, 175) 700 right',
      ]);
      assert.deepEqual(action.map(look), ['rgb(139, 144, 166) 400 left', 'rgb(249, 226, 175) 400 left']);
      assert.equal(await page.locator('#pbody .abox').first().evaluate((b) => getComputedStyle(b).marginTop), '12px');
      assert.equal(await page.locator('#pbody .clk, #pbody [data-p]').count(), 0, 'no clickable names in the card');
    }));

  const cases = [
    {
      name: 'no VIP total: the coins of the database',
      reply: profile('Bob'),
      cards: ['250', '300', '12', '7', '1', '3'],
      summary: `Compte : streamer \u00B7 vu du 2024-04-01 au 2024-05-02 \u00B7 total pieces base : 300 ${COIN}`,
      boxes: 2,
    },
    {
      name: 'known only from the VIP file',
      reply: notFound('Vip', 700),
      cards: ['0', '700', '0', '0', '0', '0'],
      summary: `Compte : ? \u00B7 vu du ? au ? \u00B7 total pieces base : 0 ${COIN}`,
      boxes: 0,
    },
    {
      name: 'found with an empty account and no dates',
      reply: profile('Eve', {
        summary: { likes: null, account: '', first: null, coins: 0 },
        gifts: [],
        recent: [],
      }),
      cards: ['0', '0', '0', '0', '0', '0'],
      summary: `Compte : ? \u00B7 vu du ? au ? \u00B7 total pieces base : 0 ${COIN}`,
      boxes: 0,
    },
    {
      name: 'a reply with an error is drawn like any other',
      reply: { ...profile('Err'), error: 'database is locked' },
      cards: ['250', '300', '12', '7', '1', '3'],
      summary: `Compte : streamer \u00B7 vu du 2024-04-01 au 2024-05-02 \u00B7 total pieces base : 300 ${COIN}`,
      boxes: 2,
    },
  ];
  for (const c of cases) {
    it(c.name, T, () =>
      withPage(browser, panel, async (page) => {
        await stubJSON(page, 'analyse', reportWith([c.reply.name]));
        await stubJSON(page, 'profile', c.reply);
        await openAnalysis(page);
        await clickName(page, c.reply.name);
        assert.deepEqual(
          await statCards(page, '#pbody'),
          c.cards.map((v, i) => [v, CARD_LABELS[i]]),
        );
        assert.equal(await summaryLine(page), c.summary);
        assert.equal(await page.locator('#pbody .abox').count(), c.boxes);
        assert.ok(!(await page.locator('#pbody').innerText()).includes('locked'));
      }),
    );
  }

  const hints = [
    { name: 'a name nobody knows', reply: notFound('Nobody', 0), hint: NO_DATA },
    { name: 'no reply', reply: 'abort', hint: 'Erreur' },
    { name: 'a reply that is not JSON', reply: 'nope{', hint: 'Erreur' },
  ];
  for (const h of hints) {
    it(`${h.name} shows "${h.hint}" under the title`, T, () =>
      withPage(browser, panel, async (page) => {
        await stubJSON(page, 'analyse', reportWith(['Nobody']));
        await stubJSON(page, 'profile', h.reply);
        await openAnalysis(page);
        await clickName(page, 'Nobody');
        assert.equal(await page.locator('#pname').textContent(), '@Nobody');
        assert.equal(await page.locator('#pbody').innerHTML(), `<div class="hint">${h.hint}</div>`);
      }),
    );
  }

  it('sends the name as a URI component and shows it literally in the title', T, () => {
    const names = ['Jean Dupont', 'a&b=c', '#1 fan', 'qui?', 'x"<y>&amp;', '+plus', 'caf\u00e9 \u{1F600}'];
    return withPage(browser, panel, async (page) => {
      const queries = [];
      await stubJSON(page, 'analyse', reportWith(names));
      await stubJSON(page, 'profile', (url) => {
        queries.push(url.search);
        return notFound('', 0);
      });
      await openAnalysis(page);
      for (const name of names) {
        await page.locator('#ana_content td.clk').filter({ hasText: name }).first().click();
        await page.waitForFunction(() => pbody.textContent !== 'Chargement...');
        assert.equal(await page.locator('#pname').textContent(), `@${name}`);
        assert.equal(queries.at(-1), `?name=${encodeURIComponent(name)}`, name);
        await page.locator('.phead .x').click();
      }
    });
  });
});

describe('opening and closing', () => {
  it('shows "Chargement..." until the reply, also over the content of an earlier opening', T, () =>
    withPage(browser, panel, async (page) => {
      let release;
      await stubJSON(page, 'analyse', reportWith(['Alice', 'Bob']));
      await page.route(/\/api\/profile/, async (route) => {
        const name = new URL(route.request().url()).searchParams.get('name');
        if (name === 'Bob') await new Promise((resolve) => (release = resolve));
        await route.fulfill({ contentType: 'application/json', body: JSON.stringify(profile(name)) });
      });
      await openAnalysis(page);
      await clickName(page, 'Alice');
      await page.locator('.phead .x', { hasText: 'fermer \u00D7' }).click();
      assert.equal(await page.locator('#pmodal').isVisible(), false);
      assert.ok((await page.locator('#pbody .acard').count()) > 0, 'the body keeps its content while hidden');

      await page.locator('#ana_content td.clk', { hasText: 'Bob' }).click();
      await waitFor('the request for Bob', () => release);
      assert.equal(await page.locator('#pname').textContent(), '@Bob');
      assert.equal(await page.locator('#pbody').innerHTML(), '<div class="hint">Chargement...</div>');
      release();
      await page.locator('#pbody .acard').first().waitFor();
    }));

  it('a reply for an earlier name never fills the card of a later one', T, () =>
    withPage(browser, panel, async (page) => {
      await stubJSON(page, 'analyse', reportWith(['Slow', 'Fast']));
      await page.route(/\/api\/profile/, async (route) => {
        const name = new URL(route.request().url()).searchParams.get('name');
        if (name === 'Slow') await new Promise((resolve) => setTimeout(resolve, 1500));
        await route.fulfill({ contentType: 'application/json', body: JSON.stringify(notFound(name, name.length)) });
      });
      await openAnalysis(page);
      await page.locator('#ana_content td.clk', { hasText: 'Slow' }).click();
      await page.mouse.click(5, 5); // the backdrop
      await page.locator('#ana_content td.clk', { hasText: 'Fast' }).click();
      await page.waitForTimeout(2500);
      assert.equal(await page.locator('#pname').textContent(), '@Fast');
      assert.deepEqual((await statCards(page, '#pbody'))[1], ['4', 'Pieces (VIP)']);
    }));

  it('closes on a backdrop click or "fermer", not on a click inside the card', T, () =>
    withPage(browser, panel, async (page) => {
      await stubJSON(page, 'analyse', reportWith(['Alice']));
      await stubJSON(page, 'profile', profile('Alice'));
      await openAnalysis(page);
      const shown = () => page.locator('#pmodal').isVisible();

      await clickName(page, 'Alice');
      // The card covers the whole window, header bar included.
      const tab = await page.locator('#tab_term').boundingBox();
      const hit = await page.evaluate(([x, y]) => document.elementFromPoint(x, y).id, [tab.x + 5, tab.y + 5]);
      assert.equal(hit, 'pmodal');

      for (const inside of ['#pbody .abox td', '#pbody .acard', '.phead .pn', '#pbody > .hint']) {
        await page.locator(inside).first().click();
        assert.ok(await shown(), `a click on ${inside} keeps the card`);
      }
      await page.mouse.click(tab.x + 5, tab.y + 5);
      assert.equal(await shown(), false, 'a click on the backdrop closes it');
      assert.equal(await page.evaluate(() => view), 'ana', 'and reaches nothing under it');

      await clickName(page, 'Alice');
      await page.locator('.phead .x').click();
      assert.equal(await shown(), false);
    }));
});

describe('keyboard while the card shows', () => {
  // Where the focus is: 'card' (inside the container), 'behind' (header or
  // main area), or 'none' (the document itself).
  const focusAt = (page) =>
    page.evaluate(() => {
      const a = document.activeElement;
      if (!a || a === document.body) return 'none';
      return pmodal.contains(a) ? 'card' : 'behind';
    });

  it('holds the focus: Tab never reaches the header, a click on a header button posts nothing', T, () =>
    withPage(browser, panel, async (page) => {
      const posted = [];
      page.on('request', (r) => r.method() === 'POST' && posted.push(r.url()));
      await stubStatus(page, { server: 'on', tools: 'on', mode: 'objectif', dashboard: false });
      await stubJSON(page, 'analyse', reportWith(['Alice']));
      await stubJSON(page, 'profile', profile('Alice'));
      await openAnalysis(page);
      // The stop button had the focus before the card opened.
      await page.locator('#b_obj').focus();
      await clickName(page, 'Alice');
      assert.equal(await focusAt(page), 'card', 'the focus moves into the card');
      assert.deepEqual(await page.locator('body > .bar, body > .main').evaluateAll((els) => els.map((e) => e.inert)), [true, true]);

      const seen = new Set();
      for (let i = 0; i < 12; i += 1) {
        await page.keyboard.press(i % 2 ? 'Shift+Tab' : 'Tab');
        seen.add(await focusAt(page));
        await page.keyboard.press('Tab');
        seen.add(await focusAt(page));
      }
      assert.ok(!seen.has('behind'), `focus went behind the card: ${[...seen]}`);
      assert.ok(seen.has('card'));
      // Enter and Space on whatever holds the focus now reach nothing behind it.
      await page.locator('#pcard').focus();
      await page.keyboard.press('Enter');
      await page.keyboard.press(' ');

      // The stop button's place is the backdrop's: the click closes the card
      // and stops nothing.
      const stop = await page.locator('#b_obj').boundingBox();
      await page.mouse.click(stop.x + stop.width / 2, stop.y + stop.height / 2);
      assert.equal(await page.locator('#pmodal').isVisible(), false);
      await page.waitForTimeout(300);
      assert.deepEqual(posted, []);
      assert.deepEqual(await page.locator('body > .bar, body > .main').evaluateAll((els) => els.map((e) => e.inert)), [false, false]);
    }));

  it('Escape closes it like the backdrop and gives the focus back to the name', T, () =>
    withPage(browser, panel, async (page) => {
      await stubJSON(page, 'analyse', reportWith(['Alice', 'Bob']));
      await stubJSON(page, 'profile', (url) => profile(url.searchParams.get('name')));
      await openAnalysis(page);
      const focusedName = () => page.evaluate(() => document.activeElement.getAttribute('data-p'));

      // Opened with the mouse.
      await clickName(page, 'Bob');
      await page.keyboard.press('Escape');
      assert.equal(await page.locator('#pmodal').isVisible(), false);
      assert.equal(await focusedName(), 'Bob');

      // Opened from the keyboard: a name takes the focus and Enter opens it.
      await page.keyboard.press('Shift+Tab');
      assert.equal(await focusedName(), 'Alice');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => pname.textContent === '@Alice' && pbody.textContent !== 'Chargement...');
      assert.equal(await focusAt(page), 'card');
      // "fermer" can be reached and used from the keyboard too.
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement.textContent), 'fermer \u00D7');
      await page.keyboard.press('Enter');
      assert.equal(await page.locator('#pmodal').isVisible(), false);
      assert.equal(await focusedName(), 'Alice');

      // Escape with the card hidden changes nothing.
      await page.keyboard.press('Escape');
      assert.equal(await focusedName(), 'Alice');
    }));

  it('a name cell without a name cannot take the focus', T, () =>
    withPage(browser, panel, async (page) => {
      await stubJSON(page, 'analyse', { ...reportWith(['Alice']), top_likers: [{ name: null, v: 3 }] });
      await openAnalysis(page);
      assert.deepEqual(
        await page.locator('#ana_content td.clk').evaluateAll((els) => els.map((e) => [e.textContent, e.tabIndex])),
        [['?', -1], ['Alice', 0]],
      );
    }));
});
