// SPDX-License-Identifier: MIT
// The local-network permission of a page that is not on this machine, with a stand-in for the
// browser's PermissionStatus: what connect() answers in each state, and what it sends meanwhile.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const k = require('../package/dist/kylocalserve.js');
const { fakeLoad, memoryStorage, installed } = require('../testing/fake-host.js');

const HOST_PORT = 10303;
const PUBLIC = { protocol: 'https:', hostname: 'shop.example', secure: true, chromium: true };
const PLAIN_CHROMIUM = { protocol: 'http:', hostname: 'shop.example', secure: false, chromium: true };
const PLAIN_FIREFOX = { protocol: 'http:', hostname: 'shop.example', secure: false, chromium: false };
const LOOPBACK = { protocol: 'http:', hostname: '127.0.0.1', secure: true, chromium: true };

function permissionStatus(state) {
  const s = new EventTarget();
  s.state = state;
  s.set = (next) => { s.state = next; s.dispatchEvent(new Event('change')); };
  return s;
}

// status: a PermissionStatus stand-in, 'throws' (a browser that does not know the name), or
// undefined (no permissions API). `answer` (state, after ms) is the user's, given while connect() runs.
const cases = [
  { name: 'a page on this machine asks nothing, whatever the state', env: LOOPBACK, status: 'denied', want: 'found', queried: false },
  { name: 'a browser without the permissions API searches as before', env: PUBLIC, status: undefined, want: 'found' },
  { name: 'a browser that does not know the permission searches as before', env: PUBLIC, status: 'throws', want: 'found' },
  { name: 'granted: found', env: PUBLIC, status: 'granted', want: 'found' },
  { name: 'denied: refused at once, without a request', env: PUBLIC, status: 'denied', want: 'local-network-denied', reason: 'blocked', requests: 0 },
  { name: 'a plain-http page in chromium: must be https', env: PLAIN_CHROMIUM, status: 'denied', want: 'local-network-denied', reason: 'insecure-page', requests: 0 },
  { name: 'a plain-http page in firefox that its user blocked', env: PLAIN_FIREFOX, status: 'denied', want: 'local-network-denied', reason: 'blocked', requests: 0 },
  { name: 'undecided, then granted: a fresh search finds the host', env: PUBLIC, status: 'prompt', answer: ['granted', 2500], want: 'found', prompts: 1 },
  { name: 'undecided, then denied', env: PUBLIC, status: 'prompt', answer: ['denied', 600], want: 'local-network-denied', reason: 'blocked', prompts: 1 },
  { name: 'undecided and never answered', env: PUBLIC, status: 'prompt', want: 'local-network-unanswered', prompts: 1 },
  { name: 'undecided, and nothing listens: no prompt shows, not-found as before', env: PUBLIC, status: 'prompt', nothing: true, want: 'not-found' },
];

for (const c of cases) {
  test(`local-network permission: ${c.name}`, async (t) => {
    const status = typeof c.status === 'string' && c.status !== 'throws' ? permissionStatus(c.status) : null;
    let queried = false;
    const permissions = c.status === undefined ? null : {
      query(d) {
        queried = true;
        assert.deepEqual(d, { name: 'loopback-network' });
        if (c.status === 'throws') throw new TypeError('not a valid permission name');
        return Promise.resolve(status);
      },
    };
    // While the browser asks, it holds every request; once denied it fails them.
    const behave = (p, cmd) => {
      const state = status && !c.env.hostname.startsWith('127.') ? status.state : 'granted';
      // The browser asks only once a connection is made.
      if (c.nothing) return 'refused';
      if (state === 'prompt') return 'hang';
      if (state === 'denied' || p !== HOST_PORT) return 'refused';
      return installed(cmd.task_id);
    };
    const log = [];
    let prompts = 0;
    const client = k.createClient({
      load: fakeLoad(behave, log), storage: memoryStorage(), env: () => c.env, permissions,
      firstPort: 10301, lastPort: 10310, probeTimeoutMs: 200, connectTimeoutMs: 1000,
      localNetworkTimeoutMs: 4000, onLocalNetworkPrompt: () => prompts++,
    });
    let answered = null;
    if (c.answer) answered = setTimeout(() => status.set(c.answer[0]), c.answer[1]);
    t.after(() => clearTimeout(answered));
    const outcome = await client.connect().then((r) => ({ code: 'found', port: r.port }), (e) => e);
    if (c.want === 'found') assert.deepEqual(outcome, { code: 'found', port: HOST_PORT }, outcome.message);
    else {
      assert.equal(outcome.code, c.want, outcome.message);
      assert.equal(outcome.reason, c.reason);
    }
    if (c.reason === 'insecure-page') assert.match(outcome.message, /served over https/);
    if (c.reason === 'blocked') assert.match(outcome.message, /blocked for this site/);
    if (c.want === 'local-network-unanswered') assert.match(outcome.message, /no answer came within 4 s/);
    assert.equal(prompts, c.prompts || 0, 'the page hears of the prompt once, and only while there is one');
    if (c.requests !== undefined) assert.equal(log.length, c.requests);
    if (c.queried !== undefined) assert.equal(queried, c.queried);
  });
}
