// SPDX-License-Identifier: MIT
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const k = require('../package/dist/kylocalserve.js');

const has = (list, re) => list.some((s) => re.test(s));

test('likely causes fit the page that failed', () => {
  const cases = [
    // env, expected present, expected absent
    [{ protocol: 'http:', hostname: 'example.com' }, [/plain http/, /not running/], [/iframe/]],
    [{ protocol: 'https:', hostname: 'example.com' }, [/prompt/, /not running/], [/plain http/]],
    [{ protocol: 'http:', hostname: '127.0.0.1' }, [/not running/], [/plain http/, /prompt/]],
    [{ protocol: 'http:', hostname: 'localhost' }, [/not running/], [/plain http/, /prompt/]],
    [{ protocol: 'https:', hostname: 'app.example', framed: true, crossOriginFrame: true },
      [/allow="loopback-network"/, /prompt/], [/plain http/]],
  ];
  for (const [env, present, absent] of cases) {
    const causes = k.likelyCauses(env);
    for (const re of present) assert.ok(has(causes, re), `${JSON.stringify(env)} lacks ${re}`);
    for (const re of absent) assert.ok(!has(causes, re), `${JSON.stringify(env)} has ${re}`);
    assert.ok(has(causes, /six connections/));
  }
});
