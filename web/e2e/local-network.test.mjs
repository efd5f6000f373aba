// SPDX-License-Identifier: MIT
// The vendor's public page under the browsers' local-network permission, in Debian's chromium and
// firefox-esr: pages of named sites on one loopback port that the browser takes for public web
// sites (https ones, but for plain.test), the permission set as the user's answer would (CDP,
// WebDriver BiDi). What connect() answers in each state; how long a denial takes is reported.
import assert from 'node:assert/strict';
import { browserTest } from './browsers.mjs';
import { hostBinary, serveWeb, startHost } from './harness.mjs';

const PAGE = '<!doctype html><meta charset="utf-8"><title>vendor</title><script src="/package/dist/kylocalserve.js"></script>\n';
const GRANT_AFTER_MS = 6000;
// Each case on a site of its own: the browser keeps the permission per site.
// `permission`: set before the page loads; `later`: given GRANT_AFTER_MS after connect() started.
// `want` per browser where they differ. `loopback`: the page is on 127.0.0.1 itself, on a port of
// its own that is not taken for public.
const CASES = [
  { site: 'granted.test', permission: 'granted', want: 'found' },
  { site: 'denied.test', permission: 'denied', want: 'local-network-denied', reason: 'blocked', measure: true },
  // Headless chromium answers the prompt itself, at the first request, with a denial; firefox asks
  // and holds the requests until the answer.
  { site: 'asked.test', later: 'granted', want: { chromium: 'local-network-denied', firefox: 'found' }, prompts: { firefox: 1 } },
  { site: 'plain.test', only: 'chromium', want: 'local-network-denied', reason: 'insecure-page' },
  { site: '127.0.0.1', loopback: true, want: 'found' },
];
const NAMES = CASES.filter((c) => !c.loopback).map((c) => c.site);
// The refused probes and loads, and the favicon the page does not have.
const EXPECTED = /ERR_|Failed to fetch|NetworkError|Loading failed|local network|not a secure context|Permission|404/i;

// In the page: connect() with the prompt callback counted; resolves with what it answered, and when.
const connectInPage = () => {
  const started = performance.now();
  window.prompts = 0;
  window.queried = 0;
  const query = navigator.permissions.query.bind(navigator.permissions);
  navigator.permissions.query = (d) => { window.queried++; return query(d); };
  window.outcome = window.kylocalserve.createClient({ storage: null, onLocalNetworkPrompt: () => window.prompts++ })
    .connect()
    .then((r) => ({ code: 'found', port: r.port }), (e) => ({ code: e.code, reason: e.reason, message: e.message }))
    .then((o) => Object.assign(o, { ms: Math.round(performance.now() - started), prompts: window.prompts, queried: window.queried }));
  window.outcome.then((o) => { window.settled = o; });
};

let site = null;
browserTest('connect() under the local-network permission', {
  timeout: 300000,
  launch: async (t) => {
    site = await serveWeb({ pages: { '/vendor.html': PAGE } });
    t.after(() => site.close());
    const port = Number(new URL(site.origin).port);
    return { publicSite: { port, names: NAMES, secure: NAMES.filter((n) => n !== 'plain.test') } };
  },
}, async (t, browser) => {
  const host = await startHost(hostBinary());
  t.after(() => host.stop());
  const local = await serveWeb({ pages: { '/vendor.html': PAGE } });
  t.after(() => local.close());
  const port = new URL(site.origin).port;
  for (const c of CASES) {
    if (c.only && c.only !== browser.name) continue;
    const want = typeof c.want === 'string' ? c.want : c.want[browser.name];
    await t.test(`${c.site}${c.permission ? ` (${c.permission})` : ''}${c.later ? ` (${c.later} after ${GRANT_AFTER_MS} ms)` : ''}: ${want}`, async () => {
      const origin = c.loopback ? local.origin : `http://${c.site}:${port}`;
      const page = await browser.newPage();
      try {
        if (c.permission && !c.loopback) await browser.setLocalNetwork(page, origin, c.permission);
        await page.goto(`${origin}/vendor.html`);
        await page.evaluate(connectInPage);
        if (c.later) {
          await new Promise((r) => setTimeout(r, GRANT_AFTER_MS));
          await browser.setLocalNetwork(page, origin, c.later);
        }
        const o = await page.waitFor(() => window.settled, null, { timeout: 60000, what: 'the end of connect()' });
        if (want === 'found') assert.equal(o.port, host.port, o.message);
        assert.equal(o.code, want, o.message);
        if (c.reason) assert.equal(o.reason, c.reason, o.message);
        if (c.prompts?.[browser.name] !== undefined) assert.equal(o.prompts, c.prompts[browser.name]);
        if (c.loopback) assert.equal(o.queried, 0, 'a page on this machine asks for no permission');
        if (c.measure) t.diagnostic(`${browser.name} ${browser.version}: denied answered in ${o.ms} ms`);
        if (c.later && want === 'found') t.diagnostic(`${browser.name}: found ${o.ms} ms after connect() started (granted at ${GRANT_AFTER_MS})`);
        const unexpected = page.problems.filter((p) => !EXPECTED.test(p));
        if (unexpected.length) t.diagnostic(unexpected.join('\n'));
      } finally {
        await page.close();
      }
    });
  }
});
