// SPDX-License-Identifier: MIT
// A folder change is reported to the page whenever it happens: shortly after the page's watch
// request (before the host's worker may have taken it), and shortly after a reported change,
// before the page's next watch. A few points in each browser; the fine sweep is the host's own test.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { browserTest } from './browsers.mjs';
import { hostBinary, serveWeb, startHost } from './harness.mjs';

const PAGE = '<!doctype html><meta charset="utf-8"><title>watch</title><script src="/package/dist/kylocalserve.js"></script>';
// Far above the host's 2 s change poll, far below its 240 s time-out: a lost change ends here.
const ANSWER_BOUND_MS = 15000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let files = 0;
const touch = (dir) => fs.writeFileSync(path.join(dir, `change-${++files}.txt`), 'x');

// In the page: one watch round, kept in window.pending until the test awaits it.
function startWatch({ folder, bound }) {
  window.pending = window.client.watchFolder(folder, { timeoutMs: bound })
    .then((r) => ({ changed: r.changed, reason: r.reason }), (e) => ({ error: `${e.code}: ${e.message.slice(0, 120)}` }));
  return true;
}
const awaitWatch = () => window.pending;

const POINTS = [
  { after: 'the watch request', ms: 200 },
  { after: 'the watch request', ms: 1000 },
  { after: 'the watch request', ms: 1800 },
  { after: 'a reported change', ms: 200 },
  { after: 'a reported change', ms: 1000 },
];

browserTest('folder changes are reported whenever they happen', { timeout: 240000 }, async (t, browser) => {
  const host = await startHost(hostBinary());
  t.after(() => host.stop());
  const web = await serveWeb({ pages: { '/watch.html': PAGE } });
  t.after(() => web.close());
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'kls-watch-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));

  const page = await browser.newPage();
  await page.goto(web.url('/watch.html'));
  const found = await page.evaluate(async () => {
    window.client = window.kylocalserve.createClient({ storage: null });
    return (await window.client.connect()).port;
  });
  assert.equal(found, host.port);
  const watch = async (what) => {
    const r = await page.evaluate(awaitWatch);
    assert.ok(!r.error, `${what}: ${r.error}`);
    assert.deepEqual(r, { changed: true, reason: 'changed' }, `${what}: the change was not reported`);
  };

  for (const p of POINTS) {
    await t.test(`a change ${p.ms} ms after ${p.after} is reported`, async () => {
      if (p.after === 'the watch request') {
        await page.evaluate(startWatch, { folder, bound: ANSWER_BOUND_MS });
        await sleep(p.ms);
        touch(folder);
        await watch(`change ${p.ms} ms after the request`);
      } else {
        await page.evaluate(startWatch, { folder, bound: ANSWER_BOUND_MS });
        await sleep(300);
        touch(folder);
        await watch('the first change');
        // Now nothing is watched until the page asks again: the change comes first, the request after.
        await sleep(p.ms);
        touch(folder);
        await sleep(300);
        await page.evaluate(startWatch, { folder, bound: ANSWER_BOUND_MS });
        await watch(`change ${p.ms} ms after a reported change, 300 ms before the next watch`);
      }
    });
  }
});
