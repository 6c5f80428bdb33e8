// Routes, POST dispatch, answer framing and refused requests of the control
// HTTP service, checked byte by byte against the running program.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
  IDLE_STATUS,
  UNKNOWN_ACTION,
  assertFraming,
  buildRequest,
  printable,
  exchange,
  parseResponse,
  request,
  startPanel,
  waitFor,
} from './harness.mjs';
import { PAGE_FOLDER, joinedPage } from './joined_page.mjs';

const JSON_TYPE = 'application/json';
const TEXT_TYPE = 'text/plain; charset=utf-8';
const HTML_TYPE = 'text/html; charset=utf-8';
const DASHBOARD_URL = 'http://localhost:8080';
const OK = '{"ok": true}';
const NOT_RUNNING = '{"ok": false, "msg": "Serveur non lance"}';

let panel;
before(async () => {
  panel = await startPanel();
});
after(async () => {
  await panel?.stop();
});

async function get(target) {
  return request(panel.port, { target });
}

async function post(target, { headers = [], body } = {}) {
  return request(panel.port, { method: 'POST', target, headers, body });
}

async function assertStillIdle() {
  const res = await get('/api/status');
  assertFraming(res, { contentType: JSON_TYPE, body: IDLE_STATUS }, 'status after the case');
}

describe('GET routes', () => {
  it('answers /api/status with the idle status in the exact framing', async () => {
    const bytes = buildRequest({ target: '/api/status' });
    const { data } = await exchange(panel.port, bytes);
    const text = data.toString('latin1');
    // The whole answer, with only the Server value and the date left open.
    assert.match(
      text,
      /^HTTP\/1\.0 200 OK\r\nServer: [^\r\n]+\r\nDate: [^\r\n]+ GMT\r\nContent-Type: application\/json\r\nContent-Length: 73\r\n\r\n/,
      printable(data),
    );
    assert.ok(text.endsWith(`\r\n\r\n${IDLE_STATUS}`), printable(data));
    assertFraming(parseResponse(data), { contentType: JSON_TYPE, body: IDLE_STATUS });
  });

  const cases = [
    { name: 'a query is ignored', target: '/api/status?x=1', type: JSON_TYPE, body: IDLE_STATUS },
    { name: 'an empty query is ignored', target: '/api/status?', type: JSON_TYPE, body: IDLE_STATUS },
    { name: 'a trailing slash is another route', target: '/api/status/', type: JSON_TYPE, body: '{}' },
    { name: 'letter case counts', target: '/API/status', type: JSON_TYPE, body: '{}' },
    { name: 'percent-escapes are not decoded', target: '/api/%73tatus', type: JSON_TYPE, body: '{}' },
    { name: 'an action name is no GET route', target: '/api/start_server', type: JSON_TYPE, body: '{}' },
    { name: 'a clear action is no GET route', target: '/api/clear_server', type: JSON_TYPE, body: '{}' },
    { name: 'an unknown path', target: '/nope', type: JSON_TYPE, body: '{}' },
    { name: 'a file name is no route', target: '/index.html', type: JSON_TYPE, body: '{}' },
    { name: 'the server console starts empty', target: '/api/server_console', type: TEXT_TYPE, body: '', tagged: true },
    { name: 'the tools console starts empty', target: '/api/tools_console', type: TEXT_TYPE, body: '', tagged: true },
    { name: 'a console route ignores its query', target: '/api/tools_console?t=1', type: TEXT_TYPE, body: '', tagged: true },
  ];
  for (const c of cases) {
    it(`GET ${c.target}: ${c.name}`, async () => {
      const res = await get(c.target);
      assertFraming(res, { contentType: c.type, body: c.body, tagged: c.tagged }, `GET ${c.target}`);
    });
  }

  it('GET /api/start_server starts nothing', async () => {
    await get('/api/start_server');
    await assertStillIdle();
    assert.equal((await get('/api/server_console')).body.length, 0);
  });
});

describe('the page at "/"', () => {
  for (const target of ['/', '/?v=2']) {
    it(`GET ${target} serves the ASCII page with the dashboard address in place`, async () => {
      const res = await get(target);
      assertFraming(res, { contentType: HTML_TYPE }, `GET ${target}`);
      const nonAscii = res.body.findIndex((byte) => byte > 0x7f);
      assert.equal(nonAscii, -1, `non-ASCII byte at offset ${nonAscii}`);
      const html = res.body.toString('latin1');
      assert.ok(html.includes(DASHBOARD_URL), 'the page lacks the dashboard address');
      assert.ok(!html.includes('%DASH%'), 'the placeholder is still in the page');
      assert.match(html, /<html/i);
    });
  }

  it('serves launcher/page/panel.html, joined, with the placeholder replaced', async (t) => {
    if (!fs.existsSync(path.join(PAGE_FOLDER, 'panel.html'))) return t.skip('no launcher/page/panel.html in this tree');
    const page = joinedPage();
    assert.equal(page.split('%DASH%').length - 1, 1, 'the joined page must hold "%DASH%" exactly once');
    const res = await get('/');
    assert.ok(
      res.body.toString('latin1') === page.replaceAll('%DASH%', DASHBOARD_URL),
      'the served page differs from the joined panel.html with "%DASH%" replaced (stale build?)',
    );
  });
});

describe('POST dispatch', () => {
  const cases = [
    { name: 'status is no action', target: '/api/status', body: UNKNOWN_ACTION },
    { name: 'the empty name', target: '/api/', body: UNKNOWN_ACTION },
    { name: 'analyse is no action', target: '/api/analyse', body: UNKNOWN_ACTION },
    { name: 'profile is no action', target: '/api/profile', body: UNKNOWN_ACTION },
    { name: 'shutdown cannot be posted', target: '/api/shutdown', body: UNKNOWN_ACTION },
    { name: 'an unknown name', target: '/api/nope', body: UNKNOWN_ACTION },
    { name: 'letter case counts', target: '/api/CLEAR_SERVER', body: UNKNOWN_ACTION },
    { name: 'a trailing slash leaves the empty name', target: '/api/clear_server/', body: UNKNOWN_ACTION },
    { name: 'clear_server', target: '/api/clear_server', body: OK },
    { name: 'clear_tools', target: '/api/clear_tools', body: OK },
    { name: 'only the last segment counts', target: '/x/y/clear_server', body: OK },
    { name: 'a top-level name', target: '/clear_tools', body: OK },
    { name: 'the upper segments may differ in case', target: '/API/clear_tools', body: OK },
    { name: 'the query is cut off', target: '/api/clear_server?x=1/y', body: OK },
    { name: 'a body is ignored', target: '/api/clear_server', request: { body: '{"cmd": "x"}' }, body: OK },
    {
      name: 'an empty Content-Length counts as 0',
      target: '/api/clear_server',
      request: { headers: [['Content-Length', '']] },
      body: OK,
    },
    {
      name: 'Content-Length 0',
      target: '/api/clear_tools',
      request: { headers: [['Content-Length', '0']] },
      body: OK,
    },
    {
      name: 'a chunked body counts as empty',
      target: '/api/clear_server',
      request: { headers: [['Transfer-Encoding', 'chunked']], body: '2\r\n{}\r\n0\r\n\r\n' },
      body: OK,
    },
    {
      name: 'a page-like request with its own Content-Type',
      target: '/api/nope',
      request: { headers: [['Content-Type', 'application/json']] },
      body: UNKNOWN_ACTION,
    },
  ];
  for (const c of cases) {
    it(`POST ${c.target}: ${c.name}`, async () => {
      const { headers = [], body } = c.request ?? {};
      const res = await request(panel.port, buildRawPost(c.target, headers, body));
      assertFraming(res, { contentType: JSON_TYPE, body: c.body }, `POST ${c.target}`);
    });
  }

  it('leaves the program running after POST /api/shutdown', async () => {
    await post('/api/shutdown');
    await assertStillIdle();
    assert.equal(panel.exited(), false);
  });
});

// A chunked request must not get a Content-Length added by buildRequest.
function buildRawPost(target, headers, body) {
  if (headers.some(([name]) => name === 'Transfer-Encoding')) {
    const head = [`POST ${target} HTTP/1.1`, ...headers.map(([n, v]) => `${n}: ${v}`)];
    return Buffer.from(`${head.join('\r\n')}\r\n\r\n${body}`, 'latin1');
  }
  return buildRequest({ method: 'POST', target, headers, body });
}

describe('send_server with no game server', () => {
  const parseFailure = 'a failure description';
  const cases = [
    { name: 'no body', body: undefined, expect: NOT_RUNNING },
    { name: 'an empty object', body: '{}', expect: NOT_RUNNING },
    { name: 'a command', body: '{"cmd": "say bonjour"}', expect: NOT_RUNNING },
    { name: 'spaces only: not running is tested first', body: '{"cmd": "   "}', expect: NOT_RUNNING },
    { name: 'text that is not JSON', body: 'say bonjour', expect: parseFailure },
    { name: 'a JSON array', body: '[1]', expect: parseFailure },
    { name: 'JSON null', body: 'null', expect: parseFailure },
    { name: 'a JSON string', body: '"say bonjour"', expect: parseFailure },
    { name: 'a truncated object', body: '{"cmd": ', expect: parseFailure },
  ];

  let built;
  before(async () => {
    // Until the game server's actions exist, send_server is an unknown name.
    const res = await post('/api/send_server');
    built = res.body.toString('latin1') !== UNKNOWN_ACTION;
  });

  for (const c of cases) {
    it(`POST /api/send_server with ${c.name}`, async (t) => {
      const res = await post('/api/send_server', { body: c.body });
      assertFraming(res, { contentType: JSON_TYPE }, `send_server with ${JSON.stringify(c.body)}`);
      const text = res.body.toString('latin1');
      if (!built) {
        t.diagnostic('send_server is not built yet: it answers "action inconnue"');
        assert.equal(text, UNKNOWN_ACTION);
      } else if (c.expect === parseFailure) {
        const result = JSON.parse(text);
        assert.deepEqual(Object.keys(result), ['ok', 'msg'], text);
        assert.equal(result.ok, false, text);
        assert.equal(typeof result.msg, 'string', text);
        assert.ok(result.msg.length > 0, `empty failure description: ${text}`);
        assert.ok(!['Serveur non lance', 'action inconnue'].includes(result.msg), `not a parse failure: ${text}`);
      } else {
        assert.equal(text, c.expect);
      }
    });
  }

  it('logs nothing for a refused command', async () => {
    await post('/api/send_server', { body: '{"cmd": "say bonjour"}' });
    assert.equal((await get('/api/server_console')).body.length, 0);
  });
});

describe('requests that get no answer', () => {
  const cases = [
    { name: 'Content-Length "abc"', headers: [['Content-Length', 'abc']], body: '' },
    { name: 'Content-Length "-1"', headers: [['Content-Length', '-1']], body: '' },
    { name: 'Content-Length "1.5"', headers: [['Content-Length', '1.5']], body: 'x' },
    { name: 'a body with bytes FF FE', body: Buffer.from([0xff, 0xfe]) },
    { name: 'a body with a bad continuation byte', body: Buffer.from([0x7b, 0xc3, 0x28, 0x7d]) },
    { name: 'a body ending inside a character', body: Buffer.from([0x7b, 0x7d, 0xc3]) },
    { name: 'a body holding an encoded surrogate', body: Buffer.from([0xed, 0xa0, 0x80]) },
    { name: 'an overlong encoding of "/"', body: Buffer.from([0xc0, 0xaf]) },
  ];
  const targets = ['/api/clear_server', '/api/nope'];

  for (const target of targets) {
    for (const c of cases) {
      it(`POST ${target} with ${c.name}: closed without a byte, a line on standard error`, async () => {
        const before = panel.stderr.buffer().length;
        const bytes = buildRequest({ method: 'POST', target, headers: c.headers ?? [], body: c.body });
        const result = await exchange(panel.port, bytes);
        assert.equal(result.timedOut, false, 'the connection was left open');
        assert.equal(result.data.length, 0, `got an answer: ${printable(result.data)}`);
        await waitFor('a line on standard error', () => panel.stderr.text().slice(before).includes('\n'), {
          timeout: 3000,
        });
        await assertStillIdle();
      });
    }
  }
});

describe('methods and malformed requests', () => {
  const cases = [
    { name: 'PUT', bytes: 'PUT /api/status HTTP/1.0\r\n\r\n', status: 501 },
    { name: 'DELETE of an action', bytes: 'DELETE /api/clear_server HTTP/1.0\r\n\r\n', status: 501 },
    { name: 'HEAD', bytes: 'HEAD / HTTP/1.0\r\n\r\n', status: 501 },
    { name: 'OPTIONS', bytes: 'OPTIONS /api/clear_server HTTP/1.0\r\nOrigin: http://evil.example\r\n\r\n', status: 501 },
    { name: 'a garbage request line', bytes: 'GARBAGE\r\n\r\n', status: 400 },
    { name: 'a header line without a colon', bytes: 'GET / HTTP/1.0\r\nNoColonHere\r\n\r\n', status: 400 },
  ];
  for (const c of cases) {
    it(`${c.name} is answered ${c.status} with an HTML page and closed`, async () => {
      const res = await request(panel.port, c.bytes);
      const where = `sent ${JSON.stringify(c.bytes)}\ngot ${printable(res.raw)}`;
      assert.ok(res.statusLine.startsWith(`HTTP/1.0 ${c.status} `), where);
      assert.match(res.header('Content-Type') ?? '', /^text\/html/, where);
      assert.ok(res.body.length > 0, where);
      await assertStillIdle();
    });
  }
});
