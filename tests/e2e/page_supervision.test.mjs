// The page's side of the panel acting on its own: the banners under the
// header (automatic restarts, the EULA, a low disk) and the world dialog
// (deleting, the kept worlds, restoring). Status, supervision and actions are
// answered by the test, so any panel build serves.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { waitFor } from './harness.mjs';
import { fakePanelAndBrowserForFile, stubJSON, stubStatus, withPage } from './page_helpers.mjs';

let panel;
let browser;
fakePanelAndBrowserForFile((started, launched) => {
  panel = started;
  browser = launched;
});

const T = { timeout: 60000 };

const STOPPED = { server: 'off', tools: 'off', mode: 'objectif', dashboard: false };
const QUIET = {
  server: { restart_in: null, gave_up: false },
  tools: { restart_in: null, gave_up: false },
  eula: null,
  disk_low: null,
  kept_worlds: [],
};

// Answers the polls from `state` ({status, supervision}, read at each
// request) and every POST with a message naming it. Resolves the list of
// posts, [action, body or null].
async function stubPanel(page, state) {
  const posts = [];
  await page.route('**/api/*', (route) => {
    const r = route.request();
    if (r.method() !== 'POST') return route.fallback();
    const action = r.url().replace(/.*\/api\//, '');
    posts.push([action, r.postData()]);
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: true, msg: `fait ${action}` }) });
  });
  await stubStatus(page, () => state.status);
  await stubJSON(page, 'supervision', () => state.supervision);
  return posts;
}

// The banners shown, top to bottom: id, class names, the text outside the
// buttons, and the labels of the buttons shown.
function banners(page) {
  return page.locator('#bans > *').evaluateAll((els) =>
    els
      .filter((e) => e.getClientRects().length > 0)
      .map((e) => {
        const shown = [...e.children].filter((c) => c.getClientRects().length > 0);
        return {
          id: e.id,
          look: e.className,
          text: shown.filter((c) => c.tagName !== 'BUTTON').map((c) => c.textContent).join(' | '),
          buttons: shown.filter((c) => c.tagName === 'BUTTON').map((c) => c.textContent),
        };
      }),
  );
}

async function waitForBanners(page, want) {
  let last;
  try {
    await waitFor('the banners', async () => JSON.stringify((last = await banners(page))) === JSON.stringify(want), {
      timeout: 5000,
      interval: 100,
    });
  } catch (err) {
    assert.deepEqual(last, want, err.message);
  }
}

const SRV_WAIT = (n) => `Le serveur s'est arrete seul : redemarrage automatique dans ${n} s`;
const BOT_WAIT = (n) => `Le bot s'est arrete seul : redemarrage automatique dans ${n} s`;
const SRV_GAVE_UP = 'Le serveur a plante 4 fois en 10 min : redemarrage automatique abandonne. Relance-le a la main.';
const BOT_GAVE_UP = 'Le bot a plante 4 fois en 10 min : redemarrage automatique abandonne. Relance-le a la main.';
const EULA_ADDRESS = 'https://aka.ms/MinecraftEULA';
const DISK = (n) => `Espace disque faible : ${n} Mo libres sur le volume du panneau (moins de 1 Go)`;

const waiting = (n) => ({ restart_in: n, gave_up: false });
const gaveUp = { restart_in: null, gave_up: true };

describe('banners under the header', () => {
  // One page goes through the states in turn: each shows its banners and
  // only those, whatever the former state showed.
  const states = [
    { name: 'server restart to come', sup: { server: waiting(7) }, want: [['ban_srv', 'ban', SRV_WAIT(7), ['Annuler']]] },
    { name: 'nothing', sup: {}, want: [] },
    { name: 'bot restart to come', sup: { tools: waiting(5) }, want: [['ban_tools', 'ban', BOT_WAIT(5), ['Annuler']]] },
    { name: 'server gave up', sup: { server: gaveUp }, want: [['ban_srv', 'ban bad', SRV_GAVE_UP, []]] },
    { name: 'bot gave up', sup: { tools: gaveUp }, want: [['ban_tools', 'ban bad', BOT_GAVE_UP, []]] },
    { name: 'restart at its last second', sup: { server: waiting(0) }, want: [['ban_srv', 'ban', SRV_WAIT(0), ['Annuler']]] },
    {
      name: 'EULA of survie with its address',
      sup: { eula: { mode: 'survie', file: 'survie/eula.txt', address: EULA_ADDRESS } },
      want: [['ban_eula', 'ban', `Le serveur demande d'accepter l'EULA (survie/eula.txt) | ${EULA_ADDRESS}`, ["Accepter l'EULA"]]],
    },
    {
      name: 'EULA without an address',
      sup: { eula: { mode: 'objectif', file: 'eula.txt', address: '' } },
      want: [['ban_eula', 'ban', "Le serveur demande d'accepter l'EULA (eula.txt)", ["Accepter l'EULA"]]],
    },
    { name: 'low disk', sup: { disk_low: { free_mb: 512 } }, want: [['ban_disk', 'ban low', DISK(512), []]] },
    {
      name: 'everything at once',
      sup: {
        server: waiting(9),
        tools: gaveUp,
        eula: { mode: 'objectif', file: 'eula.txt', address: EULA_ADDRESS },
        disk_low: { free_mb: 0 },
      },
      want: [
        ['ban_srv', 'ban', SRV_WAIT(9), ['Annuler']],
        ['ban_tools', 'ban bad', BOT_GAVE_UP, []],
        ['ban_eula', 'ban', `Le serveur demande d'accepter l'EULA (eula.txt) | ${EULA_ADDRESS}`, ["Accepter l'EULA"]],
        ['ban_disk', 'ban low', DISK(0), []],
      ],
    },
    { name: 'nothing again', sup: {}, want: [] },
  ];

  it('shows the banners of each state, and only those', T, () => {
    const state = { status: STOPPED, supervision: QUIET };
    return withPage(
      browser,
      panel,
      async (page) => {
        for (const s of states) {
          state.supervision = { ...QUIET, ...s.sup };
          const want = s.want.map(([id, look, text, buttons]) => ({ id, look, text, buttons }));
          await waitForBanners(page, want);
          if (!want.length) {
            // The empty strip takes no room: the views start under the header.
            const bar = await page.locator('.bar').boundingBox();
            const main = await page.locator('.main').boundingBox();
            assert.ok(Math.abs(main.y - (bar.y + bar.height)) < 0.5, `room left by ${s.name}`);
          }
        }
      },
      { setup: (page) => stubPanel(page, state) },
    );
  });

  it('a steady state changes nothing in the banners; a new countdown only its text', T, () => {
    const state = { status: STOPPED, supervision: { ...QUIET, server: waiting(8), disk_low: { free_mb: 900 } } };
    return withPage(
      browser,
      panel,
      async (page) => {
        await waitForBanners(page, [
          { id: 'ban_srv', look: 'ban', text: SRV_WAIT(8), buttons: ['Annuler'] },
          { id: 'ban_disk', look: 'ban low', text: DISK(900), buttons: [] },
        ]);
        await page.evaluate(() => {
          window.changes = [];
          new MutationObserver((records) => changes.push(...records.map((r) => r.type + ' ' + r.target.nodeName))).observe(bans, {
            subtree: true,
            childList: true,
            attributes: true,
            characterData: true,
          });
        });
        await page.waitForTimeout(2000);
        assert.deepEqual(await page.evaluate(() => changes), [], 'two polls of the same state');

        state.supervision = { ...state.supervision, server: waiting(7) };
        await waitForBanners(page, [
          { id: 'ban_srv', look: 'ban', text: SRV_WAIT(7), buttons: ['Annuler'] },
          { id: 'ban_disk', look: 'ban low', text: DISK(900), buttons: [] },
        ]);
        await page.waitForTimeout(1000);
        assert.deepEqual(await page.evaluate(() => changes), ['childList SPAN'], 'only the countdown text');
      },
      { setup: (page) => stubPanel(page, state) },
    );
  });

  it('keeps the banners through failed polls and a late reply of an older poll', T, () => {
    let answer = 'waiting';
    const held = [];
    return withPage(
      browser,
      panel,
      async (page) => {
        const restart = [{ id: 'ban_srv', look: 'ban', text: SRV_WAIT(4), buttons: ['Annuler'] }];
        await waitForBanners(page, restart);
        for (const failure of ['abort', 'not json', 'null']) {
          answer = failure;
          await page.waitForTimeout(2000);
          assert.deepEqual(await banners(page), restart, `after polls answered with ${failure}`);
        }

        // A poll whose reply is held, then newer ones that say the restart
        // was cancelled: the held reply, come last, is not shown.
        answer = 'hold';
        await waitFor('a held poll', () => held.length > 0);
        answer = 'cancelled';
        await waitForBanners(page, []);
        for (const route of held.splice(0)) {
          await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ...QUIET, server: waiting(3) }) });
        }
        await page.waitForTimeout(500);
        assert.deepEqual(await banners(page), []);
      },
      {
        setup: async (page) => {
          await stubStatus(page, STOPPED);
          await page.route(/\/api\/supervision$/, (route) => {
            if (answer === 'hold') return held.push(route);
            if (answer === 'abort') return route.abort();
            const body = {
              waiting: JSON.stringify({ ...QUIET, server: waiting(4) }),
              cancelled: JSON.stringify(QUIET),
              'not json': '<html>',
              null: 'null',
            }[answer];
            return route.fulfill({ status: 200, contentType: 'application/json', body });
          });
        },
      },
    );
  });

  const buttons = [
    { banner: 'ban_srv', sup: { server: waiting(6) }, label: 'Annuler', action: 'cancel_restart', view: 'dash' },
    { banner: 'ban_tools', sup: { tools: waiting(2) }, label: 'Annuler', action: 'cancel_restart', view: 'dash' },
    {
      banner: 'ban_eula',
      sup: { eula: { mode: 'objectif', file: 'eula.txt', address: EULA_ADDRESS } },
      label: "Accepter l'EULA",
      action: 'accept_eula',
      view: 'term',
    },
  ];
  for (const b of buttons) {
    it(`"${b.label}" of ${b.banner} posts ${b.action} once and shows the answer`, T, () => {
      const state = { status: STOPPED, supervision: { ...QUIET, ...b.sup } };
      let posts;
      return withPage(
        browser,
        panel,
        async (page) => {
          await page.locator(`#${b.banner} button`).click();
          await page.waitForFunction((m) => msg.textContent === m, `fait ${b.action}`, { timeout: 5000 });
          assert.deepEqual(posts, [[b.action, null]]);
          assert.equal(await page.evaluate(() => view), b.view);
        },
        { setup: async (page) => (posts = await stubPanel(page, state)) },
      );
    });
  }

  it('shows the EULA file and address as text, never as markup or a link', T, () => {
    const address = '<b>x</b><a href="http://evil/">y</a>';
    const state = { status: STOPPED, supervision: { ...QUIET, eula: { mode: 'survie', file: '<i>f</i>', address } } };
    return withPage(
      browser,
      panel,
      async (page) => {
        await page.locator('#ban_eula').waitFor();
        assert.equal(await page.locator('#eula_addr').textContent(), address);
        assert.equal(await page.locator('#eula_text').textContent(), "Le serveur demande d'accepter l'EULA (<i>f</i>)");
        assert.equal(await page.locator('#ban_eula b, #ban_eula i, #ban_eula a').count(), 0);
      },
      { setup: (page) => stubPanel(page, state) },
    );
  });
});

describe('world dialog', () => {
  const GB = 1024 ** 3;
  const MB = 1024 ** 2;
  const KEPT = [
    { name: 'survie-2026-12-17_21-04-33', mode: 'survie', time: '2026-12-17 21:04:33', size: Math.round(1.2 * GB) },
    { name: 'objectif-2026-12-16_09-00-01', mode: 'objectif', time: '2026-12-16 09:00:01', size: 35 * MB },
    // Just under 1024 Mo: rounded, it is a whole Go.
    { name: 'objectif-"odd"<name>', mode: 'objectif', time: '2026-12-15 <b>8h</b>', size: GB - 20 * 1024 },
  ];
  const ROWS = [
    ['survie', '2026-12-17 21:04:33', '1.2 Go', 'Restaurer'],
    ['objectif', '2026-12-16 09:00:01', '35.0 Mo', 'Restaurer'],
    ['objectif', '2026-12-15 <b>8h</b>', '1.0 Go', 'Restaurer'],
  ];

  const shown = (page) => page.locator('#wmodal').isVisible();
  const behindInert = (page) =>
    page.locator('body > .bar, body > .bans, body > .main').evaluateAll((els) => els.map((e) => e.inert));
  const keptRows = (page) =>
    page.locator('#w_kept tr').evaluateAll((rows) => rows.map((r) => [...r.cells].map((c) => c.textContent)));
  const restoreLooks = (page) =>
    page.locator('#w_kept button').evaluateAll((bs) => bs.map((b) => [b.disabled, b.title]));

  const modes = [
    { mode: 'objectif', what: 'Monde objectif (world, world_nether, world_the_end)' },
    { mode: 'survie', what: 'Monde survie (survie/world, world_nether, world_the_end)' },
  ];
  for (const m of modes) {
    it(`names the world of mode ${m.mode}, says where it is kept, and holds the page`, T, () => {
      const state = { status: { ...STOPPED, mode: m.mode }, supervision: QUIET };
      return withPage(
        browser,
        panel,
        async (page) => {
          const browserDialogs = [];
          page.on('dialog', (d) => browserDialogs.push(d.message()) && d.dismiss());
          await page.waitForFunction((mode) => st.mode === mode, m.mode);
          await page.locator('.bar button.dg').click();
          assert.ok(await shown(page));
          const card = page.locator('#wcard');
          assert.equal(await card.getAttribute('role'), 'dialog');
          assert.equal(await card.getAttribute('aria-modal'), 'true');
          assert.equal(await page.locator('#w_what').textContent(), m.what);
          const note = await page.locator('#w_note').textContent();
          assert.match(note, /mondes_supprimes\//);
          assert.match(note, /les 3 derniers par mode/);
          assert.match(note, /restaure/);
          assert.deepEqual(await page.locator('#wcard button').allTextContents(), ['Annuler', 'Supprimer le monde']);
          assert.equal(await page.evaluate(() => document.activeElement.id), 'w_cancel');
          assert.deepEqual(await behindInert(page), [true, true, true]);
          assert.equal(await page.locator('#w_kept').textContent(), 'Aucun monde garde');
          assert.deepEqual(browserDialogs, [], 'no dialog of the browser');
        },
        { setup: (page) => stubPanel(page, state) },
      );
    });
  }

  it('Enter, Space, Escape, "Annuler" and the backdrop close it and delete nothing', T, () => {
    const state = { status: STOPPED, supervision: QUIET };
    let posts;
    return withPage(
      browser,
      panel,
      async (page) => {
        const opener = page.locator('.bar button.dg');
        const ways = {
          // Each key reaches the button that has the focus on opening.
          Enter: () => page.keyboard.press('Enter'),
          Space: () => page.keyboard.press(' '),
          Escape: () => page.keyboard.press('Escape'),
          Annuler: () => page.locator('#w_cancel').click(),
          // Where the header's tabs are, the backdrop covers them; a click
          // inside the card keeps it.
          backdrop: async () => {
            await page.locator('#w_what').click();
            assert.ok(await shown(page), 'a click in the card');
            const tab = await page.locator('#tab_term').boundingBox();
            assert.equal(await page.evaluate(([x, y]) => document.elementFromPoint(x, y).id, [tab.x + 5, tab.y + 5]), 'wmodal');
            await page.mouse.click(tab.x + 5, tab.y + 5);
          },
        };
        for (const [way, close] of Object.entries(ways)) {
          await opener.focus();
          await page.keyboard.press('Enter');
          assert.ok(await shown(page), `opened before ${way}`);
          await close();
          assert.equal(await shown(page), false, `closed by ${way}`);
          assert.deepEqual(await behindInert(page), [false, false, false], way);
          assert.equal(await page.evaluate(() => document.activeElement.className), 'dg', `focus back on the button (${way})`);
        }
        assert.equal(await page.evaluate(() => view), 'dash', 'the backdrop click reached nothing under it');
        await page.waitForTimeout(300);
        assert.deepEqual(posts, []);
      },
      { setup: async (page) => (posts = await stubPanel(page, state)) },
    );
  });

  it('"Supprimer le monde" posts delete_world once and closes', T, () => {
    // The panel judges whether the server must stop first.
    const state = { status: { ...STOPPED, server: 'on' }, supervision: QUIET };
    let posts;
    return withPage(
      browser,
      panel,
      async (page) => {
        await page.locator('.bar button.dg').click();
        await page.locator('#w_delete').click();
        assert.equal(await shown(page), false);
        await page.waitForFunction(() => msg.textContent === 'fait delete_world', null, { timeout: 5000 });
        await page.waitForTimeout(300);
        assert.deepEqual(posts, [['delete_world', null]]);
      },
      { setup: async (page) => (posts = await stubPanel(page, state)) },
    );
  });

  it('lists the kept worlds, follows the polls while open, and restores only a stopped server', T, () => {
    const state = { status: { ...STOPPED, server: 'on' }, supervision: { ...QUIET, kept_worlds: KEPT.slice(0, 2) } };
    let posts;
    return withPage(
      browser,
      panel,
      async (page) => {
        await page.waitForFunction(() => st.server === 'on');
        await page.locator('.bar button.dg').click();
        await waitFor('the kept worlds', async () => JSON.stringify(await keptRows(page)) === JSON.stringify(ROWS.slice(0, 2)));
        const locked = [true, "Arrete le serveur d'abord"];
        assert.deepEqual(await restoreLooks(page), [locked, locked]);

        // While the dialog stays open: a starting server still locks, a
        // stopped one unlocks, a new kept world comes in.
        for (const server of ['starting', 'off']) {
          state.status = { ...STOPPED, server };
          state.supervision = { ...QUIET, kept_worlds: KEPT };
          const want = server === 'off' ? [false, ''] : [true, "Arrete le serveur d'abord"];
          await waitFor(`restore buttons with the server ${server}`, async () =>
            JSON.stringify(await restoreLooks(page)) === JSON.stringify([want, want, want]),
          );
        }
        assert.deepEqual(await keptRows(page), ROWS);
        assert.equal(await page.locator('#w_kept b').count(), 0, 'texts of the reply are not markup');

        await page.locator('#w_kept button').nth(2).click();
        assert.equal(await shown(page), false);
        await page.waitForFunction(() => msg.textContent === 'fait restore_world', null, { timeout: 5000 });
        assert.deepEqual(posts, [['restore_world', JSON.stringify({ name: KEPT[2].name })]]);

        // Emptied, the list says so.
        state.supervision = QUIET;
        await page.waitForTimeout(1200);
        await page.locator('.bar button.dg').click();
        assert.equal(await page.locator('#w_kept').textContent(), 'Aucun monde garde');
      },
      { setup: async (page) => (posts = await stubPanel(page, state)) },
    );
  });
});
