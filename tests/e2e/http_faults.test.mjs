// Requests that once killed, bloated or stalled the real program: deep JSON
// nesting, bodies of any length, heads with bare LF line ends, a GET that
// declares a body it never sends, and the one line on standard error for
// each request that gets no answer.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import { after, before, describe, it } from 'node:test';
import {
  IDLE_STATUS,
  exchange,
  parseResponse,
  printable,
  request,
  sleep,
  startPanel,
  waitFor,
  waitForPanelWindows,
} from './harness.mjs';

let panel;
before(async () => {
  panel = await startPanel();
});
after(async () => {
  await panel?.stop();
});

const residentKb = () => Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${panel.pid}/status`, 'utf8'))[1]);

// The window and its web view grow the process by tens of MB in the first
// second after the port is bound, longer on a loaded machine: a measure of
// growth starts once the window is up and the size has held for a second.
async function settledResidentKb() {
  await waitForPanelWindows();
  let last = residentKb();
  return waitFor(
    'the panel\'s size to settle',
    async () => {
      await sleep(1000);
      const now = residentKb();
      const settled = Math.abs(now - last) < 1024;
      last = now;
      return settled && now;
    },
    { timeout: 30000, interval: 0 },
  );
}

async function assertAlive() {
  assert.equal(panel.exited(), false, `the panel ended: ${panel.stderr.text()}`);
  const res = await request(panel.port, { target: '/api/status' });
  assert.equal(res.body.toString(), IDLE_STATUS);
}

// Sends the bytes, then closes the sending side, as a client that gives up.
function giveUp(bytes) {
  return exchange(panel.port, bytes, { timeout: 5000, halfClose: true });
}

describe('request bodies', () => {
  it('refuses JSON nested beyond the limit with the reason, and lives on', async () => {
    const depth = 400000;
    const body = `{"cmd": ${'['.repeat(depth)}${']'.repeat(depth)}}`;
    const res = await request(panel.port, { method: 'POST', target: '/api/send_server', body }, { timeout: 15000 });
    assert.equal(res.statusLine, 'HTTP/1.0 200 OK');
    assert.equal(res.body.toString(), '{"ok": false, "msg": "JSON nested deeper than 256 levels"}');
    await assertAlive();
  });

  it('answers 413 on the Content-Length alone and does not grow', { timeout: 60000 }, async () => {
    const before = await settledResidentKb();
    const started = Date.now();
    const head = 'POST /api/send_server HTTP/1.0\r\nContent-Length: 600000000\r\n\r\n';
    const result = await exchange(panel.port, head, { timeout: 5000 });
    assert.equal(result.timedOut, false, 'waited for a body');
    assert.match(result.data.toString('latin1'), /^HTTP\/1\.0 413 Request Entity Too Large\r\n/);
    assert.ok(Date.now() - started < 3000);

    // A client that sends its long body all the same still gets the answer.
    const body = Buffer.alloc(8 * 1024 * 1024, 'x');
    const sent = await exchange(
      panel.port,
      Buffer.concat([Buffer.from(`POST /api/clear_server HTTP/1.0\r\nContent-Length: ${body.length}\r\n\r\n`), body]),
      { timeout: 10000 },
    );
    assert.match(sent.data.toString('latin1'), /^HTTP\/1\.0 413 /, printable(sent.data.subarray(0, 80)));
    assert.ok(residentKb() - before < 50 * 1024, `resident memory grew from ${before} kB to ${residentKb()} kB`);
    await assertAlive();
  });

  it('answers a GET at once, even when it declares a body it never sends', async () => {
    const result = await exchange(panel.port, 'GET /api/status HTTP/1.0\r\nContent-Length: 10\r\n\r\n', {
      timeout: 5000,
    });
    assert.equal(result.timedOut, false);
    assert.equal(parseResponse(result.data).body.toString(), IDLE_STATUS);
  });
});

describe('request heads', () => {
  for (const [name, bytes] of [
    ['bare LF line ends', 'GET /api/status HTTP/1.0\n\n'],
    ['bare LF after a header', 'GET /api/status HTTP/1.0\nUser-Agent: printf\n\n'],
  ]) {
    it(`answers a head with ${name}`, async () => {
      const result = await exchange(panel.port, bytes, { timeout: 5000 });
      assert.equal(result.timedOut, false, 'no answer within 5 s');
      assert.equal(parseResponse(result.data).body.toString(), IDLE_STATUS);
    });
  }
});

describe('requests without an answer', () => {
  const cases = [
    {
      name: 'a client gone in the middle of the head',
      send: () => giveUp('GET /api/status HTTP/1.0\r\nHo'),
      says: 'head incomplete: the peer closed the connection',
    },
    {
      name: 'a body shorter than its Content-Length',
      send: () => giveUp('POST /api/clear_server HTTP/1.0\r\nContent-Length: 9\r\n\r\n{}'),
      says: 'body shorter than its Content-Length: 2 of 9 bytes, the peer closed the connection',
    },
    {
      name: 'a Content-Length holding terminal escapes',
      send: () =>
        exchange(panel.port, 'POST /api/clear_server HTTP/1.0\r\nContent-Length: \x1b]0;owned\x07\x1b[2J\r\n\r\n'),
      says: "bad Content-Length '\\x1b]0;owned\\x07\\x1b[2J'",
    },
  ];
  for (const c of cases) {
    it(`writes one escaped line for ${c.name}`, async () => {
      const before = panel.stderr.text().length;
      const result = await c.send();
      assert.equal(result.data.length, 0, printable(result.data));
      const said = await waitFor('a line on standard error', () => {
        const text = panel.stderr.text().slice(before);
        return text.includes('\n') && text;
      });
      assert.equal(said, `launcher: request not answered: ${c.says}\n`);
      assert.doesNotMatch(said.slice(0, -1), /[\x00-\x1f\x7f]/);
    });
  }

  it('writes nothing for a connection that never sent a byte', async () => {
    const before = panel.stderr.text().length;
    await new Promise((resolve) => {
      const socket = net.connect({ port: panel.port, host: '127.0.0.1' }, () => socket.end());
      socket.on('close', resolve);
      socket.on('error', resolve);
    });
    await assertAlive();
    assert.equal(panel.stderr.text().slice(before), '');
  });
});
