// SPDX-License-Identifier: MIT
// Finding the host past ports held by programs that accept and never answer, and sending
// afterwards, in both browsers. Times are measured and reported (diagnostics, and
// discovery-<browser>.txt in KYLOCALSERVE_ARTIFACTS); what is asserted is what the client
// promises with its own default bounds: the host is found, every command is answered, and a
// search without a host ends with not-found.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { browserTest } from './browsers.mjs';
import { ARTIFACTS, answerHtml, holdPorts, hostBinary, portRange, serveWeb, startHost } from './harness.mjs';

const PAGE = '<!doctype html><meta charset="utf-8"><title>discovery</title><script src="/package/dist/kylocalserve.js"></script>';

// In the page: a fresh client without a remembered port, timed from the call to its end.
function timedConnect(opts) {
  const c = window.kylocalserve.createClient({ storage: null, ...opts });
  window.lastClient = c;
  const t0 = performance.now();
  return c.connect().then(
    (r) => ({ ok: true, ms: performance.now() - t0, port: r.port, probes: r.probes }),
    (e) => ({ ok: false, ms: performance.now() - t0, code: e.code, message: e.message }));
}

// In the page, right after timedConnect: commands one after another, then with a watch open.
async function sendsAfterDiscovery({ folder, count }) {
  const c = window.lastClient;
  const times = [];
  const failures = [];
  const one = async (label) => {
    const t0 = performance.now();
    try {
      const a = await c.send('is_installed', {}, { timeoutMs: 10000 });
      if (a.code !== 0) failures.push(`${label}: code ${a.code}`);
    } catch (e) {
      failures.push(`${label}: ${e.code} ${e.message.slice(0, 80)}`);
    }
    times.push(performance.now() - t0);
  };
  for (let i = 0; i < count; i++) await one(`send ${i + 1}`);
  const watch = c.watchFolder(folder, { loop: true });
  const watchEnd = watch.then((r) => r, (e) => ({ error: `${e.code} ${e.message.slice(0, 80)}` }));
  for (let i = 0; i < count; i++) await one(`send ${i + 1} with a watch open`);
  watch.stop();
  const ended = await watchEnd;
  if (ended.error) failures.push(`watch: ${ended.error}`);
  return { max: Math.max(...times), times, failures };
}

const figures = new Map();
function record(browser, line) {
  if (!figures.has(browser)) figures.set(browser, []);
  figures.get(browser).push(line);
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  fs.writeFileSync(path.join(ARTIFACTS, `discovery-${browser}.txt`), figures.get(browser).join('\n') + '\n');
}

const ms = (v) => `${Math.round(v)} ms`;

// Each row: the ports held silent, whether one more answers HTML, whether a host follows
// (or comes first, on 10301, with the silent ports after it).
const CASES = [
  { name: 'host on 10301 with 12 silent ports after it', silent: 12, html: false, host: true, hostFirst: true, goalMs: 1000 },
  { name: 'host past 12 silent ports and one answering HTML', silent: 12, html: true, host: true, goalMs: 1000 },
  { name: 'host past 100 silent ports', silent: 100, html: false, host: true, goalMs: 5000 },
  { name: 'no host, 12 silent ports and one answering HTML', silent: 12, html: true, host: false, goalMs: 5000 },
  { name: 'no host, 100 silent ports', silent: 100, html: false, host: false, goalMs: 5000 },
  { name: 'no host, nothing listening', silent: 0, html: false, host: false, goalMs: 5000 },
];

browserTest('discovery past silent ports', { timeout: 240000 }, async (t, browser) => {
  const hostBin = hostBinary();
  const web = await serveWeb({ pages: { '/discovery.html': PAGE } });
  t.after(() => web.close());
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'kls-discovery-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));

  for (const c of CASES) {
    await t.test(c.name, async (tt) => {
      let host = null;
      if (c.hostFirst) {
        host = await startHost(hostBin);
        tt.after(() => host.stop());
        assert.equal(host.port, 10301, 'the host takes the first port of the range');
      }
      const firstHeld = c.hostFirst ? 10302 : 10301;
      const held = await holdPorts(portRange(firstHeld, c.silent));
      tt.after(() => held.close());
      const htmlPort = firstHeld + c.silent;
      if (c.html) {
        const html = await answerHtml(htmlPort);
        tt.after(() => html.close());
      }
      if (c.host && !host) {
        host = await startHost(hostBin);
        tt.after(() => host.stop());
        assert.equal(host.port, htmlPort + (c.html ? 1 : 0), 'the host takes the first port after the held ones');
      }
      // A page of its own per case: nothing a former case left in flight can help or hinder.
      const page = await browser.newPage();
      tt.after(() => page.close());
      await page.goto(web.url('/discovery.html'));

      const r = await page.evaluate(timedConnect, {});
      const what = `${browser.name}: ${c.name}:`;
      if (c.host) {
        assert.equal(r.ok, true, `${what} ${r.code}: ${r.message}`);
        assert.equal(r.port, host.port);
        const s = await page.evaluate(sendsAfterDiscovery, { folder, count: 4 });
        const line = `${what} found in ${ms(r.ms)} (goal < ${ms(c.goalMs)}, ${r.probes} probes); ` +
          `commands after it answered in at most ${ms(s.max)}, with and without a watch open`;
        record(browser.name, line);
        tt.diagnostic(line);
        assert.deepEqual(s.failures, [], 'every command after discovery is answered');
      } else {
        assert.equal(r.ok, false, `${what} connect() should not succeed without a host`);
        assert.equal(r.code, 'not-found');
        assert.match(r.message, /^no kylocalserve host answered on 127\.0\.0\.1 ports 10301-11300 /);
        assert.match(r.message, /Likely causes: \(1\) .*host is not running/);
        const line = `${what} not-found in ${ms(r.ms)} (goal < ${ms(c.goalMs)}): ${r.message.split('. Likely')[0]}`;
        record(browser.name, line);
        tt.diagnostic(line);
        // The client bounds the search itself; this only catches a bound that is gone.
        assert.ok(r.ms < 2 * c.goalMs, `${what} took ${ms(r.ms)}`);
      }
    });
  }
});
