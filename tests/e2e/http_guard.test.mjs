// Connection handling of the control HTTP service: one request per
// connection, the Host and Origin checks against other sites' pages, the
// idle time-out and one thread per connection.
import assert from 'node:assert/strict';
import net from 'node:net';
import { after, before, describe, it } from 'node:test';
import {
  IDLE_STATUS,
  assertFraming,
  buildRequest,
  exchange,
  parseResponse,
  printable,
  request,
  startPanel,
} from './harness.mjs';

const OK = '{"ok": true}';
const FORBIDDEN = 'HTTP/1.0 403 Forbidden';

let panel;
before(async () => {
  panel = await startPanel();
});
after(async () => {
  await panel?.stop();
});

describe('one request per connection', () => {
  it('answers a keep-alive HTTP/1.1 request with HTTP/1.0 and closes', async () => {
    const bytes = buildRequest({
      target: '/api/status',
      version: 'HTTP/1.1',
      headers: [
        ['Host', `127.0.0.1:${panel.port}`],
        ['Connection', 'keep-alive'],
      ],
    });
    const result = await exchange(panel.port, bytes, { timeout: 5000 });
    assert.equal(result.timedOut, false, `connection kept open after ${printable(result.data)}`);
    assertFraming(parseResponse(result.data), { contentType: 'application/json', body: IDLE_STATUS });
  });

  it('ignores a second request sent on the same connection', async () => {
    const one = buildRequest({ target: '/api/status', version: 'HTTP/1.1', headers: [['Connection', 'keep-alive']] });
    const two = buildRequest({ target: '/api/tools_console' });
    const result = await exchange(panel.port, Buffer.concat([one, two]));
    assert.equal(result.timedOut, false);
    const text = result.data.toString('latin1');
    assert.equal(text.split('HTTP/1.').length - 1, 1, `more than one answer: ${printable(result.data)}`);
    assert.ok(text.endsWith(IDLE_STATUS), printable(result.data));
  });
});

describe('requests from other sites', () => {
  // Each case: the headers sent; refused: whether a 403 must come back.
  const hostCases = (port) => [
    { name: 'Host 127.0.0.1 with the port', headers: [['Host', `127.0.0.1:${port}`]], refused: false },
    { name: 'Host localhost with the port', headers: [['Host', `localhost:${port}`]], refused: false },
    { name: 'a foreign Host', headers: [['Host', 'evil.example']], refused: true },
    { name: 'a foreign Host with the port', headers: [['Host', `evil.example:${port}`]], refused: true },
    { name: 'Host 127.0.0.1 without a port', headers: [['Host', '127.0.0.1']], refused: true },
    { name: 'Host localhost on another port', headers: [['Host', `localhost:${port + 1}`]], refused: true },
    { name: 'a Host that only starts like ours', headers: [['Host', `127.0.0.1:${port}.evil.example`]], refused: true },
    { name: 'a Host that only ends like ours', headers: [['Host', `evil.127.0.0.1:${port}`]], refused: true },
  ];
  const originCases = (port) => [
    { name: 'no Origin', headers: [], refused: false },
    { name: 'Origin http://127.0.0.1 with the port', headers: [['Origin', `http://127.0.0.1:${port}`]], refused: false },
    { name: 'Origin http://localhost with the port', headers: [['Origin', `http://localhost:${port}`]], refused: false },
    { name: 'a foreign Origin', headers: [['Origin', 'http://evil.example']], refused: true },
    { name: 'Origin "null"', headers: [['Origin', 'null']], refused: true },
    { name: 'Origin https on our port', headers: [['Origin', `https://127.0.0.1:${port}`]], refused: true },
    { name: 'Origin on another port', headers: [['Origin', `http://127.0.0.1:${port + 1}`]], refused: true },
    {
      name: 'an Origin that only starts like ours',
      headers: [['Origin', `http://127.0.0.1:${port}.evil.example`]],
      refused: true,
    },
    {
      name: 'our Origin with a foreign Host',
      headers: [
        ['Host', 'evil.example'],
        ['Origin', `http://127.0.0.1:${port}`],
      ],
      refused: true,
    },
    {
      name: 'the page\'s own headers',
      headers: [
        ['Host', `127.0.0.1:${port}`],
        ['Origin', `http://127.0.0.1:${port}`],
        ['Content-Type', 'application/json'],
      ],
      refused: false,
    },
  ];

  function assertRefused(res, sent) {
    const where = `sent ${printable(sent)}\ngot ${printable(res.raw)}`;
    assert.equal(res.statusLine, FORBIDDEN, where);
    // No action ran: nothing that looks like an action's result came back.
    assert.ok(!res.body.toString('latin1').includes('"ok"'), where);
  }

  it('GET /api/status by Host header', async () => {
    for (const c of hostCases(panel.port)) {
      const bytes = buildRequest({ target: '/api/status', headers: c.headers });
      const res = await request(panel.port, bytes);
      if (c.refused) assertRefused(res, bytes);
      else assertFraming(res, { contentType: 'application/json', body: IDLE_STATUS }, c.name);
    }
  });

  it('GET / by Host header, so a rebound name cannot read the page', async () => {
    for (const c of hostCases(panel.port)) {
      const bytes = buildRequest({ target: '/', headers: c.headers });
      const res = await request(panel.port, bytes);
      if (c.refused) assertRefused(res, bytes);
      else assertFraming(res, { contentType: 'text/html; charset=utf-8' }, c.name);
    }
  });

  it('POST /api/clear_server by Host header', async () => {
    for (const c of hostCases(panel.port)) {
      const bytes = buildRequest({ method: 'POST', target: '/api/clear_server', headers: c.headers });
      const res = await request(panel.port, bytes);
      if (c.refused) assertRefused(res, bytes);
      else assertFraming(res, { contentType: 'application/json', body: OK }, c.name);
    }
  });

  it('POST /api/clear_server by Origin header', async () => {
    for (const c of originCases(panel.port)) {
      const bytes = buildRequest({ method: 'POST', target: '/api/clear_server', headers: c.headers, body: '' });
      const res = await request(panel.port, bytes);
      if (c.refused) assertRefused(res, bytes);
      else assertFraming(res, { contentType: 'application/json', body: OK }, c.name);
    }
  });

  it('refuses a foreign simple form POST of send_server', async () => {
    // What a page of another site can send without any preflight.
    const bytes = buildRequest({
      method: 'POST',
      target: '/api/send_server',
      headers: [
        ['Host', `127.0.0.1:${panel.port}`],
        ['Origin', 'http://evil.example'],
        ['Content-Type', 'text/plain'],
      ],
      body: '{"cmd": "stop"}',
    });
    assertRefused(await request(panel.port, bytes), bytes);
  });
});

describe('slow and idle connections', () => {
  it('serves other requests while a connection sends nothing', async () => {
    const idle = net.connect({ port: panel.port, host: '127.0.0.1' });
    await new Promise((resolve) => idle.once('connect', resolve));
    try {
      const res = await request(panel.port, buildRequest({ target: '/api/status' }), { timeout: 5000 });
      assertFraming(res, { contentType: 'application/json', body: IDLE_STATUS });
    } finally {
      idle.destroy();
    }
  });

  it('answers many requests at once', async () => {
    const bytes = buildRequest({ target: '/api/status' });
    const answers = await Promise.all(Array.from({ length: 40 }, () => request(panel.port, bytes, { timeout: 10000 })));
    for (const res of answers) assertFraming(res, { contentType: 'application/json', body: IDLE_STATUS });
  });

  const idleName = 'closes a connection that sent no whole request within 30 s, even one that keeps trickling';
  it(idleName, { timeout: 90000 }, async () => {
    const started = Date.now();
    // One sends half a request and stops; the other adds a byte every 4 s.
    const silent = watchClose(panel.port, (socket) => socket.write('GET /api/status HTTP/1.0\r\n'));
    const trickle = watchClose(panel.port, (socket) => {
      const bytes = 'GET /api/status HTTP/1.0\r\nX-Pad: aaaaaaaaaaaaaaaaaaaa';
      let i = 0;
      const timer = setInterval(() => {
        if (socket.destroyed || i >= bytes.length) return clearInterval(timer);
        socket.write(bytes[i]);
        i += 1;
      }, 4000);
      socket.once('close', () => clearInterval(timer));
    });
    for (const [name, watch] of [['half a request', silent], ['a trickle', trickle]]) {
      const { closedAfter, data } = await watch;
      assert.ok(closedAfter !== null, `${name}: still open after 60 s`);
      assert.ok(closedAfter >= 25000, `${name}: closed after only ${closedAfter} ms`);
      assert.ok(!data.toString('latin1').startsWith('HTTP/1.0 200'), `${name}: answered ${printable(data)}`);
    }
    assert.ok(Date.now() - started < 70000);
    const res = await request(panel.port, buildRequest({ target: '/api/status' }));
    assertFraming(res, { contentType: 'application/json', body: IDLE_STATUS }, 'after the time-outs');
  });
});

// Opens a connection, lets `feed` write to it, and resolves when the server
// closes it: {closedAfter: ms or null after 60 s, data}.
function watchClose(port, feed) {
  return new Promise((resolve) => {
    const chunks = [];
    const opened = Date.now();
    const socket = net.connect({ port, host: '127.0.0.1' }, () => feed(socket));
    const finish = (closedAfter) => {
      clearTimeout(timer);
      socket.destroy();
      resolve({ closedAfter, data: Buffer.concat(chunks) });
    };
    const timer = setTimeout(() => finish(null), 60000);
    socket.on('data', (chunk) => chunks.push(chunk));
    socket.on('close', () => finish(Date.now() - opened));
    socket.on('error', () => {});
  });
}
