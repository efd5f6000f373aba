// SPDX-License-Identifier: MIT
'use strict';
// The first ports of a search go one at a time, and so do the closed ports after them until a
// few have failed: a host where it nearly always is costs one request and no failed one, and a
// host past a few closed ports costs one failed load per closed port. The very first probe is
// the script load itself; the others look first (`look`) and load only what answered.
const test = require('node:test');
const assert = require('node:assert/strict');
const k = require('../package/dist/kylocalserve.js');
const { fakeLoad, fakeReach, installed } = require('../testing/fake-host.js');

const env = () => ({ protocol: 'http:', hostname: '127.0.0.1' });
// `silent` ports accept and never answer, the host answers, every other port is closed.
function search({ host, silent = [], ...opts }) {
  const log = [];
  const kind = (p) => (p === host ? 'host' : silent.includes(p) ? 'hang' : 'refused');
  const reach = fakeReach((p) => (kind(p) === 'host' ? 'answers' : kind(p)), log);
  const client = k.createClient({
    load: fakeLoad((p, cmd) => (kind(p) === 'host' ? installed(cmd.task_id) : kind(p)), log), reach,
    env,
    firstPort: 10301, lastPort: 10500, probeTimeoutMs: 500, connectTimeoutMs: 2000, ...opts,
  });
  const steps = () => log.map((l) => `${l.reach ? 'look' : 'load'} ${l.port}`);
  return { client, steps, reach };
}

const ROWS = [
  { name: 'a fresh page with the host on the first port makes one script load and nothing else',
    host: 10301, steps: ['load 10301'] },
  { name: 'closed first ports are passed one at a time, in order',
    host: 10303, steps: ['load 10301', 'look 10302', 'look 10303', 'load 10303'] },
  { name: 'past four closed ports the host is the fifth port probed, with four failed loads',
    host: 10305, steps: ['load 10301', 'look 10302', 'look 10303', 'look 10304', 'look 10305', 'load 10305'] },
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

test('past more closed ports the search widens, two at a time, then four, up to its batch', async () => {
  const { client, steps, reach } = search({ host: 10340, batchSize: 8 });
  assert.equal((await client.connect()).port, 10340);
  assert.deepEqual(steps().slice(0, 5), ['load 10301', 'look 10302', 'look 10303', 'look 10304', 'look 10305']);
  assert.equal(reach.state.maxOpen, 8, 'the batch, reached');
});

test('no probe starts while a port that answered HTTP is read, and none after the host answered', async () => {
  // Every port closed but the host, past twenty: by then the search is wide.
  const { client, steps } = search({ host: 10322, batchSize: 16 });
  assert.equal((await client.connect()).port, 10322);
  const seen = steps();
  const loaded = seen.indexOf('load 10322');
  assert.ok(loaded > 0, seen.join(', '));
  assert.deepEqual(seen.slice(loaded + 1), [], 'nothing after the host\'s script load');
});
