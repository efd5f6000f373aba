// SPDX-License-Identifier: MIT
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const k = require('../package/dist/kylocalserve.js');

test('callback names are identifiers and differ per call', () => {
  const names = new Set();
  for (const [session, seq] of [['abc123', 1], ['abc123', 2], ['zz9', 1], ['zz9', 10], ['zz91', 0]]) {
    const n = k.callbackName(session, seq);
    assert.match(n, /^[A-Za-z_$][\w$]*$/);
    names.add(n);
  }
  assert.equal(names.size, 5);
});

// The host compares watch task ids as text, so each must sort after the one before.
test('task ids rise as text, also when the clock stalls or steps back', () => {
  const clock = [5, 5, 5, 4, 9, 10, 1000, 999, 1e12, 1e12, 1767000000000, 1767000000000];
  let i = 0;
  const next = k.createTaskIds(() => clock[Math.min(i++, clock.length - 1)]);
  const ids = clock.map(() => next());
  const width = ids[0].length;
  for (let j = 1; j < ids.length; j++) {
    assert.equal(ids[j].length, width, ids[j]);
    assert.ok(ids[j] > ids[j - 1], `${ids[j]} should sort after ${ids[j - 1]}`);
  }
});

test('task ids of a reloaded page sort after those of the page before', () => {
  const t = 1767000000000;
  const before = k.createTaskIds(() => t);
  let last;
  for (let j = 0; j < 500; j++) last = before(); // a burst within one millisecond
  const after = k.createTaskIds(() => t + 1);
  assert.ok(after() > last);
});

test('probe order puts the remembered port first and skips it later', () => {
  const cases = [
    [null, [10301, 10302, 10303, 10304, 10305]],
    ['10304', [10304, 10301, 10302, 10303, 10305]],
    ['10301', [10301, 10302, 10303, 10304, 10305]],
    ['99999', [10301, 10302, 10303, 10304, 10305]],
    ['garbage', [10301, 10302, 10303, 10304, 10305]],
    ['10302.5', [10301, 10302, 10303, 10304, 10305]],
  ];
  for (const [remembered, expected] of cases) {
    assert.deepEqual(k.probeOrder(10301, 10305, remembered), expected, String(remembered));
  }
  const full = k.probeOrder(k.PORT_FIRST, k.PORT_LAST, null);
  assert.equal(full.length, 1000);
  assert.deepEqual([full[0], full[999]], [10301, 11300]);
});
