// The page's status poll and header controls: dots, start/stop buttons,
// tags, the command input, the dashboard frame and the action handlers,
// against the real program with fake children.
import assert from 'node:assert/strict';
import { after, afterEach, before, describe, it } from 'node:test';
import { waitFor } from './harness.mjs';
import {
  DASHBOARD_URL,
  buttonLook,
  getStatus,
  launchBrowser,
  nextPoll,
  openPage,
  post,
  startFakePanel,
  stubStatus,
  waitForStatus,
  withPage,
} from './page_helpers.mjs';

let panel;
let browser;
before(async () => {
  // The server stays "starting" for 2 s, then prints its readiness line.
  panel = await startFakePanel({
    env: { FAKE_JAVA_READY: '1', FAKE_JAVA_READY_AFTER: '2', FAKE_BOT_SERVE: '1', FAKE_BOT_SERVE_AFTER: '1' },
  });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await panel?.stop();
});
// Each test starts with nothing running.
afterEach(async () => {
  if ((await post(panel.port, 'stop_server')).ok) await waitForStatus(panel.port, { server: 'off' });
  if ((await post(panel.port, 'stop_tools')).ok) await waitForStatus(panel.port, { tools: 'off' });
  await waitForStatus(panel.port, { dashboard: false });
});

const T = { timeout: 60000 };
const PLAY = '\u25B6 ';
const STOP = '\u25A0 ';
const start = (label) => ({ text: PLAY + label, className: 'gr', disabled: false, opacity: '1' });
const stop = (label, ending = '') => ({ text: STOP + label + ending, className: 'rd', disabled: false, opacity: '1' });
const dimmed = (label) => ({ text: PLAY + label, className: 'gr', disabled: true, opacity: '0.4' });
const OBJ = 'Serveur objectif';
const SURV = 'Serveur survie';

// Everything the poll draws, read from the page.
async function header(page) {
  return {
    obj: await buttonLook(page, '#b_obj'),
    surv: await buttonLook(page, '#b_surv'),
    tools: await buttonLook(page, '#b_tools'),
    dots: await page.evaluate(() => [d_srv.className, d_tools.className]),
    tagSrv: await page.locator('#tag_srv').textContent(),
    tagTools: await page.locator('#tag_tools').textContent(),
    inputDisabled: await page.locator('#srv_cmd').isDisabled(),
  };
}

// Waits until the header shows `look` (a subset of header()).
async function waitForHeader(page, look, timeout = 15000) {
  let last;
  try {
    await waitFor(
      'the header',
      async () => {
        last = await header(page);
        return Object.entries(look).every(([k, v]) => JSON.stringify(last[k]) === JSON.stringify(v));
      },
      { timeout, interval: 100 },
    );
  } catch (err) {
    assert.deepEqual(pick(last, Object.keys(look)), look, err.message);
  }
}

const pick = (o, keys) => Object.fromEntries(keys.map((k) => [k, o[k]]));

describe('status poll', () => {
  const cases = [
    {
      name: 'nothing runs',
      status: { server: 'off', tools: 'off', mode: 'objectif', dashboard: false },
      look: {
        obj: start(OBJ),
        surv: start(SURV),
        tools: start('Dashboard'),
        dots: ['dot off', 'dot off'],
        tagSrv: 'hors ligne',
        tagTools: 'hors ligne',
        inputDisabled: true,
      },
    },
    {
      name: 'server starting in mode "survie"',
      status: { server: 'starting', tools: 'off', mode: 'survie', dashboard: false },
      look: {
        obj: dimmed(OBJ),
        surv: stop(SURV, ' ...'),
        tools: start('Dashboard'),
        dots: ['dot warn', 'dot off'],
        tagSrv: 'demarrage...',
        tagTools: 'hors ligne',
        inputDisabled: false,
      },
    },
    {
      name: 'server running in mode "objectif" with the bot',
      status: { server: 'on', tools: 'on', mode: 'objectif', dashboard: false },
      look: {
        obj: stop(OBJ),
        surv: dimmed(SURV),
        tools: stop('Dashboard'),
        dots: ['dot on', 'dot on'],
        tagSrv: 'en ligne (objectif)',
        tagTools: 'en ligne',
        inputDisabled: false,
      },
    },
    {
      name: 'server starting in mode "objectif"',
      status: { server: 'starting', tools: 'on', mode: 'objectif', dashboard: false },
      look: { obj: stop(OBJ, ' ...'), surv: dimmed(SURV), dots: ['dot warn', 'dot on'], tagSrv: 'demarrage...' },
    },
    {
      name: 'server running in mode "survie"',
      status: { server: 'on', tools: 'off', mode: 'survie', dashboard: false },
      look: { obj: dimmed(OBJ), surv: stop(SURV), tagSrv: 'en ligne (survie)', inputDisabled: false },
    },
    {
      name: 'server stopped after a "survie" run',
      status: { server: 'off', tools: 'off', mode: 'survie', dashboard: false },
      look: { obj: start(OBJ), surv: start(SURV), tagSrv: 'hors ligne', inputDisabled: true },
    },
  ];

  it('draws the dots, buttons, tags and input of each state', T, () => {
    let current;
    return withPage(
      browser,
      panel,
      async (page) => {
        for (const c of cases) {
          current = c.status;
          // A poll already under way may still carry the former state.
          await nextPoll(page);
          await nextPoll(page);
          assert.deepEqual(pick(await header(page), Object.keys(c.look)), c.look, c.name);
        }
      },
      { setup: (page) => stubStatus(page, () => current ?? cases[0].status) },
    );
  });

  it('shows the document state until a poll succeeds, then keeps the last state through failures', T, async () => {
    let answer = 'hold';
    const held = [];
    await withPage(
      browser,
      panel,
      async (page) => {
        await page.waitForTimeout(1500);
        assert.deepEqual(await header(page), {
          obj: { text: PLAY + OBJ, className: '', disabled: false, opacity: '1' },
          surv: { text: PLAY + SURV, className: '', disabled: false, opacity: '1' },
          tools: { text: PLAY + 'Dashboard', className: '', disabled: false, opacity: '1' },
          dots: ['dot', 'dot'],
          tagSrv: 'hors ligne',
          tagTools: 'hors ligne',
          inputDisabled: true,
        });
        assert.equal(
          await page.evaluate(() => getComputedStyle(document.querySelector('#d_srv i')).backgroundColor),
          'rgb(69, 69, 96)',
          'a grey light',
        );

        answer = 'running';
        await waitForHeader(page, { obj: stop(OBJ), dots: ['dot on', 'dot on'] });
        const running = await header(page);
        for (const failure of ['abort', 'not json', 'null']) {
          answer = failure;
          await page.waitForTimeout(2000);
          assert.deepEqual(await header(page), running, `after polls answered with ${failure}`);
        }
      },
      {
        setup: (page) =>
          page.route('**/api/status', (route) => {
            if (answer === 'hold') return held.push(route);
            if (answer === 'abort') return route.abort();
            const body = {
              running: '{"server": "on", "tools": "on", "mode": "objectif", "dashboard": false}',
              'not json': '<html>',
              null: 'null',
            }[answer];
            return route.fulfill({ status: 200, contentType: 'application/json', body });
          }),
      },
    );
    assert.ok(held.length >= 1);
  });

  it('starts a poll every 900 ms whether or not the former ones were answered', T, () => {
    const started = [];
    return withPage(
      browser,
      panel,
      async (page) => {
        await page.waitForTimeout(3000);
        // Each poll waits 5 s for its reply; none has come back yet.
        assert.ok(started.length >= 3 && started.length <= 5, `${started.length} polls in 3 s`);
        const gaps = started.slice(1).map((t, i) => t - started[i]);
        for (const gap of gaps) assert.ok(gap > 700 && gap < 1400, `polls ${gaps.join(', ')} ms apart`);
      },
      {
        setup: (page) =>
          page.route('**/api/status', async (route) => {
            started.push(Date.now());
            await new Promise((resolve) => setTimeout(resolve, 5000));
            await route.abort().catch(() => {});
          }),
      },
    );
  });
});

describe('game server buttons', () => {
  it('starts in mode "objectif", shows the starting then running looks, and stops', T, () =>
    withPage(browser, panel, async (page) => {
      await nextPoll(page);
      await page.locator('#b_obj').click();
      // The view switches at once, before any reply.
      assert.equal(await page.evaluate(() => view), 'term');
      assert.ok(await page.locator('#view_term').isVisible());
      await page.waitForFunction(() => msg.textContent === 'Serveur en demarrage', null, { timeout: 5000 });
      await waitForHeader(page, {
        obj: stop(OBJ, ' ...'),
        surv: dimmed(SURV),
        dots: ['dot warn', 'dot off'],
        tagSrv: 'demarrage...',
        inputDisabled: false,
      });
      assert.equal(
        await page.evaluate(() => getComputedStyle(document.querySelector('#d_srv i')).animationName),
        'pulse',
        'the starting light pulses',
      );

      await waitForHeader(page, {
        obj: stop(OBJ),
        surv: dimmed(SURV),
        dots: ['dot on', 'dot off'],
        tagSrv: 'en ligne (objectif)',
      });

      const posted = page.waitForRequest((r) => r.method() === 'POST' && r.url().includes('/api/'));
      await page.locator('#b_obj').click();
      assert.ok((await posted).url().endsWith('/api/stop_server'));
      assert.equal(await page.evaluate(() => view), 'term', 'stopping keeps the view');
      await waitForHeader(page, { obj: start(OBJ), surv: start(SURV), dots: ['dot off', 'dot off'], inputDisabled: true });
    }));

  it('in mode "survie", the button of the starting server stops it', T, () =>
    withPage(browser, panel, async (page) => {
      await nextPoll(page);
      await page.locator('#tab_ana').click();
      await page.locator('#b_surv').click();
      assert.equal(await page.evaluate(() => view), 'term');
      await waitForHeader(page, { obj: dimmed(OBJ), surv: stop(SURV, ' ...'), tagSrv: 'demarrage...' });
      assert.equal((await getStatus(panel.port)).mode, 'survie');

      // The dimmed button of the other mode cannot be clicked.
      await page.locator('#b_obj').click({ force: true });
      const posted = page.waitForRequest((r) => r.method() === 'POST');
      await page.locator('#b_surv').click();
      assert.ok((await posted).url().endsWith('/api/stop_server'));
      await waitForStatus(panel.port, { server: 'off' });
      await waitForHeader(page, { obj: start(OBJ), surv: start(SURV) });
      await post(panel.port, 'clear_server');
    }));
});

describe('dashboard frame', () => {
  // Records every address the frame is given, with the view at that moment.
  const watchFrame = () => {
    window.frameLoads = [];
    new MutationObserver(() => frameLoads.push({ src: dash.getAttribute('src'), view, at: Date.now() })).observe(dash, {
      attributes: true,
      attributeFilter: ['src'],
    });
  };
  const frameLoads = (page) => page.evaluate(() => frameLoads);
  const RELOAD = new RegExp(`^${DASHBOARD_URL}\\?t=\\d+$`);

  it('loads once more after 900 ms while its view shows, and blanks when the bot stops', T, () =>
    withPage(browser, panel, async (page) => {
      await page.evaluate(watchFrame);
      assert.equal((await post(panel.port, 'start_tools')).msg, 'Tools lances');
      await page.waitForFunction(() => frameLoads.length >= 2, null, { timeout: 15000 });
      const [first, second] = await frameLoads(page);
      assert.equal(first.src, DASHBOARD_URL, 'the first load takes the bare address');
      assert.match(second.src, RELOAD);
      const delay = second.at - first.at;
      assert.ok(delay >= 850 && delay < 1500, `second load ${delay} ms after the first`);
      assert.ok(await page.locator('#dash').isVisible());
      assert.equal(await page.locator('#ph').isVisible(), false);
      await waitFor('the dashboard in the frame', async () => {
        const frame = page.frames().find((f) => f.url().startsWith(`${DASHBOARD_URL}/?t=`));
        return frame && (await frame.title().catch(() => '')) === 'fake dashboard';
      });

      // Polls never reload a loaded frame.
      await page.waitForTimeout(2000);
      assert.equal((await frameLoads(page)).length, 2);

      // The bot stops while another view shows: the frame is blanked anyway.
      await page.locator('#tab_ana').click();
      await page.locator('#b_tools').click();
      await page.waitForFunction(() => msg.textContent === 'Arret des tools...', null, { timeout: 5000 });
      assert.equal(await page.evaluate(() => view), 'ana', 'stopping keeps the view');
      await page.waitForFunction(() => !dashLoaded, null, { timeout: 10000 });
      assert.equal((await frameLoads(page)).at(-1).src, 'about:blank');
      await page.locator('#tab_dash').click();
      assert.equal(await page.locator('#dash').isVisible(), false);
      assert.ok(await page.locator('#ph').isVisible());
      assert.match(await page.locator('#ph').innerText(), /Dashboard hors ligne/);
      assert.equal((await frameLoads(page)).length, 3, 'entering the view reloads no blank frame');
    }));

  it('skips the second load while the terminals view shows; entering the dashboard view reloads', T, () =>
    withPage(browser, panel, async (page) => {
      await page.evaluate(watchFrame);
      await nextPoll(page);
      await page.locator('#b_tools').click();
      assert.equal(await page.evaluate(() => view), 'term', 'starting the bot shows the consoles');
      await page.waitForFunction(() => frameLoads.length >= 1, null, { timeout: 15000 });
      await page.waitForTimeout(1500);
      assert.deepEqual(
        (await frameLoads(page)).map((l) => l.src),
        [DASHBOARD_URL],
        'only the first load',
      );

      await page.locator('#tab_dash').click();
      const loads = await frameLoads(page);
      assert.equal(loads.length, 2);
      assert.match(loads[1].src, RELOAD);
      assert.ok(await page.locator('#dash').isVisible());

      // "↻" reloads the frame also while it is hidden.
      await page.locator('#tab_term').click();
      await page.locator('.bar button[title="Recharger le dashboard"]').click();
      assert.equal((await frameLoads(page)).length, 3);
      assert.match((await frameLoads(page))[2].src, RELOAD);

      await post(panel.port, 'stop_tools');
      await page.waitForFunction(() => !dashLoaded, null, { timeout: 10000 });
      await waitForStatus(panel.port, { tools: 'off', dashboard: false });
    }));
});

describe('other header buttons', () => {
  it('asks before deleting the world; cancelling posts nothing', T, () =>
    withPage(browser, panel, async (page) => {
      const posts = [];
      page.on('request', (r) => r.method() === 'POST' && posts.push(r.url().replace(/.*\/api\//, '')));
      // The page asks in a dialog of its own, never the browser's.
      const browserDialogs = [];
      page.on('dialog', (d) => {
        browserDialogs.push(d.message());
        return d.dismiss();
      });
      const { mode } = await getStatus(panel.port);
      await page.waitForFunction((m) => st.mode === m, mode);

      await page.locator('.bar button.dg').click();
      assert.ok(await page.locator('#wmodal').isVisible());
      assert.match(await page.locator('#w_what').textContent(), new RegExp(`^Monde ${mode} \\(`));
      await page.locator('#w_cancel').click();
      await page.waitForTimeout(500);
      assert.equal(await page.locator('#wmodal').isVisible(), false);
      assert.deepEqual(posts, []);

      await page.locator('.bar button.dg').click();
      await page.locator('#w_delete').click();
      await page.waitForFunction(() => msg.textContent !== '', null, { timeout: 5000 });
      assert.deepEqual(posts, ['delete_world']);
      assert.equal(await page.locator('#msg').textContent(), `Monde ${mode} supprime (rien)`);
      assert.deepEqual(browserDialogs, []);
    }));

  const buttons = [
    { label: '\u{1F3AF} Objectif', action: 'objective_window' },
    { label: '\u{1F4CC} Raccourci', action: 'add_shortcut' },
  ];
  for (const b of buttons) {
    it(`"${b.label}" posts ${b.action} and shows the answer`, T, () =>
      withPage(browser, panel, async (page) => {
        await page.locator('#tab_ana').click();
        const [req] = await Promise.all([
          page.waitForRequest((r) => r.method() === 'POST'),
          page.locator('.bar button', { hasText: b.label }).click(),
        ]);
        assert.ok(req.url().endsWith(`/api/${b.action}`));
        assert.equal(req.postData(), null, 'no body');
        const reply = await (await req.response()).json();
        assert.ok(reply.msg, `a message from ${b.action}`);
        await page.waitForFunction((m) => msg.textContent === m, reply.msg, { timeout: 5000 });
        assert.equal(await page.evaluate(() => view), 'ana', 'no view switch');
      }));
  }
});
