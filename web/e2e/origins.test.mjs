// SPDX-License-Identifier: MIT
// A host started with --allow-origin, in Debian's chromium and firefox-esr: the page of the
// allowed origin (one loopback port) works; a page of another origin (another port) is refused
// for JSONP, for a script load without a referrer, and its no-cors POST and beacon never reach
// the host, as the host's log and its state show.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { browserTest } from './browsers.mjs';
import { hostBinary, serveWeb, startHost } from './harness.mjs';

const BLANK = '<!doctype html><meta charset="utf-8"><title>page</title><script src="/package/dist/kylocalserve.js"></script>\n';
const STRICT = '<!doctype html><meta charset="utf-8"><meta name="referrer" content="no-referrer"><title>strict page</title>' +
  '<script src="/package/dist/kylocalserve.js"></script>\n';
const REFUSAL = 'no support page origin';
// Refused probes and loads that fail on purpose are logged by the browsers as errors.
const EXPECTED = /ERR_CONNECTION_REFUSED|Loading failed for the <script>|NetworkError|refused-origin/;

// Waits, bounded, until check() holds; for what the host writes to its log.
async function until(check, what, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`${what} did not happen within ${timeoutMs} ms`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// In the page: one command for the host, base64 JSON as the client sends it.
function commandFor(account) {
  const json = JSON.stringify({ function: 'log_in', task_id: String(Date.now()), data: { account_name: account, token: 't' } });
  return Buffer.from(json, 'utf8').toString('base64');
}

// In the page: a <script referrerpolicy="no-referrer"> load of the command; resolves with the
// decoded answer text.
const noReferrerScript = ([port, params]) => new Promise((resolve) => {
  const name = `cb_${Math.random().toString(36).slice(2)}`;
  window[name] = (b64) => resolve(atob(b64));
  const s = document.createElement('script');
  s.setAttribute('referrerpolicy', 'no-referrer');
  s.src = `http://127.0.0.1:${port}/?params=${encodeURIComponent(params)}&callback=${name}`;
  s.onerror = () => resolve('(load failed)');
  document.head.append(s);
});

browserTest('page origins the host allows', async (t, browser) => {
  const allowed = await serveWeb({ pages: { '/blank.html': BLANK, '/strict.html': STRICT } });
  t.after(() => allowed.close());
  const foreign = await serveWeb({ pages: { '/blank.html': BLANK } });
  t.after(() => foreign.close());
  const logDir = fs.mkdtempSync(path.join(os.tmpdir(), 'kls-origins-'));
  t.after(() => fs.rmSync(logDir, { recursive: true, force: true }));
  const logFile = path.join(logDir, 'host.log');
  const host = await startHost(hostBinary(), ['--allow-origin', allowed.origin, '--log-file', logFile]);
  t.after(() => host.stop());
  const url = `http://127.0.0.1:${host.port}/`;

  // The host flushes its log at every priority-300 line, so refusals can be counted as they come.
  const log = () => (fs.existsSync(logFile) ? fs.readFileSync(logFile, 'utf8') : '');
  const refusalLine = `[LocalServer 300] no support req from origin:${foreign.origin}`;
  const count = (line) => log().split('\n').filter((l) => l.trimEnd() === line).length;
  const refusals = () => count(refusalLine);
  const withheld = () => count('[LocalServer 300] no support req from origin:(none)');

  const page = await browser.newPage();
  const other = await browser.newPage();
  t.after(() => {
    const unexpected = [...page.problems, ...other.problems].filter((p) => !EXPECTED.test(p));
    if (unexpected.length) t.diagnostic(unexpected.join('\n'));
  });
  await page.goto(allowed.url('/blank.html'));
  await other.goto(foreign.url('/blank.html'));

  await t.test('the page of the allowed origin finds the host and signs in', async () => {
    const r = await page.evaluate(() => window.kylocalserve.connect());
    assert.equal(r.port, host.port);
    const a = await page.evaluate(() => window.kylocalserve.send('log_in', { account_name: 'allowed user', token: 't' }));
    assert.equal(a.code, 0);
    const me = await page.evaluate(() => window.kylocalserve.send('get_cur_user'));
    assert.equal(me.account_name, 'allowed user');
  });

  await t.test('an allowed page with a no-referrer policy still works through the client', async () => {
    const strict = await browser.newPage();
    try {
      await strict.goto(allowed.url('/strict.html'));
      const me = await strict.evaluate(() => window.kylocalserve.send('get_cur_user'));
      assert.equal(me.account_name, 'allowed user');
    } finally {
      await strict.close();
    }
  });

  await t.test('a page of another origin is refused for JSONP, with refused-origin', async () => {
    const before = refusals();
    const e = await other.evaluate(() => window.kylocalserve.send('log_in', { account_name: 'intruder jsonp', token: 't' })
      .then(() => null, (err) => ({ code: err.code, port: err.port, message: err.message })));
    assert.ok(e, 'the command must not succeed');
    assert.equal(e.code, 'refused-origin', e.message);
    assert.equal(e.port, host.port);
    assert.match(e.message, /origin is not allowed by the host/);
    assert.ok(refusals() > before, 'the host logged the refused origin');
  });

  await t.test('a <script referrerpolicy="no-referrer"> is refused, from either page', async () => {
    for (const [who, p] of [['another origin', other], ['the allowed origin', page]]) {
      const [before, withheldBefore] = [refusals(), withheld()];
      const text = await p.evaluate(noReferrerScript, [host.port, commandFor(`intruder no-referrer ${who}`)]);
      assert.equal(text, REFUSAL, who);
      // The browser withholds the page, so the host can name none.
      await until(() => withheld() === withheldBefore + 1, `the refusal of ${who}'s load without a referrer`);
      assert.equal(refusals(), before, 'a withheld page is not logged under an origin');
    }
  });

  await t.test('a no-cors fetch POST of another origin never reaches the host', async () => {
    const before = refusals();
    const type = await other.evaluate(([u, body]) => fetch(u, { method: 'POST', mode: 'no-cors', body }).then((r) => r.type),
      [url, commandFor('intruder fetch')]);
    assert.equal(type, 'opaque');
    await until(() => refusals() === before + 1, 'the refusal of the POST');
  });

  await t.test('a beacon of another origin never reaches the host', async () => {
    const before = refusals();
    assert.equal(await other.evaluate(([u, body]) => navigator.sendBeacon(u, body), [url, commandFor('intruder beacon')]), true);
    await until(() => refusals() === before + 1, 'the refusal of the beacon');
  });

  await t.test('the demo on another origin shows that the host does not serve it', async () => {
    await other.goto(foreign.url('/demo.html'));
    await other.waitForText('#status', 'origin not allowed', { timeout: 20000 });
    assert.equal(await other.text('#port'), String(host.port));
    assert.match(await other.text('#client-note'), /^refused-origin: /);
  });

  await t.test('the host\'s state and log show that no refused command reached it', async () => {
    const me = await page.evaluate(() => window.kylocalserve.send('get_cur_user'));
    assert.equal(me.account_name, 'allowed user');
    await host.stop();
    const all = log();
    assert.match(all, /signed in: allowed user/);
    assert.doesNotMatch(all, /intruder/);
    // Every host command was an allowed page's: the sign-in and three look-ups.
    assert.equal(all.split('\n').filter((l) => l.includes('emit MainTaskRequseSignal')).length, 4, all);
  });
});
