// SPDX-License-Identifier: MIT
'use strict';
// The browser transport against a stand-in document: what it leaves behind after each ending.
const test = require('node:test');
const assert = require('node:assert/strict');
const k = require('../package/dist/kylocalserve.js');
const { b64, installed } = require('../testing/fake-host.js');

function fakeDocument() {
  const head = {
    children: [],
    appendChild(el) { el.parentNode = head; head.children.push(el); doc.onAppend(el); },
    removeChild(el) { head.children = head.children.filter((c) => c !== el); el.parentNode = null; },
  };
  const doc = { head, createElement: () => ({ parentNode: null }), onAppend: () => {} };
  return doc;
}

const callbacks = () => Object.keys(globalThis).filter((n) => n.startsWith('__kylocalserve_'));
const later = (fn) => setTimeout(fn, 5);

// Each script, once appended, ends the way `end` says, as a browser would run it.
async function withDocument(end, fn) {
  const doc = fakeDocument();
  doc.onAppend = (el) => {
    const u = new URL(el.src);
    const cb = u.searchParams.get('callback');
    const cmd = JSON.parse(Buffer.from(u.searchParams.get('params'), 'base64').toString());
    end(el, cmd, (text) => { globalThis[cb](b64(text)); el.onload && el.onload(); });
  };
  globalThis.document = doc;
  try {
    return await fn(doc);
  } finally {
    delete globalThis.document;
  }
}

// timeoutMs counts from the call, the search included: long enough for a busy machine's event loop where
// a call must not give up, short where the test waits for it to.
const client = (timeoutMs = 5000) => k.createClient({ firstPort: 10306,
  lastPort: 10306, timeoutMs, env: () => ({ protocol: 'http:', hostname: '127.0.0.1' }) });

test('every ending removes the script element and the callback', async () => {
  const endings = [
    ['answer', (el, cmd, answer) => later(() => answer(JSON.stringify({ code: 0, task_id: cmd.task_id }))), null],
    ['load error', (el) => later(() => el.onerror()), 'load-failed'],
    ['no call back', (el) => later(() => el.onload()), 'garbled'],
  ];
  for (const [label, end, code] of endings) {
    await withDocument((el, cmd, answer) => (cmd.function === 'is_installed'
      ? later(() => answer(JSON.stringify(installed(cmd.task_id)))) : end(el, cmd, answer)), async (doc) => {
      const p = client().send('get_cur_user');
      if (code) await assert.rejects(p, (e) => e.code === code, label);
      else assert.equal((await p).code, 0, label);
      assert.deepEqual(doc.head.children, [], label);
      assert.deepEqual(callbacks(), [], label);
    });
  }
});

test('a call that gave up keeps a silent stand-in until its late answer comes', async () => {
  let late;
  await withDocument((el, cmd, answer) => {
    if (cmd.function === 'is_installed') later(() => answer(JSON.stringify(installed(cmd.task_id))));
    else late = () => answer(JSON.stringify({ code: 0 }));
  }, async (doc) => {
    await assert.rejects(client(400).send('get_cur_user'), (e) => e.code === 'timeout');
    assert.deepEqual(doc.head.children, []);
    const left = callbacks();
    assert.equal(left.length, 1);
    assert.equal(globalThis[left[0]].late, true);
    late(); // runs the detached script, as Chromium does
    assert.deepEqual(callbacks(), []);
  });
});
