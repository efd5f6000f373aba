// SPDX-License-Identifier: MIT
'use strict';
// The search with a first look at each port (fetch in a page) before the script load that reads it.
const test = require('node:test');
const assert = require('node:assert/strict');
const k = require('../package/dist/kylocalserve.js');
const { fakeLoad, fakeReach, memoryStorage, installed } = require('../testing/fake-host.js');

const env = () => ({ protocol: 'http:', hostname: '127.0.0.1' });

// Ports below `silent` accept and never answer; `html` answers HTTP but not as the host.
function world({ silent = 0, html = null, host = null }) {
  const kind = (p) => (p < 10301 + silent ? 'silent' : p === html ? 'html' : p === host ? 'host' : 'closed');
  const reachBehave = (p) => ({ silent: 'hang', closed: 'refused' }[kind(p)] || 'answers');
  const loadBehave = (p, cmd) => ({
    silent: 'hang', closed: 'refused', html: { raw: '<!doctype html>' }, host: installed(cmd.task_id),
  }[kind(p)]);
  return { reachBehave, loadBehave };
}

function makeClient(w, opts = {}) {
  const log = [];
  const reach = fakeReach(w.reachBehave, log);
  const client = k.createClient({
    load: fakeLoad(w.loadBehave, log), reach, storage: memoryStorage(), env,
    firstPort: 10301, lastPort: 10500, probeTimeoutMs: 200, connectTimeoutMs: 1000, ...opts,
  });
  return { client, log, reach };
}

test('only ports that answered HTTP get the script load that reads them', async () => {
  const { client, log } = makeClient(world({ silent: 12, html: 10313, host: 10314 }));
  const r = await client.connect();
  assert.equal(r.port, 10314);
  const loaded = log.filter((l) => !l.reach).map((l) => l.port);
  // The search's first probe is its script load alone; after it, only what answered is loaded.
  assert.deepEqual(loaded, [10301, 10313, 10314], 'no script load for other silent or closed ports');
});

test('a search that ends leaves no probe open, found or not', async () => {
  const cases = [
    ['host past silent ports', world({ silent: 100, host: 10401 }), 10401],
    ['no host past silent ports', world({ silent: 100 }), null],
  ];
  for (const [label, w, port] of cases) {
    const { client, reach } = makeClient(w);
    const outcome = await client.connect().then((r) => r.port, (e) => e.code);
    assert.equal(outcome, port === null ? 'not-found' : port, label);
    assert.equal(reach.state.open, 0, `${label}: probes still open`);
  }
});

test('past more silent ports than probes in flight, the host is still found in the time bound', async () => {
  const { client } = makeClient(world({ silent: 40, host: 10341 }), { batchSize: 16, probeTimeoutMs: 100 });
  assert.equal((await client.connect()).port, 10341);
});

test('without a host, silent ports end the search at its time bound with not-found', async () => {
  const { client } = makeClient(world({ silent: 12, html: 10313 }), { connectTimeoutMs: 300 });
  await assert.rejects(client.connect(), (e) => {
    assert.equal(e.code, 'not-found');
    assert.match(e.message, /within 300 ms/);
    assert.match(e.message, /not running/);
    return true;
  });
});

test('a page transport of its own gets no first look unless it brings one', async () => {
  const log = [];
  const client = k.createClient({ load: fakeLoad(world({ host: 10302 }).loadBehave, log), storage: null, env,
    firstPort: 10301, lastPort: 10303 });
  assert.equal((await client.connect()).port, 10302);
  assert.ok(log.every((l) => !l.reach));
});

test('silent ports stop holding the batch once stale, so many of them cost little', async () => {
  // 40 silent ports, 4 fresh probes at once, 1 s per silent port: without staleness the host
  // would come after ten rounds of a second, past the 800 ms bound.
  const { client, reach } = makeClient(world({ silent: 40, host: 10341 }),
    { batchSize: 4, staleMs: 10, probeTimeoutMs: 1000, connectTimeoutMs: 800 });
  assert.equal((await client.connect()).port, 10341);
  assert.ok(reach.state.maxOpen > 4, 'stale probes stayed open beside fresh ones');
});

test('open probes never exceed maxInFlight, stale or not', async () => {
  const { client, reach } = makeClient(world({ silent: 100, host: 10401 }),
    { batchSize: 8, staleMs: 5, maxInFlight: 30, probeTimeoutMs: 150, connectTimeoutMs: 3000 });
  assert.equal((await client.connect()).port, 10401);
  assert.ok(reach.state.maxOpen <= 30, `${reach.state.maxOpen} open at once`);
});
