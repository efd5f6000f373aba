// SPDX-License-Identifier: MIT
// A page's first connect, in both browsers: how many requests it makes and how long it takes,
// with the host on 10301 (a fresh page, and after a reload), past 12 and 100 silent ports, and
// with no host at all; beside it, a bare JSONP call to the host's known port. The page counts
// its own requests (every fetch() and every script element it adds). What is asserted is what
// the client promises: with the host on 10301 at most two requests and no failed load in the
// console; the host found past silent ports; not-found without a host, within a generous bound.
// Times are reported (diagnostics, and first-connect-<browser>.txt in KYLOCALSERVE_ARTIFACTS).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { browserTest } from './browsers.mjs';
import { ARTIFACTS, holdPorts, hostBinary, portRange, serveWeb, startHost } from './harness.mjs';

// Counts, before the client loads, each request to the host's address that the page starts, and
// each that failed to load (a fetch that rejected other than by its abort, a script's error
// event): what the console of either browser may show as a failed load.
const COUNTER = `<script>
window.requests = [];
window.failed = [];
const toHost = (u) => /^http:\\/\\/127\\.0\\.0\\.1:1\\d{4}\\//.test(String(u));
const realFetch = window.fetch;
window.fetch = function (u) {
  if (!toHost(u)) return realFetch.apply(this, arguments);
  const what = 'fetch ' + new URL(u).port;
  window.requests.push(what);
  return realFetch.apply(this, arguments).catch((e) => {
    if (e.name !== 'AbortError') window.failed.push(what);
    throw e;
  });
};
window.addEventListener('error', (ev) => {
  const n = ev.target;
  if (n && n.tagName === 'SCRIPT' && toHost(n.src)) window.failed.push('script ' + new URL(n.src).port);
}, true);
new MutationObserver((changes) => {
  for (const c of changes) for (const n of c.addedNodes) {
    if (n.tagName === 'SCRIPT' && toHost(n.src)) window.requests.push('script ' + new URL(n.src).port);
  }
}).observe(document.documentElement, { childList: true, subtree: true });
</script>`;
const PAGE = `<!doctype html><meta charset="utf-8"><link rel="icon" href="data:,"><title>first connect</title>${COUNTER}` +
  '<script src="/package/dist/kylocalserve.js"></script>\n';

// In the page, after its load: one connect of a fresh client (`storage: null` kept nothing for
// releases that remembered the port: the figures of each release are its fresh page's).
function connectOnce() {
  const c = window.kylocalserve.createClient({ storage: null });
  const t0 = performance.now();
  const seen = () => ({ requests: window.requests.slice(), failed: window.failed.slice() });
  return c.connect().then(
    (r) => ({ ok: true, ms: performance.now() - t0, port: r.port, ...seen() }),
    (e) => ({ ok: false, ms: performance.now() - t0, code: e.code, message: e.message, ...seen() }));
}

// In the page: is_installed as one bare JSONP script load to a known port, timed.
function bareJsonp(port) {
  const k = window.kylocalserve;
  const url = k.requestUrl(port, k.encodeCommand(k.buildCommand('is_installed', {}, '1')), 'bareAnswer');
  const t0 = performance.now();
  return new Promise((resolve, reject) => {
    window.bareAnswer = () => resolve({ ms: performance.now() - t0 });
    const s = document.createElement('script');
    s.onerror = () => reject(new Error('the bare JSONP call failed'));
    s.src = url;
    document.head.append(s);
  });
}

const REPEATS = 5;
const span = (xs) => (Math.min(...xs) === Math.max(...xs) ? `${xs[0]}` : `${Math.min(...xs)}-${Math.max(...xs)}`);
const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (v) => `${v < 10 ? v.toFixed(1) : Math.round(v)} ms`;
const FAILED_LOAD = /ERR_|Failed to (load|fetch)|NetworkError|Loading failed/i;

// silent: ports held before the host (from 10301); closed: of those, how many are let go once
// the host listens past them (a former instance gone); host: whether one runs; reload: the
// connect after a first one on the same page address.
const CASES = [
  { name: 'host on 10301, fresh page', silent: 0, host: true, maxRequests: 2, quiet: true },
  { name: 'host on 10301, after a reload', silent: 0, host: true, reload: true, maxRequests: 2, quiet: true },
  { name: 'host on 10305, 10301-10304 closed', silent: 4, closed: 4, host: true, maxRequests: 6, maxFailed: 4 },
  { name: 'host past 12 silent ports', silent: 12, host: true },
  { name: 'host past 100 silent ports', silent: 100, host: true },
  { name: 'no host, every port closed', silent: 0, host: false, boundMs: 10000 },
];

const figures = new Map();
function record(browser, line) {
  if (!figures.has(browser)) figures.set(browser, []);
  figures.get(browser).push(line);
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  fs.writeFileSync(path.join(ARTIFACTS, `first-connect-${browser}.txt`), figures.get(browser).join('\n') + '\n');
}

browserTest('first connect: requests and time', { timeout: 240000 }, async (t, browser) => {
  const hostBin = hostBinary();
  const web = await serveWeb({ pages: { '/first.html': PAGE } });
  t.after(() => web.close());
  const report = (tt, line) => {
    const full = `${browser.name}: ${line}`;
    record(browser.name, full);
    tt.diagnostic(full);
  };
  // A fresh page per run: nothing a former run left in flight or in the console counts.
  const onFreshPage = async (fn, arg) => {
    const page = await browser.newPage();
    try {
      await page.goto(web.url('/first.html'));
      return await page.evaluate(fn, arg);
    } finally {
      await page.close();
    }
  };

  await t.test('a bare JSONP call to the known port', async (tt) => {
    const host = await startHost(hostBin);
    tt.after(() => host.stop());
    const times = [];
    for (let i = 0; i < REPEATS; i++) times.push((await onFreshPage(bareJsonp, host.port)).ms);
    report(tt, `a bare JSONP call to ${host.port}: median ${ms(median(times))} of ${REPEATS} fresh pages (${times.map(ms).join(', ')})`);
  });

  for (const c of CASES) {
    await t.test(c.name, async (tt) => {
      const held = await holdPorts(portRange(10301, c.silent));
      tt.after(() => held.close());
      let host = null;
      if (c.host) {
        host = await startHost(hostBin);
        tt.after(() => host.stop());
        assert.equal(host.port, 10301 + c.silent, 'the host takes the first port after the held ones');
      }
      if (c.closed) await held.close();
      const runs = [];
      for (let i = 0; i < (c.host ? REPEATS : 1); i++) {
        const page = await browser.newPage();
        try {
          await page.goto(web.url('/first.html'));
          if (c.reload) {
            const first = await page.evaluate(connectOnce);
            assert.equal(first.ok, true, `${first.code}: ${first.message}`);
            await page.goto(web.url('/first.html'));
            page.problems.length = 0;
          }
          runs.push({ ...(await page.evaluate(connectOnce)), failedLoads: page.problems.filter((p) => FAILED_LOAD.test(p)) });
        } finally {
          await page.close();
        }
      }
      // The figures first: a run past its bound is worth reading too.
      const times = runs.map((r) => r.ms);
      const counts = span(runs.map((r) => r.requests.length));
      const failed = span(runs.map((r) => r.failed.length));
      const lines = span(runs.map((r) => r.failedLoads.length));
      report(tt, `${c.name}: ${c.host ? 'found' : 'not-found'} in ${runs.length > 1 ? 'median ' : ''}${ms(median(times))}` +
        `${runs.length > 1 ? ` of ${runs.length} (${times.map(ms).join(', ')})` : ''}; ${counts} requests, ` +
        `${failed} failed loads, ${lines} failed-load lines in the console`);
      const what = `${browser.name}: ${c.name}:`;
      for (const r of runs) {
        if (c.host) {
          assert.equal(r.ok, true, `${what} ${r.code}: ${r.message}`);
          assert.equal(r.port, host.port);
        } else {
          assert.equal(r.ok, false, `${what} connect() should not succeed without a host`);
          assert.equal(r.code, 'not-found');
          assert.ok(r.ms < c.boundMs, `${what} not-found took ${ms(r.ms)}`);
        }
        if (c.maxRequests) {
          assert.ok(r.requests.length <= c.maxRequests, `${what} ${r.requests.length} requests: ${r.requests.join(', ')}`);
        }
        if (c.quiet) assert.deepEqual(r.failedLoads, [], `${what} failed loads in the console`);
        if (c.maxFailed !== undefined) {
          assert.ok(r.failed.length <= c.maxFailed, `${what} ${r.failed.length} failed loads: ${r.failed.join(', ')}`);
        }
      }
    });
  }
});
