// The analysis view and the profile card on the program's own reports, read
// from a small event database and VIP file in its work folder.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
  COIN,
  analysisBoxes,
  cellLooks,
  launchBrowser,
  openAnalysis,
  startFakePanel,
  statCards,
  withPage,
  writeEventDb,
} from './page_helpers.mjs';

const ODD = 'a "b" <i>c</i> & d';
const LONG = 'm'.repeat(60) + '0123456789' + 'n'.repeat(30); // 100 characters

const EVENTS = [
  { ts: '2024-05-01 20:05:00', kind: 'like', viewer: 'Bob', count: 15 },
  { ts: '2024-05-01 20:10:00', kind: 'gift', viewer: ODD, gift: 'Rose', coins: 1, count: 1 },
  { ts: '2024-05-01 20:20:00', kind: 'comment', viewer: 'Chatty', message: LONG },
  { ts: '2024-05-01 20:30:00', kind: 'like', viewer: 'Bob', count: 10 },
  { ts: '2024-05-01 21:00:00', kind: 'gift', viewer: 'Alice', gift: 'Lion', coins: 29999, count: 1 },
  { ts: '2024-05-01 21:30:00', kind: 'follow', viewer: 'Dan' },
].map((e, i) => ({ id: i + 1, live_id: 1, account: 'streamer', ...e }));

const TABLES = {
  events: EVENTS,
  lives: [
    { id: 1, account: 'streamer', start_ts: '2024-05-01 20:00:00', end_ts: '2024-05-01 20:59:40' },
    { id: 2, account: 'streamer', start_ts: '2024-05-02 20:00:00', end_ts: null },
  ],
  challenge_results: [
    { item_id: 'diamond', item_name: 'Diamant', outcome: 'win', seconds: 240 },
    { item_id: 'dirt', item_name: 'Terre', outcome: 'win', seconds: 42.4 },
    { item_id: 'iron', item_name: 'Fer', outcome: 'miss', seconds: 300 },
  ],
};

const VIP_FILES = {
  // The account is read trimmed and in lower case.
  'tiktok_actions.json': JSON.stringify({ tiktok_username: ' Streamer ' }),
  'vip_donors.json': JSON.stringify({ profiles: { streamer: { Alice: 500, [ODD]: 40, OnlyVip: 700 } } }),
};

let panel;
let browser;
before(async () => {
  panel = await startFakePanel({ files: VIP_FILES });
  await writeEventDb(path.join(panel.dir, 'tiktok_events.db'), TABLES);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await panel?.stop();
});

const T = { timeout: 60000 };

// Clicks a name in the box titled `title` and waits for the card.
async function openFrom(page, title, name) {
  await page.locator('#ana_content .abox', { hasText: title }).locator('td.clk').filter({ hasText: name }).first().click();
  await page.waitForFunction(() => pbody.textContent !== 'Chargement...', null, { timeout: 10000 });
}

describe('on the program\'s reports', () => {
  it('draws the analysis of the database and the VIP file', T, () =>
    withPage(browser, panel, async (page) => {
      await openAnalysis(page);
      assert.deepEqual(
        (await statCards(page)).map(([v]) => v),
        ['6', '5', '25', '30000', '2', '1', '1', '0'],
      );
      assert.equal(await page.locator('#ana_content .hint').count(), 0);
      const boxes = Object.fromEntries((await analysisBoxes(page)).map((b) => [b.title.replace(/^\S+ /, ''), b.rows]));
      assert.deepEqual(boxes['Top likers'], [['1', 'Bob', '25 likes']]);
      assert.deepEqual(boxes['Top donateurs (VIP)'], [
        ['1', 'OnlyVip', `700 ${COIN}`],
        ['2', 'Alice', `500 ${COIN}`],
        ['3', ODD, `40 ${COIN}`],
      ]);
      assert.deepEqual(boxes['Top donateurs (base)'], [['1', 'Alice', `29999 ${COIN}`], ['2', ODD, `1 ${COIN}`]]);
      assert.deepEqual(boxes['Plus gros dons'][0], ['Alice', 'Lion', `29999 ${COIN}`]);
      assert.deepEqual(boxes['Commentaires recents'], [['05-01 20:20', 'Chatty', LONG]]);
      assert.deepEqual(boxes['Derniers evenements'].map((r) => r[2]), [
        'follow',
        `cadeau Lion (29999 ${COIN})`,
        '+10 likes',
        LONG.slice(0, 60),
        `cadeau Rose (1 ${COIN})`,
        '+15 likes',
      ]);
      assert.deepEqual(
        boxes['Statistiques par live'].slice(1).map((r) => r.slice(0, 2).concat(r[7])),
        [
          ['05-02 20:00', 'en cours', '-'],
          ['05-01 20:00', '1h0', 'Alice (29999)'],
        ],
      );
      const items = boxes['Items les plus durs (temps de reussite proche des 5 min)'];
      assert.deepEqual(items.slice(1).map((r) => [r[0], r[4]]), [['Diamant', '4m00'], ['Terre', '42s'], ['Fer', '-']]);
      const [, diamond] = await cellLooks(page.locator('.abox', { hasText: 'Items les plus durs' }).locator('tr'));
      assert.equal(diamond[4].weight, '800');
      assert.equal(diamond[4].color, 'rgb(243, 139, 168)');

      const bars = await page.locator('.hbar').evaluateAll((bs) => bs.map((b) => [b.title, b.style.height]));
      assert.deepEqual(bars, [['20h : 4', '100%'], ['21h : 2', '50%']]);
    }));

  const profiles = [
    {
      name: 'a name holding a double quote, "<" and "&"',
      box: 'Top donateurs (VIP)',
      viewer: ODD,
      cards: ['0', '40', '1', '0', '0', '1'],
      summary: `Compte : streamer \u00B7 vu du 2024-05-01 au 2024-05-01 \u00B7 total pieces base : 1 ${COIN}`,
      actions: [['2024-05-01 20:10:00', `cadeau Rose (1 ${COIN})`]],
    },
    {
      name: 'a VIP total above the database\'s coins',
      box: 'Top donateurs (base)',
      viewer: 'Alice',
      cards: ['0', '500', '1', '0', '0', '1'],
      summary: `Compte : streamer \u00B7 vu du 2024-05-01 au 2024-05-01 \u00B7 total pieces base : 29999 ${COIN}`,
      actions: [['2024-05-01 21:00:00', `cadeau Lion (29999 ${COIN})`]],
    },
    {
      name: 'a viewer known only from the VIP file',
      box: 'Top donateurs (VIP)',
      viewer: 'OnlyVip',
      cards: ['0', '700', '0', '0', '0', '0'],
      summary: `Compte : ? \u00B7 vu du ? au ? \u00B7 total pieces base : 0 ${COIN}`,
      actions: null,
    },
    {
      name: 'a viewer without VIP total',
      box: 'Top likers',
      viewer: 'Bob',
      cards: ['25', '0', '0', '0', '0', '1'],
      summary: `Compte : streamer \u00B7 vu du 2024-05-01 au 2024-05-01 \u00B7 total pieces base : 0 ${COIN}`,
      actions: [['2024-05-01 20:30:00', '+10 likes'], ['2024-05-01 20:05:00', '+15 likes']],
    },
  ];
  for (const p of profiles) {
    it(`opens the profile card of ${p.name}`, T, () =>
      withPage(browser, panel, async (page) => {
        await openAnalysis(page);
        await openFrom(page, p.box, p.viewer);
        assert.equal(await page.locator('#pname').textContent(), `@${p.viewer}`);
        assert.deepEqual(
          (await statCards(page, '#pbody')).map(([v]) => v),
          p.cards,
        );
        assert.equal(await page.locator('#pbody > .hint').textContent(), p.summary);
        const actions = (await analysisBoxes(page, '#pbody')).find((b) => b.title.endsWith('Ses dernieres actions'));
        assert.deepEqual(actions?.rows ?? null, p.actions);
      }),
    );
  }

  it('with the database and the VIP file gone: zero cards, the hint and five empty boxes', T, async () => {
    const moved = ['tiktok_events.db', 'vip_donors.json'];
    for (const f of moved) fs.renameSync(path.join(panel.dir, f), path.join(panel.dir, `${f}.away`));
    try {
      await withPage(browser, panel, async (page) => {
        await openAnalysis(page);
        assert.deepEqual(
          (await statCards(page)).map(([v]) => v),
          ['0', '0', '0', '0', '0', '0', '0', '0'],
        );
        assert.equal(await page.locator('#ana_content .hint b').textContent(), 'tiktok_events.db');
        const boxes = await analysisBoxes(page);
        assert.equal(boxes.length, 5);
        for (const b of boxes) assert.deepEqual(b.rows, [['-']], b.title);
      });
    } finally {
      for (const f of moved) fs.renameSync(path.join(panel.dir, `${f}.away`), path.join(panel.dir, f));
    }
  });
});
