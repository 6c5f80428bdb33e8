// The terminals view: both consoles fetched at each poll, line classes,
// following the newest line, redrawing only the lines that changed, the
// command input and its history, clearing and the font size, against the
// real program with a fake game server.
import assert from 'node:assert/strict';
import { after, afterEach, before, describe, it } from 'node:test';
import { waitFor } from './harness.mjs';
import { getText, launchBrowser, nextPoll, post, startFakePanel, stubStatus, waitForStatus, withPage } from './page_helpers.mjs';

let panel;
let browser;
before(async () => {
  panel = await startFakePanel({ env: { FAKE_JAVA_CHATTY: '150' } });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await panel?.stop();
});
afterEach(async () => {
  if ((await post(panel.port, 'stop_server')).ok) await waitForStatus(panel.port, { server: 'off' });
  await post(panel.port, 'clear_server');
  await post(panel.port, 'clear_tools');
});

const T = { timeout: 60000 };

async function startServer() {
  assert.equal((await post(panel.port, 'start_objectif')).msg, 'Serveur en demarrage');
  await waitFor('the chatty lines', async () => (await getText(panel.port, 'server_console')).includes('chatty line 149'));
}

// [class, text] of each line drawn in a console.
const drawnLines = (page, id) =>
  page.locator(`#${id} > div > span`).evaluateAll((spans) => spans.map((s) => [s.className, s.textContent]));

function waitForDrawn(page, id, text) {
  return page.waitForFunction(
    ([id, text]) => [...document.querySelectorAll(`#${id} > div > span`)].some((s) => s.textContent === text),
    [id, text],
    { timeout: 10000 },
  );
}

describe('line classes', () => {
  const cases = [
    ['> say bonjour', 'in'],
    ['> [Server thread/ERROR]: a command echo wins over the error words', 'in'],
    ['>> Arret demande...', 'sys'],
    ['<< Processus arrete.', 'sys'],
    ['!! Java introuvable. Installe Java.', 'sys'],
    ['>>no blank after the marks', 'sys'],
    ['>> Traceback in a notice', 'sys'],
    ['>x', 'l'],
    ['[12:00:01] [Server thread/WARN]: Can\'t keep up!', 'warn'],
    ['[12:00:01] [Server thread/warn]: lower case', 'warn'],
    ['a Warning with a blank before it', 'warn'],
    ['warning at the start', 'l'],
    ['[12:00:01] [main/ERROR]: boom', 'err'],
    ['an Error with a blank before it', 'err'],
    ['java.lang.NullPointerException', 'err'],
    ['some exception here', 'err'],
    ['Traceback (most recent call last):', 'err'],
    ['  File "x.py", traceback in lower case', 'err'],
    ['both /ERROR and /WARN', 'err'],
    ['ERROR at the start and nothing else', 'l'],
    ['tab\terror', 'l'],
    ['', 'l'],
    ['[12:00:02] [Server thread/INFO]: Done', 'l'],
  ];

  it('picks the first matching rule for each line', T, () =>
    withPage(browser, panel, async (page) => {
      const got = await page.evaluate((lines) => lines.map((l) => cls(l)), cases.map(([line]) => line));
      cases.forEach(([line, want], i) => assert.equal(got[i], want, JSON.stringify(line)));
    }));

  it('draws the real console line by line with its classes, markup shown as text', T, () =>
    withPage(browser, panel, async (page) => {
      await startServer();
      await page.locator('#tab_term').click();
      await waitForDrawn(page, 'term_srv', 'chatty line 149');
      for (const cmd of ['say <b>&amp; "x"', '[Server thread/WARN] w', 'raise Traceback', 'ERROR alone']) {
        await page.locator('#srv_cmd').fill(cmd);
        await page.locator('#srv_cmd').press('Enter');
        await waitForDrawn(page, 'term_srv', `echo:${cmd}`);
      }
      const lines = await drawnLines(page, 'term_srv');
      const want = [
        ['sys', '>> Demarrage du serveur OBJECTIF (monde world)...'],
        ['l', 'Starting fake game server'],
        ['in', '> say <b>&amp; "x"'],
        ['l', 'echo:say <b>&amp; "x"'],
        ['in', '> [Server thread/WARN] w'],
        ['warn', 'echo:[Server thread/WARN] w'],
        ['err', 'echo:raise Traceback'],
        ['l', 'echo:ERROR alone'],
      ];
      for (const line of want) assert.ok(lines.some((l) => l[0] === line[0] && l[1] === line[1]), JSON.stringify(line));
      assert.equal(await page.locator('#term_srv b').count(), 0, 'no markup from the console');
      const text = await page.locator('#term_srv').innerText();
      assert.ok(text.endsWith('> ERROR alone\necho:ERROR alone'), 'one line per row, newest last');
      assert.equal(lines.length, (await getText(panel.port, 'server_console')).split('\n').length);

      const colours = await page.evaluate(() =>
        Object.fromEntries(
          ['l', 'warn', 'err', 'in', 'sys'].map((c) => [c, getComputedStyle(term_srv.querySelector(`.${c}`)).color]),
        ),
      );
      assert.deepEqual(colours, {
        l: 'rgb(174, 180, 204)',
        warn: 'rgb(249, 226, 175)',
        err: 'rgb(243, 139, 168)',
        in: 'rgb(137, 180, 250)',
        sys: 'rgb(180, 160, 250)',
      });
    }));
});

describe('refreshing', () => {
  // Records the console requests of the page: [name, 'start' | 'end', ms].
  function recordConsoleRequests(page) {
    const seen = [];
    const name = (r) => r.url().replace(/.*\/api\//, '');
    page.on('request', (r) => /_console$/.test(r.url()) && seen.push([name(r), 'start', Date.now()]));
    page.on('requestfinished', (r) => /_console$/.test(r.url()) && seen.push([name(r), 'end', Date.now()]));
    page.on('requestfailed', (r) => /_console$/.test(r.url()) && seen.push([name(r), 'failed', Date.now()]));
    return seen;
  }

  it('fetches no console while another view shows', T, () =>
    withPage(browser, panel, async (page) => {
      const seen = recordConsoleRequests(page);
      for (const tab of ['#tab_dash', '#tab_ana']) {
        await page.locator(tab).click();
        await nextPoll(page);
        await nextPoll(page);
      }
      assert.deepEqual(seen, []);
    }));

  it('fetches the server console, then the tools console once it has come, at each poll', T, () =>
    withPage(
      browser,
      panel,
      async (page) => {
        const seen = recordConsoleRequests(page);
        await page.locator('#tab_term').click();
        await page.waitForTimeout(3200);
        const order = seen.map(([n, what]) => `${n} ${what}`);
        assert.ok(order.length >= 8, order.join(', '));
        for (let i = 0; i + 4 <= order.length; i += 4) {
          assert.deepEqual(
            order.slice(i, i + 4),
            ['server_console start', 'server_console end', 'tools_console start', 'tools_console end'],
            order.join(', '),
          );
        }
        // Entering the view fetched nothing by itself: the first fetch follows a poll.
        assert.equal(await page.locator('#term_tools > div > span').count(), 1);
      },
      {
        setup: (page) =>
          page.route('**/api/server_console', async (route) => {
            await new Promise((resolve) => setTimeout(resolve, 300));
            await route.continue();
          }),
      },
    ));

  it('a failed console request keeps that console and still fetches the other', T, () => {
    let failServer = false;
    return withPage(
      browser,
      panel,
      async (page) => {
        await startServer();
        await page.locator('#tab_term').click();
        await waitForDrawn(page, 'term_srv', 'chatty line 149');
        const before = await page.locator('#term_srv').innerHTML();
        failServer = true;
        await post(panel.port, 'send_server', { cmd: 'unseen' });
        const tools = page.waitForResponse((r) => r.url().endsWith('/api/tools_console'));
        await tools;
        await nextPoll(page);
        assert.equal(await page.locator('#term_srv').innerHTML(), before);
      },
      {
        setup: (page) =>
          page.route('**/api/server_console', (route) => (failServer ? route.abort() : route.continue())),
      },
    );
  });

  it('a text selected in a console stays selected through polls that bring nothing new', T, () =>
    withPage(browser, panel, async (page) => {
      await startServer();
      await page.locator('#tab_term').click();
      await waitForDrawn(page, 'term_srv', 'chatty line 149');
      await page.locator('#term_srv > div > span', { hasText: 'Loading properties' }).selectText();
      await nextPoll(page);
      await nextPoll(page);
      assert.equal(await page.evaluate(() => String(getSelection())), 'Loading properties');
    }));

  it('asks with the tag of what it shows: a quiet console comes back as 304 and stays as drawn', T, () =>
    withPage(browser, panel, async (page) => {
      await startServer();
      await page.locator('#tab_term').click();
      await waitForDrawn(page, 'term_srv', 'chatty line 149');
      await nextPoll(page);
      const answers = [];
      page.on('response', (r) => r.url().endsWith('_console') && answers.push(`${r.url().replace(/.*\//, '')} ${r.status()}`));
      const drawn = await drawnLines(page, 'term_srv');
      await nextPoll(page);
      await nextPoll(page);
      await page.waitForTimeout(300);
      assert.ok(answers.length >= 4, answers.join(', '));
      assert.ok(answers.every((a) => a.endsWith(' 304')), answers.join(', '));
      assert.deepEqual(await drawnLines(page, 'term_srv'), drawn);

      await post(panel.port, 'send_server', { cmd: 'after the quiet' });
      await waitForDrawn(page, 'term_srv', 'echo:after the quiet');
      assert.ok(answers.includes('server_console 200'), answers.join(', '));
    }));

  it('"effacer" clears each console within a poll; an empty console is one empty line', T, () =>
    withPage(browser, panel, async (page) => {
      await startServer();
      await post(panel.port, 'stop_server');
      await waitForStatus(panel.port, { server: 'off' });
      await page.locator('#tab_term').click();
      await waitForDrawn(page, 'term_srv', '<< Processus arrete.');

      const cards = [
        { action: 'clear_server', console: 'term_srv', card: 0 },
        { action: 'clear_tools', console: 'term_tools', card: 1 },
      ];
      for (const c of cards) {
        const [req] = await Promise.all([
          page.waitForRequest((r) => r.method() === 'POST'),
          page.locator('.tcard').nth(c.card).locator('.x', { hasText: 'effacer' }).click(),
        ]);
        assert.ok(req.url().endsWith(`/api/${c.action}`));
        assert.equal(req.postData(), null);
        await page.waitForFunction((id) => document.querySelectorAll(`#${id} > div > span`).length === 1, c.console, {
          timeout: 3000,
        });
        assert.deepEqual(await drawnLines(page, c.console), [['l', '']], c.console);
      }
    }));
});

describe('following the newest line', () => {
  // Places the console `above` px over its end, adds two lines, and waits
  // until they are drawn; resolves the distance to the end afterwards.
  async function afterNewLines(page, above, n) {
    await page.evaluate((above) => {
      term_srv.scrollTop = term_srv.scrollHeight - term_srv.clientHeight - above;
    }, above);
    const placed = await page.evaluate(() => term_srv.scrollTop);
    await post(panel.port, 'send_server', { cmd: `line ${n}` });
    await waitForDrawn(page, 'term_srv', `echo:line ${n}`);
    return page.evaluate(
      (placed) => ({
        moved: term_srv.scrollTop - placed,
        toEnd: term_srv.scrollHeight - term_srv.clientHeight - term_srv.scrollTop,
      }),
      placed,
    );
  }

  const cases = [
    { above: 0, follows: true },
    { above: 39, follows: true },
    { above: 40, follows: false },
    { above: 400, follows: false },
  ];

  it('follows within 40 px of the end and stays put farther up', T, () =>
    withPage(browser, panel, async (page) => {
      await startServer();
      await page.locator('#tab_term').click();
      await waitForDrawn(page, 'term_srv', 'chatty line 149');
      const first = await page.evaluate(() => term_srv.scrollHeight - term_srv.clientHeight - term_srv.scrollTop);
      assert.ok(first <= 1, `the first drawing of a long console ends on its newest line (${first} px above)`);
      for (const [i, c] of cases.entries()) {
        const { moved, toEnd } = await afterNewLines(page, c.above, i);
        if (c.follows) assert.ok(toEnd <= 1, `${c.above} px above: ${toEnd} px from the end`);
        else assert.equal(moved, 0, `${c.above} px above: moved by ${moved} px`);
      }
    }));
});

describe('redrawing only what changed', () => {
  // A full console served by the test: lines `from` to `from + 599`, with a
  // few lines whose blanks must show as they are.
  function fullConsole(page) {
    const served = { from: 0 };
    const SPECIAL = ['  File "bot.py", line 3, in on_gift', 'two  spaces', 'a\ttab', 'trailing ', '', '[main/WARN] w'];
    served.lines = () =>
      Array.from({ length: 600 }, (_, i) => {
        const n = served.from + i;
        return n % 100 < SPECIAL.length ? SPECIAL[n % 100] : `line ${n}`;
      });
    return page
      .route('**/api/server_console', (route) => route.fulfill({ contentType: 'text/plain', body: served.lines().join('\n') }))
      .then(() => served);
  }

  // Moves the served console on to `from` and waits until it is drawn.
  async function moveTo(page, served, from) {
    served.from = from;
    const last = served.lines().at(-1);
    await page.waitForFunction((last) => term_srv.lastElementChild?.lastElementChild?.textContent === last, last, { timeout: 5000 });
  }

  // Waits until every line element shows its served line.
  const waitForWhole = (page, served) =>
    page.waitForFunction(
      (lines) => [...term_srv.querySelectorAll(':scope > div > span')].every((s, i) => s.textContent === lines[i]),
      served.lines(),
      { timeout: 5000 },
    );

  const classOf = (line) => (line === '[main/WARN] w' ? 'warn' : 'l');

  // Marks every line element with its text, so that a test can tell a kept
  // element from a new one.
  const mark = (page) => page.evaluate(() => [...term_srv.querySelectorAll(':scope > div > span')].forEach((s) => (s.drawnAs = s.textContent)));

  it('keeps the elements of the lines that stay, and the elements when every line is new', T, () =>
    withPage(browser, panel, async (page) => {
      const served = await fullConsole(page);
      await page.locator('#tab_term').click();
      await moveTo(page, served, 0);

      await mark(page);
      await moveTo(page, served, 7);
      let drawn = await page.evaluate(() => [...term_srv.querySelectorAll(':scope > div > span')].map((s) => [s.className, s.textContent, s.drawnAs ?? null]));
      assert.deepEqual(drawn.map(([, text]) => text), served.lines());
      assert.deepEqual(drawn.slice(0, 593).filter(([, text, was]) => text !== was), [], 'kept lines keep their elements');
      assert.deepEqual(drawn.slice(593).map(([, , was]) => was), Array(7).fill(null), 'new lines get new elements');
      assert.deepEqual(drawn.map(([c]) => c), served.lines().map(classOf));

      await mark(page);
      await moveTo(page, served, 5000);
      await waitForWhole(page, served); // the lines above the view come with the next, quiet, poll
      drawn = await page.evaluate(() => [...term_srv.querySelectorAll(':scope > div > span')].map((s) => [s.className, s.textContent, s.drawnAs ?? null]));
      assert.deepEqual(drawn.map(([, text]) => text), served.lines());
      assert.ok(drawn.every(([, , was]) => was !== null), 'every element stays and takes a new line');
      assert.deepEqual(drawn.map(([c]) => c), served.lines().map(classOf));
    }));

  it('while it follows, the lines above the view wait for a quiet poll, a click, a key, a selection, a copy or a scroll up', T, () =>
    withPage(browser, panel, async (page) => {
      const served = await fullConsole(page);
      // While `hold` is set, each text is served once; asked for again, the
      // request waits, so no quiet poll brings the waiting lines meanwhile.
      let hold = true;
      let answered = null;
      const held = [];
      const release = () => held.splice(0).forEach((route) => route.fallback());
      await page.route('**/api/server_console', (route) => {
        if (hold && answered === served.from) return held.push(route);
        answered = served.from;
        return route.fallback();
      });
      await page.locator('#tab_term').click();
      await moveTo(page, served, 0);

      // [lines shown in the console's box that are not their served line,
      //  lines that are not their served line]
      const stale = () =>
        page.evaluate((lines) => {
          const box = term_srv.getBoundingClientRect();
          const spans = [...term_srv.querySelectorAll(':scope > div > span')];
          const wrong = spans.filter((s, i) => s.textContent !== lines[i]);
          const inView = (s) => s.getBoundingClientRect().bottom > box.top && s.getBoundingClientRect().top < box.bottom;
          return [wrong.filter(inView).length, wrong.length];
        }, served.lines());

      const ways = [
        ['a key with Ctrl', () => page.keyboard.press('Control+c')],
        ['a click', () => page.locator('#term_srv').click({ position: { x: 40, y: 40 } })],
        ['a selection', () => page.evaluate(() => term_srv.querySelector('span').dispatchEvent(new Event('selectstart', { bubbles: true })))],
        ['a copy', () => page.evaluate(() => document.execCommand('copy'))],
        ['a quiet poll', () => (hold = false)],
        ['a scroll up', () => page.evaluate(() => (term_srv.scrollTop -= 300))],
      ];
      for (const [i, [way, act]] of ways.entries()) {
        await moveTo(page, served, 1000 * (i + 1));
        const [wrongInView, wrong] = await stale();
        assert.equal(wrongInView, 0, `${way}: every line in view is drawn`);
        assert.ok(wrong > 400, `${way}: the lines above the view wait (${wrong})`);
        await act();
        await waitForWhole(page, served).catch(async () => assert.fail(`${way}: ${(await stale())[1]} lines still wait`));
        hold = true;
        release();
      }
    }));

  it('shows blanks, tabs and empty lines as they are, and a copied console is its text', T, () =>
    withPage(browser, panel, async (page) => {
      const served = await fullConsole(page);
      await page.locator('#tab_term').click();
      await moveTo(page, served, 0);
      // Copied while the console follows its end, blocks out of sight included.
      const copied = await page.evaluate(() => {
        const range = document.createRange();
        range.selectNodeContents(term_srv);
        getSelection().removeAllRanges();
        getSelection().addRange(range);
        return String(getSelection());
      });
      assert.equal(copied, served.lines().join('\n'));
      // Read at the top.
      const shown = await page.evaluate(async () => {
        term_srv.scrollTop = 0;
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        const lines = [...term_srv.querySelectorAll(':scope > div > span')].slice(0, 7);
        return lines.map((s) => [s.innerText.replace(/\n$/, ''), getComputedStyle(s).whiteSpace]);
      });
      assert.deepEqual(shown.map(([text]) => text), ['  File "bot.py", line 3, in on_gift', 'two  spaces', 'a\ttab', 'trailing ', '', '[main/WARN] w', 'line 6']);
      assert.deepEqual(
        shown.map(([, ws]) => ws),
        ['pre-wrap', 'pre-wrap', 'pre-wrap', 'pre-wrap', 'pre-line', 'pre-line', 'pre-line'],
      );
      // A line that no longer needs its blanks kept loses the mark, and back.
      await moveTo(page, served, 1);
      assert.deepEqual(
        await page.evaluate(() => [...term_srv.querySelectorAll(':scope > div > span')].slice(0, 4).map((s) => getComputedStyle(s).whiteSpace)),
        ['pre-wrap', 'pre-wrap', 'pre-wrap', 'pre-line'],
      );
    }));

  it('a reader keeps the place and the selection while new lines come; at the end the console follows', T, () =>
    withPage(browser, panel, async (page) => {
      const served = await fullConsole(page);
      await page.locator('#tab_term').click();
      await moveTo(page, served, 0);

      // Reading 400 px above the end, with a kept line selected.
      const placed = await page.evaluate(() => {
        term_srv.scrollTop = term_srv.scrollHeight - term_srv.clientHeight - 400;
        return term_srv.scrollTop;
      });
      await page.locator('#term_srv > div > span', { hasText: /^line 550$/ }).selectText();
      await moveTo(page, served, 3);
      assert.equal(await page.evaluate(() => term_srv.scrollTop), placed);
      assert.equal(await page.evaluate(() => String(getSelection())), 'line 550');

      // Back at the end, the console follows the newest line.
      await page.evaluate(() => (term_srv.scrollTop = term_srv.scrollHeight));
      for (const from of [9, 2000]) {
        await moveTo(page, served, from);
        const toEnd = await page.evaluate(() => term_srv.scrollHeight - term_srv.clientHeight - term_srv.scrollTop);
        assert.ok(toEnd <= 1, `${toEnd} px from the end after moving to ${from}`);
      }
    }));
});

describe('blocks out of sight', () => {
  it('wait while the console follows its end; a reader scrolling up sees nothing jump', T, () =>
    withPage(browser, panel, async (page) => {
      const served = { tail: '' };
      served.lines = () => Array.from({ length: 600 }, (_, i) => `line ${i}${i < 40 ? served.tail : ''}`);
      await page.route('**/api/server_console', (route) =>
        route.fulfill({ contentType: 'text/plain', body: served.lines().join('\n') }),
      );
      await page.locator('#tab_term').click();
      await page.waitForFunction(() => term_srv.lastElementChild?.lastElementChild?.textContent === 'line 599');
      assert.deepEqual(
        await page.evaluate(() => [term_srv.className, [...term_srv.children].map((block) => block.childElementCount)]),
        ['term follow', Array(15).fill(40)],
      );

      // The first block's lines grow to several rows each while it is out of
      // sight: it keeps its old height.
      served.tail = ' x'.repeat(300);
      await page.waitForFunction((tail) => term_srv.querySelector('span').textContent.endsWith(tail), served.tail);
      const toEnd = await page.evaluate(() => term_srv.scrollHeight - term_srv.clientHeight - term_srv.scrollTop);
      assert.ok(toEnd <= 1, `${toEnd} px from the end`);

      // Scrolled 300 px up, every block is laid out again and the first one
      // takes its real height above the view; the lines in view move by the
      // 300 px of the scroll only.
      const scroll = await page.evaluate(async () => {
        const top = term_srv.getBoundingClientRect().top;
        const lines = [...term_srv.querySelectorAll(':scope > div > span')];
        const line = lines.find((s) => s.getBoundingClientRect().top > top + 100);
        const before = line.getBoundingClientRect().top;
        const height = term_srv.scrollHeight;
        term_srv.scrollTop -= 300;
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        return {
          className: term_srv.className,
          grew: term_srv.scrollHeight - height,
          moved: line.getBoundingClientRect().top - before,
        };
      });
      assert.equal(scroll.className, 'term');
      assert.ok(scroll.grew > 780, `the first block grew by ${scroll.grew} px`);
      assert.ok(Math.abs(scroll.moved - 300) <= 1, `the lines in view moved by ${scroll.moved} px`);

      // Back at the end, the console follows again.
      await page.evaluate(() => (term_srv.scrollTop = term_srv.scrollHeight));
      await page.waitForFunction(() => term_srv.classList.contains('follow'));
    }));
});

describe('command input', () => {
  // Records the bodies of the commands posted by the page.
  function recordSends(page) {
    const sent = [];
    page.on('request', (r) => r.url().endsWith('/api/send_server') && sent.push(JSON.parse(r.postData())));
    return sent;
  }

  it('Enter sends the text as typed, empties the input and shows the echo without a poll', T, () => {
    let polls = 'real';
    return withPage(
      browser,
      panel,
      async (page) => {
        const sent = recordSends(page);
        await startServer();
        await page.locator('#tab_term').click();
        await waitForDrawn(page, 'term_srv', 'chatty line 149');
        assert.equal(await page.locator('#srv_cmd').isEnabled(), true);

        // From here on, polls fail and so refresh nothing.
        polls = 'abort';
        await page.waitForTimeout(1000);
        await page.locator('#srv_cmd').fill('  say  hi  ');
        await page.locator('#srv_cmd').press('Enter');
        assert.equal(await page.locator('#srv_cmd').inputValue(), '');
        await waitForDrawn(page, 'term_srv', '> say  hi');
        assert.deepEqual(sent, [{ cmd: '  say  hi  ' }]);
        assert.equal(await page.locator('#msg').textContent(), '', 'a sent command has no message');
      },
      {
        setup: (page) => page.route('**/api/status', (route) => (polls === 'abort' ? route.abort() : route.continue())),
      },
    );
  });

  it('Enter with blanks only sends nothing and keeps the blanks', T, () =>
    withPage(browser, panel, async (page) => {
      const sent = recordSends(page);
      await startServer();
      await page.locator('#tab_term').click();
      await page.locator('#srv_cmd').fill(' \t  ');
      await page.locator('#srv_cmd').press('Enter');
      await page.locator('.tin button').click();
      await page.waitForTimeout(500);
      assert.deepEqual(sent, []);
      assert.equal(await page.locator('#srv_cmd').inputValue(), ' \t  ');
    }));

  it('"Envoyer" still sends the text left in the disabled input; the panel refuses it', T, () =>
    withPage(browser, panel, async (page) => {
      const sent = recordSends(page);
      await startServer();
      await page.locator('#tab_term').click();
      await page.locator('#srv_cmd').fill('say trop tard');
      await post(panel.port, 'stop_server');
      await page.waitForFunction(() => srv_cmd.disabled, null, { timeout: 10000 });
      await page.locator('.tin button', { hasText: 'Envoyer' }).click();
      await page.waitForFunction(() => msg.textContent !== '', null, { timeout: 5000 });
      assert.deepEqual(sent, [{ cmd: 'say trop tard' }]);
      assert.equal(await page.locator('#msg').textContent(), 'Serveur non lance');
      assert.equal(await page.locator('#srv_cmd').inputValue(), '');
    }));
});

describe('command history', () => {
  // The server counts as running and takes every command without the game
  // server: only the page is under test.
  async function setup(page) {
    await stubStatus(page, { server: 'on', tools: 'off', mode: 'objectif', dashboard: false });
    await page.route('**/api/send_server', (route) => route.fulfill({ contentType: 'application/json', body: '{"ok": true}' }));
  }

  async function send(page, cmd) {
    await page.locator('#srv_cmd').fill(cmd);
    await page.locator('#srv_cmd').press('Enter');
  }

  // The input's text after each key.
  async function walk(page, keys) {
    const seen = [];
    for (const key of keys) {
      await page.locator('#srv_cmd').press(key);
      seen.push(await page.locator('#srv_cmd').inputValue());
    }
    return seen;
  }

  it('Up and Down walk the commands sent, a repeat kept once, the typed line kept; across a reload', T, () =>
    withPage(
      browser,
      panel,
      async (page) => {
        const sent = [];
        page.on('request', (r) => r.url().endsWith('/api/send_server') && sent.push(JSON.parse(r.postData()).cmd));
        await page.locator('#tab_term').click();
        await page.waitForFunction(() => !srv_cmd.disabled);
        // A request is told to the test a moment after the key that sends it.
        const sentCount = (n) => waitFor(`${n} commands sent`, () => sent.length >= n, { timeout: 5000, interval: 10 });
        for (const cmd of ['say un', 'time set day', 'time set day', 'say deux']) await send(page, cmd);
        await sentCount(4);
        assert.deepEqual(sent, ['say un', 'time set day', 'time set day', 'say deux'], 'Enter still sends each one');

        await page.locator('#srv_cmd').fill('weath');
        assert.deepEqual(await walk(page, ['ArrowUp', 'ArrowUp', 'ArrowUp', 'ArrowUp']), ['say deux', 'time set day', 'say un', 'say un']);
        assert.deepEqual(await walk(page, ['ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowDown']), ['time set day', 'say deux', 'weath', 'weath']);
        // The caret stands at the end of a recalled command.
        await walk(page, ['ArrowUp']);
        assert.deepEqual(await page.evaluate(() => [srv_cmd.selectionStart, srv_cmd.selectionEnd]), [8, 8]);
        // A recalled command sent again goes to the end once more.
        await page.locator('#srv_cmd').press('ArrowUp');
        await page.locator('#srv_cmd').press('Enter');
        await sentCount(5);
        assert.equal(sent.at(-1), 'time set day');
        assert.equal(await page.locator('#srv_cmd').inputValue(), '');

        await page.reload();
        await page.locator('#tab_term').click();
        await page.waitForFunction(() => !srv_cmd.disabled);
        assert.deepEqual(await walk(page, ['ArrowUp', 'ArrowUp', 'ArrowUp', 'ArrowUp']), ['time set day', 'say deux', 'time set day', 'say un']);
        // Blanks only send nothing and add nothing.
        await walk(page, ['ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowDown']);
        await send(page, '   ');
        assert.deepEqual(await walk(page, ['ArrowUp']), ['time set day']);
      },
      { setup },
    ));

  it('keeps the last 50 commands, and starts empty on storage that is not a list', T, () =>
    withPage(
      browser,
      panel,
      async (page) => {
        await page.locator('#tab_term').click();
        await page.waitForFunction(() => !srv_cmd.disabled);
        for (let i = 1; i <= 55; i += 1) await send(page, `say ${i}`);
        const seen = await walk(page, Array(60).fill('ArrowUp'));
        assert.equal(seen[0], 'say 55');
        assert.equal(seen[49], 'say 6');
        assert.equal(seen.at(-1), 'say 6');
        assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('termhist'))).length, 50);

        await page.evaluate(() => localStorage.setItem('termhist', '{"not": "a list"}'));
        await page.reload();
        await page.locator('#tab_term').click();
        await page.waitForFunction(() => !srv_cmd.disabled);
        assert.deepEqual(await walk(page, ['ArrowUp']), ['']);
      },
      { setup },
    ));
});

describe('font size', () => {
  const sizes = (page) =>
    page.evaluate(() => ({
      fs,
      label: fsz.textContent,
      consoles: [getComputedStyle(term_srv).fontSize, getComputedStyle(term_tools).fontSize],
      input: getComputedStyle(srv_cmd).fontSize,
      stored: localStorage.getItem('termfs'),
    }));
  const at = (n, stored) => ({
    fs: n,
    label: `${n}px`,
    consoles: [`${n}px`, `${n}px`],
    input: '13px',
    stored: stored === undefined ? String(n) : stored,
  });

  it('starts at 13, stays within 9 to 28, and keeps the size across page loads', T, () =>
    withPage(browser, panel, async (page) => {
      await page.locator('#tab_term').click();
      assert.deepEqual(await sizes(page), at(13, null));
      const steps = [
        { button: 'A+', times: 1, want: 14 },
        { button: 'A+', times: 20, want: 28 },
        { button: 'A+', times: 1, want: 28 },
        { button: 'A-', times: 30, want: 9 },
        { button: 'A-', times: 1, want: 9 },
        { button: 'A+', times: 3, want: 12 },
      ];
      for (const s of steps) {
        for (let i = 0; i < s.times; i += 1) await page.locator('.termbar button', { hasText: s.button }).click();
        assert.deepEqual(await sizes(page), at(s.want), `${s.button} x${s.times}`);
      }
      await page.reload();
      assert.deepEqual(await sizes(page), at(12), 'after a reload');
    }));
});
