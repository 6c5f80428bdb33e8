// Which port the panel binds when some of 8090..8099 are held by others.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import {
  FIRST_PORT,
  LAST_PORT,
  IDLE_STATUS,
  assertFirstFree,
  assertFraming,
  buildRequest,
  closingPorts,
  holdPort,
  holdPortShared,
  holdPorts,
  listeningSocketsOf,
  panelPorts,
  request,
  startPanel,
} from './harness.mjs';

const LOOPBACK_HEX = '0100007F';
const ALL = panelPorts();

// The port tests need 8090..8099 to themselves; something else holding one
// of them would change the answer, so they are skipped then.
async function portsBusyElsewhere() {
  const probe = await holdPorts(ALL);
  await probe.release();
  return probe.taken;
}

async function withHeldPorts(t, ports, hold, body) {
  const busy = await portsBusyElsewhere();
  if (busy.length > 0) {
    t.skip(`in use by another program: port ${busy.join(", ")}; the port tests need ${FIRST_PORT}..${LAST_PORT} free`);
    return;
  }
  const held = await holdPorts(ports, hold);
  assert.deepEqual(held.taken, [], 'could not hold the ports of the case');
  const closing = closingPorts();
  let panel;
  try {
    panel = await startPanel();
    await body(panel, closing);
  } finally {
    await panel?.stop();
    await held.release();
  }
}

function assertServesStatus(panel) {
  return request(panel.port, buildRequest({ target: '/api/status' })).then((res) =>
    assertFraming(res, { contentType: 'application/json', body: IDLE_STATUS }),
  );
}

describe('binding the control port', () => {
  const cases = [
    { name: 'all free: the first port', held: [] },
    { name: '8090 held: the next one', held: [8090] },
    { name: '8090 and 8091 held', held: [8090, 8091] },
    { name: 'a gap: the lowest free port', held: [8090, 8092, 8093] },
    { name: 'all but the last held', held: ALL.slice(0, -1) },
  ];
  for (const c of cases) {
    it(c.name, { timeout: 60000 }, (t) =>
      withHeldPorts(t, c.held, holdPort, async (panel, closing) => {
        assertFirstFree(panel.port, c.held, closing);
        await assertServesStatus(panel);
      }),
    );
  }

  it('all of 8090..8099 held: a port chosen by the system', { timeout: 60000 }, (t) =>
    withHeldPorts(t, ALL, holdPort, async (panel) => {
      assert.ok(!ALL.includes(panel.port), `bound ${panel.port}, which is held`);
      assert.ok(panel.port > 0);
      await assertServesStatus(panel);
    }),
  );

  it('does not share 8090 with a socket that allows port sharing', { timeout: 60000 }, (t) =>
    withHeldPorts(t, [8090], holdPortShared, async (panel, closing) => {
      assertFirstFree(panel.port, [8090], closing);
      await assertServesStatus(panel);
    }),
  );

  it('listens on 127.0.0.1 only, on one socket', { timeout: 60000 }, (t) =>
    withHeldPorts(t, [], holdPort, async (panel) => {
      assert.deepEqual(listeningSocketsOf(panel.pid), [{ port: panel.port, address: LOOPBACK_HEX }]);
    }),
  );
});
