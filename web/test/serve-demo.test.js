// SPDX-License-Identifier: MIT
'use strict';
// serve-demo.sh (and scripts/run.sh through it) when the page port is already taken.
const test = require('node:test');
const assert = require('node:assert/strict');
const net = require('node:net');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

test('a taken page port is named, with how to choose another, and no traceback', async () => {
  const holder = net.createServer();
  await new Promise((r) => holder.listen(0, '127.0.0.1', r));
  const port = holder.address().port;
  try {
    // The check comes before the host starts, so any executable stands in for it.
    const r = spawnSync('bash', [path.join(__dirname, '..', 'serve-demo.sh'), '/bin/true', '--web-port', String(port)],
      { encoding: 'utf8', timeout: 30000 });
    assert.equal(r.status, 1);
    assert.match(r.stderr, new RegExp(`the page port ${port} on 127\\.0\\.0\\.1 is taken`));
    assert.match(r.stderr, /--web-port N: bash scripts\/run\.sh --web-port 8302/);
    assert.doesNotMatch(r.stderr, /Traceback|OSError/);
    assert.equal(r.stdout, '');
  } finally {
    holder.close();
  }
});
