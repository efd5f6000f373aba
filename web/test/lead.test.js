// SPDX-License-Identifier: MIT
'use strict';
// The first ports of a search go one at a time: the remembered port, then the range's first, so
// that a host where it nearly always is costs one request, and no failed one. The very first
// probe is the script load itself; the others look first (`look`) and load only what answered.
const test = require('node:test');
const assert = require('node:assert/strict');
const k = require('../package/dist/kylocalserve.js');
const { fakeLoad, fakeReach, memoryStorage, installed } = require('../testing/fake-host.js');

const env = () => ({ protocol: 'http:', hostname: '127.0.0.1' });
const KEY = 'kylocalserve.port';

// `silent` ports accept and never answer, the host answers, every other port is closed.
function search({ host, silent = [], remembered = null, ...opts }) {
  const log = [];
  const kind = (p) => (p === host ? 'host' : silent.includes(p) ? 'hang' : 'refused');
  const reach = fakeReach((p) => (kind(p) === 'host' ? 'answers' : kind(p)), log);
  const client = k.createClient({
    load: fakeLoad((p, cmd) => (kind(p) === 'host' ? installed(cmd.task_id) : kind(p)), log), reach,
    storage: memoryStorage(remembered ? { [KEY]: String(remembered) } : {}), env,
    firstPort: 10301, lastPort: 10500, probeTimeoutMs: 500, connectTimeoutMs: 2000, ...opts,
  });
  const steps = () => log.map((l) => `${l.reach ? 'look' : 'load'} ${l.port}`);
  return { client, steps, reach };
}

const ROWS = [
  { name: 'a fresh page with the host on the first port makes one script load and nothing else',
    host: 10301, steps: ['load 10301'] },
  { name: 'after a reload, the remembered port alone is loaded',
    host: 10377, remembered: 10377, steps: ['load 10377'] },
  { name: 'closed first ports are passed one at a time, in order',
    host: 10303, steps: ['load 10301', 'look 10302', 'look 10303', 'load 10303'] },
  { name: 'a remembered port that closed is followed by the first ports',
    host: 10301, remembered: 10377, steps: ['load 10377', 'look 10301', 'load 10301'] },
  { name: 'past the first ports, the wide search takes over',
    host: 10310, leadPorts: 2, steps: ['load 10301', 'look 10302'], alone: 2 },
];

for (const row of ROWS) {
  test(row.name, async () => {
    const { client, steps, reach } = search(row);
    const r = await client.connect();
    assert.equal(r.port, row.host);
    const seen = steps();
    if (row.alone) {
      assert.deepEqual(seen.slice(0, row.alone), row.steps, 'the lead, in order');
      assert.ok(reach.state.maxOpen > 1, 'then several probes at once');
      assert.ok(seen.includes(`load ${row.host}`), seen.join(', '));
    } else {
      assert.deepEqual(seen, row.steps);
      assert.ok(reach.state.maxOpen <= 1, 'never two looks at once');
    }
  });
}

test('a silent first port holds the search only for its window, then the range is searched', async () => {
  const leadMs = 30;
  const { client, steps } = search({ host: 10320, silent: [10301], leadMs });
  const t0 = performance.now();
  const r = await client.connect();
  assert.equal(r.port, 10320);
  assert.ok(performance.now() - t0 >= leadMs - 2, 'the silent first port had its window');
  const seen = steps();
  assert.equal(seen[0], 'load 10301');
  assert.ok(seen.indexOf('look 10302') > 0 && seen.includes('look 10320'), seen.join(', '));
});

test('a silent remembered port has its longer head start before the first ports', async () => {
  const { client, steps } = search({ host: 10301, silent: [10377], remembered: 10377, headStartMs: 60, leadMs: 10 });
  const t0 = performance.now();
  assert.equal((await client.connect()).port, 10301);
  assert.ok(performance.now() - t0 >= 58, 'the remembered port was waited for');
  assert.deepEqual(steps().slice(0, 2), ['load 10377', 'look 10301']);
});
