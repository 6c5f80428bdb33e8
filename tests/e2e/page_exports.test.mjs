// The "Exporter" buttons of the lives table, the base donors and a viewer's
// profile: each click has the panel write a CSV file under exports/ in its
// own folder (a folder with spaces and accents in its name, started from
// another one), and the page says where, in the message line and in the box.
// The file is read back and parsed as a French spreadsheet reads it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { makeTempDir, request } from './harness.mjs';
import { launchBrowser, openAnalysis, vipFiles, withPage, writeEventDb } from './page_helpers.mjs';
import { startPanelWithFakes } from './supervision.mjs';

const T = { timeout: 60000 };
const BOM = '\uFEFF';

// Names from strangers: a formula, a sign, a separator, quotes, a line end.
const STRANGE = ['=HYPERLINK("http://x";"clic")', '-2+3', '@cmd', 'a;b', 'say "hi"', 'two\r\nlines', '\u00c9lo\u00efse \u{1F339}'];
// 20 gifters, more than the fifteen the box shows: gifter i gives 10 (i + 1)
// coins in live 1 + i % 3, so the strangers are among the fifteen.
const GIFTERS = [...Array.from({ length: 13 }, (_, i) => `fan${String(i).padStart(2, '0')}`), ...STRANGE];
const EVENTS = [
  ...GIFTERS.map((viewer, i) => ({
    ts: `2024-05-0${1 + (i % 3)} 20:${String(10 + i).padStart(2, '0')}:00`,
    kind: 'gift',
    viewer,
    gift: viewer === STRANGE[0] ? '+Rose' : 'Rose',
    coins: 10 * (i + 1),
    count: 2,
    live_id: 1 + (i % 3),
  })),
  { ts: '2024-05-01 20:40:00', kind: 'gift', viewer: STRANGE[0], gift: 'Lion', coins: 5, count: null, live_id: 1 },
  { ts: '2024-05-01 20:41:00', kind: 'like', viewer: 'fan00', count: 9, live_id: 1 },
].map((e, i) => ({ id: i + 1, account: 'streamer', ...e }));
const LIVES = [
  { id: 1, account: 'streamer', start_ts: '2024-05-01 20:00:00', end_ts: '2024-05-01 21:05:00' },
  { id: 2, account: 'streamer', start_ts: '2024-05-02 20:00:00', end_ts: '2024-05-02 20:30:29' },
  { id: 3, account: 'streamer', start_ts: '2024-05-03 20:00:00', end_ts: null },
];

// Fields of a CSV text as a spreadsheet set to French reads it: ";" between
// fields, CRLF between records, quoted fields with their quotes doubled.
function parseCsv(text) {
  const records = [];
  let record = [];
  let field = '';
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') {
        field += '"';
        i++;
      } else if (c === '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c === '"' && field === '') {
      quoted = true;
    } else if (c === ';') {
      record.push(field);
      field = '';
    } else if (c === '\r' && text[i + 1] === '\n') {
      record.push(field);
      records.push(record);
      record = [];
      field = '';
      i++;
    } else {
      assert.ok(c !== '\n' && c !== '\r' && c !== '"', `a bare ${JSON.stringify(c)} outside quotes at ${i}`);
      field += c;
    }
  }
  assert.equal(field + record.join(''), '', 'the last record ends with CRLF');
  return records;
}

// The file a message names, its name checked, parsed.
function readExport(message, stem) {
  const prefix = 'Exporte : ';
  assert.ok(message.startsWith(prefix), message);
  const file = message.slice(prefix.length);
  assert.equal(path.dirname(file), path.join(panel.workdir, 'exports'), 'under exports/ beside the program');
  assert.match(path.basename(file), new RegExp(`^${stem}-\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d(-\\d+)?\\.csv$`));
  const text = fs.readFileSync(file, 'utf8');
  assert.ok(text.startsWith(BOM), 'byte-order mark');
  return { file, records: parseCsv(text.slice(BOM.length)) };
}

// Clicks the button and waits for the box's answer line; gives that line and
// the message line.
async function clickExport(page, button) {
  const line = button.locator('xpath=following-sibling::div[contains(@class, "xpath")]');
  const before = (await line.textContent()) ?? '';
  const answered = page.waitForResponse((r) => r.url().endsWith('/api/export_csv'));
  await button.click();
  await answered;
  await page.waitForFunction(
    ([el, old]) => !el.classList.contains('hide') && el.textContent !== old,
    [await line.elementHandle(), before],
  );
  return { line: await line.textContent(), message: await page.locator('#msg').textContent() };
}

let panel;
let browser;
let root;
before(async () => {
  root = makeTempDir('exports');
  const workdir = path.join(root, 'Panneau \u00e9t\u00e9');
  fs.mkdirSync(workdir);
  panel = await startPanelWithFakes({
    fakes: { java: true, python: true, chrome: true },
    workdir,
    files: vipFiles('streamer', { fan00: 999, 'a;b': 7 }),
  });
  panel.workdir = fs.realpathSync(workdir);
  await writeEventDb(path.join(workdir, 'tiktok_events.db'), { events: EVENTS, lives: LIVES });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await panel?.stop();
  if (root) fs.rmSync(root, { recursive: true, force: true });
});

describe('CSV exports', () => {
  it('exports every base donor, strangers\' names kept from formulas', T, () =>
    withPage(browser, panel, async (page) => {
      await openAnalysis(page);
      const box = page.locator('.abox', { hasText: 'Top donateurs (base)' });
      assert.equal(await box.locator('tr').count(), 15, 'the box shows fifteen');
      const { line, message } = await clickExport(page, box.locator('button.xbtn'));
      assert.equal(line, message, 'the box and the message line tell the same path');
      const { records } = readExport(message, 'gifters');
      assert.deepEqual(records[0], ['Rang', 'Spectateur', 'Pieces', 'Cadeaux', 'Dons', 'Lives', 'Premier don', 'Dernier don', 'Pieces VIP']);
      const rows = records.slice(1);
      assert.equal(rows.length, GIFTERS.length, 'every gifter, not only fifteen');
      const guarded = (name) => (/^[=+\-@\t\r]/.test(name) ? "'" + name : name);
      const expected = GIFTERS.map((name, i) => ({ name, coins: 10 * (i + 1) + (name === STRANGE[0] ? 5 : 0) }))
        .sort((a, b) => b.coins - a.coins || (a.name < b.name ? -1 : 1));
      assert.deepEqual(
        rows.map((r) => [r[0], r[1], r[2]]),
        expected.map((e, i) => [String(i + 1), guarded(e.name), String(e.coins)]),
      );
      const formula = rows.find((r) => r[1] === guarded(STRANGE[0]));
      assert.deepEqual(formula.slice(2, 6), ['145', '3', '2', '2'], 'coins, gifts (a missing count is one), gift events, lives');
      assert.equal(rows.find((r) => r[1] === 'fan00')[8], '999', 'VIP total');
      assert.equal(rows.find((r) => r[1] === 'a;b')[8], '7');
      assert.equal(rows.find((r) => r[1] === 'fan01')[8], '', 'no VIP total');
    }));

  it('exports every live with its figures, newest first', T, () =>
    withPage(browser, panel, async (page) => {
      await openAnalysis(page);
      const { line, message } = await clickExport(page, page.locator('.llives button.xbtn'));
      assert.equal(line, message);
      const { records } = readExport(message, 'lives');
      assert.deepEqual(records[0], [
        'Debut', 'Fin', 'Duree (min)', 'Compte', 'Likes', 'Pieces', 'Cadeaux', 'Commentaires', 'Follows', 'Spectateurs',
        'Top donateur', 'Pieces du top donateur',
      ]);
      const lengths = { 1: '65', 2: '30', 3: '' };
      const expected = LIVES.slice().reverse().map((live) => {
        const rows = EVENTS.filter((e) => e.live_id === live.id);
        const gifts = rows.filter((e) => e.kind === 'gift');
        const given = new Map();
        for (const g of gifts) given.set(g.viewer, (given.get(g.viewer) ?? 0) + g.coins);
        const [top, topCoins] = [...given].sort((a, b) => b[1] - a[1])[0];
        const sum = (list, f) => String(list.reduce((n, e) => n + f(e), 0));
        return [
          live.start_ts, live.end_ts ?? '', lengths[live.id], live.account,
          sum(rows.filter((e) => e.kind === 'like'), (e) => e.count), sum(gifts, (e) => e.coins), sum(gifts, (e) => e.count ?? 1),
          '0', '0', String(new Set(rows.map((e) => e.viewer)).size), top, String(topCoins),
        ];
      });
      assert.deepEqual(records.slice(1), expected);
      assert.equal(records[1][0], '2024-05-03 20:00:00', 'newest first');
    }));

  it('exports a viewer\'s gifts from the profile card, and a second export gets a file of its own', T, () =>
    withPage(browser, panel, async (page) => {
      await openAnalysis(page);
      await page.locator('.abox', { hasText: 'Top donateurs (base)' }).locator(`td.clk[data-p="${STRANGE[0].replace(/"/g, '\\"')}"]`).click();
      const button = page.locator('#pbody button.xbtn');
      await button.waitFor();
      const first = await clickExport(page, button);
      assert.equal(first.line, first.message, 'told in the card, whose backdrop covers the message line');
      const { file, records } = readExport(first.line, 'viewer-HYPERLINK-http-x-clic');
      assert.deepEqual(records, [
        ['Date', 'Cadeau', 'Nombre', 'Pieces', 'Compte'],
        ['2024-05-01 20:40:00', 'Lion', '1', '5', 'streamer'],
        ['2024-05-02 20:23:00', "'+Rose", '2', '140', 'streamer'],
      ]);
      const second = await clickExport(page, button);
      const again = readExport(second.line, 'viewer-HYPERLINK-http-x-clic');
      assert.notEqual(again.file, file, 'never the same file');
      assert.deepEqual(again.records, records);
      assert.deepEqual(
        fs.readdirSync(path.join(panel.workdir, 'exports')).filter((f) => f.startsWith('viewer-')).length,
        2,
      );
    }));

  it('a refusal shows in red where the button is', T, () =>
    withPage(browser, panel, async (page) => {
      await openAnalysis(page);
      const db = path.join(panel.workdir, 'tiktok_events.db');
      const kept = db + '.kept';
      fs.renameSync(db, kept);
      try {
        const { line, message } = await clickExport(page, page.locator('.llives button.xbtn'));
        assert.equal(line, 'Base tiktok_events.db absente : rien a exporter');
        assert.equal(message, line);
        assert.equal(await page.locator('.llives .xpath').evaluate((e) => e.classList.contains('bad')), true);
        assert.equal(await page.locator('#msg').evaluate((e) => e.classList.contains('bad')), true);
      } finally {
        fs.renameSync(kept, db);
      }
    }));

  it('another site\'s page cannot have a file written', T, async () => {
    const exports = path.join(panel.workdir, 'exports');
    const before = fs.existsSync(exports) ? fs.readdirSync(exports).sort() : [];
    const body = JSON.stringify({ what: 'gifters' });
    for (const headers of [[['Origin', 'http://evil.example']], [['Host', 'evil.example']]]) {
      const answer = await request(panel.port, {
        method: 'POST',
        target: '/api/export_csv',
        headers: [...headers, ['Content-Type', 'application/json']],
        body,
      });
      assert.equal(answer.statusLine, 'HTTP/1.0 403 Forbidden', JSON.stringify(headers));
    }
    assert.deepEqual(fs.existsSync(exports) ? fs.readdirSync(exports).sort() : [], before);
  });
});
