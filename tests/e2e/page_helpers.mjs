// Helpers of the browser tests of the panel's page: a headless chromium, a
// panel with fake children on its PATH, a page on that panel, fixture files.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';
import { run, waitFor } from './harness.mjs';
import { joinedPage } from './joined_page.mjs';
import { startPanelWithFakes } from './supervision.mjs';

// LAUNCHER_PAGE names another copy of the page, whole (joined), to test in
// place of the program's.
const PAGE_COPY = process.env.LAUNCHER_PAGE;
export const DASHBOARD_URL = 'http://localhost:8080';
export const COIN = '\u{1FA99}';

const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  // The page may be served by the test itself rather than by the panel; the
  // dashboard frame on localhost must load all the same.
  '--disable-features=LocalNetworkAccessChecks',
];

export function launchBrowser() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
}

// Starts the panel with the fake `java`, `python` and `chrome` as the only
// programs it can find, and `server.jar` and `quorvel.py` in its folder.
// `env` steers the fakes (see fakes.mjs).
export function startFakePanel({ env = {}, files = {} } = {}) {
  return startPanelWithFakes({
    fakes: { java: true, python: true, chrome: true },
    env: { FAKE_MAX_SECONDS: '120', ...env },
    files: { 'server.jar': '', 'quorvel.py': '', ...files },
  });
}

// One fake panel and one browser shared by the tests of a file: started
// before them, handed to `use(panel, browser)`, and ended after them.
export function fakePanelAndBrowserForFile(use) {
  let panel;
  let browser;
  before(async () => {
    panel = await startFakePanel();
    browser = await launchBrowser();
    use(panel, browser);
  });
  after(async () => {
    await browser?.close();
    await panel?.stop();
  });
}

// The page as this checkout's sources make it (joined_page.mjs), with the
// dashboard address the program puts in.
export function sourcePage() {
  const page = PAGE_COPY ? fs.readFileSync(PAGE_COPY, 'utf8') : joinedPage();
  return page.replace('%DASH%', DASHBOARD_URL);
}

// Whether the program serves the page of this checkout. When it does not
// (the binary predates an edit of the page), the tests put the source page
// in its place and the API requests still go to the program.
const servesSource = new Map();
async function programServesSource(port) {
  if (!servesSource.has(port)) {
    const served = await (await fetch(`http://127.0.0.1:${port}/`)).text();
    const same = served === sourcePage();
    if (!same) console.log('# the launcher binary serves an older page: testing the page of this checkout in its place');
    servesSource.set(port, same);
  }
  return servesSource.get(port);
}

// Opens the panel's page in a fresh browser context. `setup(page)` runs
// before the page loads (routes, a fake clock). Resolves {page, context,
// errors, close}; `close` fails when the page threw an uncaught error.
export async function openPage(browser, panel, { width = 1400, height = 880, setup } = {}) {
  const context = await browser.newContext({ viewport: { width, height } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  if (!(await programServesSource(panel.port))) {
    await page.route(/^http:\/\/127\.0\.0\.1:\d+\/$/, (route) =>
      route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: sourcePage() }),
    );
  }
  if (setup) await setup(page);
  await page.goto(`http://127.0.0.1:${panel.port}/`);
  return {
    page,
    context,
    errors,
    async close() {
      await context.close();
      assert.deepEqual(errors, [], 'uncaught errors in the page');
    },
  };
}

// Runs `body(page)` on a fresh page and closes it, also after a failure.
export async function withPage(browser, panel, body, options) {
  const opened = await openPage(browser, panel, options);
  let failed = true;
  try {
    await body(opened.page, opened);
    failed = false;
  } finally {
    if (failed) await opened.context.close();
    else await opened.close();
  }
}

// Serves `status` (an object, or a function giving one) for every poll.
export function stubStatus(page, status) {
  return page.route('**/api/status', (route) =>
    route.fulfill({
      status: 200,
      contentType: 'application/json',
      body: JSON.stringify(typeof status === 'function' ? status() : status),
    }),
  );
}

// Serves `reply` (an object, or a function of the request's URL giving one;
// 'abort' fails the request) for GET /api/{name}.
export function stubJSON(page, name, reply) {
  return page.route(new RegExp(`/api/${name}(\\?|$)`), (route) => {
    const value = typeof reply === 'function' ? reply(new URL(route.request().url())) : reply;
    if (value === 'abort') return route.abort();
    const body = typeof value === 'string' ? value : JSON.stringify(value);
    return route.fulfill({ status: 200, contentType: 'application/json', body });
  });
}

// Waits for the next status poll's reply to be applied (the poll applies it
// within the same task).
export async function nextPoll(page) {
  await page.waitForResponse((r) => r.url().endsWith('/api/status'));
  await page.waitForTimeout(50);
}

export async function post(port, action, body) {
  const options = { method: 'POST', headers: { 'Content-Type': 'application/json' } };
  if (body !== undefined) options.body = JSON.stringify(body);
  return (await fetch(`http://127.0.0.1:${port}/api/${action}`, options)).json();
}

export async function getStatus(port) {
  return (await fetch(`http://127.0.0.1:${port}/api/status`)).json();
}

export async function getText(port, name) {
  return (await fetch(`http://127.0.0.1:${port}/api/${name}`)).text();
}

// Waits until /api/status has the given members.
export function waitForStatus(port, want, timeout = 15000) {
  return waitFor(
    `status ${JSON.stringify(want)}`,
    async () => {
      const status = await getStatus(port);
      return Object.entries(want).every(([k, v]) => status[k] === v) && status;
    },
    { timeout },
  );
}

// Text, class names, enabled state and opacity of a button, once its
// transitions have run.
export function buttonLook(page, selector) {
  return page.locator(selector).evaluate(async (b) => {
    await Promise.all(b.getAnimations().map((a) => a.finished));
    return { text: b.textContent.trim(), className: b.className, disabled: b.disabled, opacity: getComputedStyle(b).opacity };
  });
}

// ---------------------------------------------------------------------------
// Fixture files of the analytics.

const MAKE_DB = path.join(path.dirname(new URL(import.meta.url).pathname), 'make_events_db.py');

// Writes an event database at `file` from {events, lives, challenge_results}
// (lists of row objects; a missing table key leaves the table out).
export async function writeEventDb(file, tables) {
  const spec = path.join(path.dirname(file), '.db-spec.json');
  fs.writeFileSync(spec, JSON.stringify(tables));
  try {
    await run('python3', [MAKE_DB, file, spec]);
  } finally {
    fs.rmSync(spec, { force: true });
  }
}

// The VIP file and the bot's settings that name the current account.
export function vipFiles(account, donors) {
  return {
    'tiktok_actions.json': JSON.stringify({ tiktok_username: account }),
    'vip_donors.json': JSON.stringify({ profiles: { [account]: donors } }),
  };
}

// ---------------------------------------------------------------------------
// Reading the analysis view and the profile card.

// Opens the analysis view and waits until its report is drawn.
export async function openAnalysis(page) {
  const reply = page.waitForResponse((r) => /\/api\/analyse$/.test(r.url()));
  await page.locator('#tab_ana').click();
  await reply;
  await page.waitForFunction(() => document.getElementById('ana_content').children.length > 0);
}

// [value, label] of each stat card under `root`.
export function statCards(page, root = '#ana_content') {
  return page
    .locator(`${root} .astat .acard`)
    .evaluateAll((cards) => cards.map((c) => [c.querySelector('.v').textContent, c.querySelector('.l').textContent]));
}

// {title, rows: [[cell text]]} of each box under `root`.
export function analysisBoxes(page, root = '#ana_content') {
  return page
    .locator(`${root} .abox`)
    .evaluateAll((boxes) =>
      boxes.map((b) => ({
        title: b.querySelector('h4').textContent,
        rows: [...b.querySelectorAll('tr')].map((tr) => [...tr.cells].map((td) => td.textContent)),
      })),
    );
}

// The computed look of table cells: for each element under `locator`, a row
// (its cells) or a cell, the list of {className, align, color, weight, size}.
export function cellLooks(locator) {
  return locator.evaluateAll((els) =>
    els.map((el) =>
      [...(el.cells ?? [el])].map((td) => {
        const s = getComputedStyle(td);
        const align = s.textAlign === 'start' ? 'left' : s.textAlign;
        return { className: td.className, align, color: s.color, weight: s.fontWeight, size: s.fontSize };
      }),
    ),
  );
}
