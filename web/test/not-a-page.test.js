// SPDX-License-Identifier: MIT
'use strict';
// Outside a page (Node.js here, as in a worker or a server-side render) there is no document to
// load answers with: every call says so at once, without probing a port.
const test = require('node:test');
const assert = require('node:assert/strict');
const k = require('../package/dist/kylocalserve.js');

const isNotAPage = (e) => {
  assert.equal(e.code, 'not-a-page');
  assert.ok(e instanceof k.KylocalserveError);
  assert.match(e.message, /runs only in a browser page, and there is no document here/);
  assert.doesNotMatch(e.message, /not running|extension|iframe/, 'no browser cause is named');
  return true;
};

const CALLS = [
  ['the page-wide connect()', () => k.connect()],
  ['the page-wide send()', () => k.send('is_installed')],
  ['the page-wide watchFolder()', () => k.watchFolder('/tmp')],
  ['a client\'s connect(), even with a remembered port', () => k.createClient({
    storage: { getItem: () => '10301', setItem() {}, removeItem() {} } }).connect()],
  ['a client\'s send() with its own timeout', () => k.createClient().send('get_cur_user', {}, { timeoutMs: 50 })],
];

for (const [name, call] of CALLS) {
  test(`without a document, ${name} rejects at once with not-a-page`, async () => {
    assert.equal(typeof globalThis.document, 'undefined', 'this test needs a global without a document');
    // At once: settled before the event loop's next turn, with no timer or load in between.
    const outcome = call().then(() => 'resolved', (e) => e);
    const first = await Promise.race([outcome, new Promise((r) => setImmediate(() => r('still pending')))]);
    assert.notEqual(first, 'still pending', 'at once, not after a search');
    isNotAPage(first);
  });
}

test('a transport of the page\'s own runs anywhere: no document needed', async () => {
  const c = k.createClient({ load: () => Promise.reject(k.KylocalserveError('load-failed', 'closed')),
    storage: null, firstPort: 10301, lastPort: 10302, env: () => ({ protocol: 'http:', hostname: '127.0.0.1' }) });
  await assert.rejects(c.connect(), (e) => e.code === 'not-found');
});
