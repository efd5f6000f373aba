// SPDX-License-Identifier: MIT
// The demo page in Debian's chromium and firefox-esr against a real host binary
// (KYLOCALSERVE_HOST), both started through serve-demo.sh as a person would.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { browserTest } from './browsers.mjs';
import { ARTIFACTS, WEB_DIR, holdPorts, hostBinary, startDemo } from './harness.mjs';

const HELD = [10301, 10302, 10303, 10304, 10305];
const NAME = 'José Zoë 张伟 李娜';
// Failed loads of closed ports are expected; browsers log them as errors.
const EXPECTED = /ERR_CONNECTION_REFUSED|Loading failed for the <script>|NetworkError/;

// The host reports a change only once its watch is armed, and the page cannot tell when
// that happened; so keep creating files until the page shows a change (bounded).
async function touchUntil(dir, done, { every = 250, limit = 120 } = {}) {
  for (let i = 0; i < limit; i++) {
    fs.writeFileSync(path.join(dir, `new-${Date.now()}-${i}.txt`), 'x');
    if (await done()) return i + 1;
    await new Promise((r) => setTimeout(r, every));
  }
  throw new Error(`no change reported after creating ${limit} files in ${dir}`);
}

browserTest('demo page against the host', async (t, browser) => {
  const hostBin = hostBinary();
  const held = await holdPorts(HELD);
  t.after(() => held.close());
  const demo = await startDemo(path.join(WEB_DIR, 'serve-demo.sh'), hostBin, ['--answer-delay-ms', '1500']);
  t.after(() => demo.stop());
  assert.equal(demo.hostPort, 10306,
    `the host should take the first free port after the held ${HELD[0]}-${HELD.at(-1)}; is 10306 in use by another process?`);

  const watched = fs.mkdtempSync(path.join(os.tmpdir(), 'kls-watch é 张-'));
  t.after(() => fs.rmSync(watched, { recursive: true, force: true }));

  const page = await browser.newPage();
  t.after(() => {
    const unexpected = page.problems.filter((p) => !EXPECTED.test(p));
    if (unexpected.length) t.diagnostic(unexpected.join('\n'));
  });
  await page.goto(demo.url);
  const ks = (fn, arg) => page.evaluate(fn, arg);

  await t.test('the page finds the host past ports that are held and silent', async () => {
    await page.waitForText('#port', String(demo.hostPort), { timeout: 30000 });
    assert.equal(await page.text('#installed'), 'yes');
    assert.equal(await page.text('#version'), '0.9.8');
    // The page's opening look-ups finish before the test sends anything.
    await page.waitForText('#cur-root', /^[^–]/, { timeout: 30000 });
    const again = await ks(() => window.kylocalserveDemo.client.connect());
    assert.equal(again.port, demo.hostPort, 'a second connect searches again, and finds the same host');
  });

  await t.test('is_installed answers with the library version and the task id', async () => {
    const a = await ks(() => window.kylocalserveDemo.client.send('is_installed', {}, { taskId: 'probe-7' }));
    assert.deepEqual(a, { client_version: '0.9.8', code: 0, error: 'connect is ok.', task_id: 'probe-7' });
  });

  await t.test('a name with é and Chinese letters survives sign-in and read-back', async () => {
    await page.fill('#account-name', NAME);
    await page.fill('#token', 'tok-1');
    await page.click('#sign-in');
    await page.waitForText('#current-user', NAME);
    const a = await ks(() => window.kylocalserveDemo.client.send('get_cur_user'));
    assert.equal(a.account_name, NAME);
    assert.equal(a.code, 0);

    await page.click('#sign-out');
    await page.waitForText('#current-user', '(nobody)');
    await page.click('#sign-in');
    await page.waitForText('#current-user', NAME);
  });

  await t.test('a failed sign-in says its code once, then the host\'s words', async () => {
    await page.fill('#account-name', '');
    await page.click('#sign-in');
    const shown = await page.waitForText('#account-note', 'code -3');
    assert.equal(shown, 'code -3: account_name is required');
    await page.fill('#account-name', NAME);
    await page.click('#sign-in');
    await page.waitFor(() => document.querySelector('#account-note').textContent === '', null, { what: 'the note cleared' });
  });

  await t.test('the exchange log shows each exchange where it was sent; a command waits for its turn', async () => {
    // The host holds get_cur_user for 1.5 s; is_installed, called after it, leaves once it is answered.
    const { during, after } = await ks(async () => {
      const c = window.kylocalserveDemo.client;
      const seen = () => [...document.querySelectorAll('#log li')].map((li) => li.textContent)
        .map((tx) => (tx.includes('"task_id":"sent-first"') ? 'first' : tx.includes('"task_id":"sent-second"') ? 'second' : null))
        .filter(Boolean);
      const slow = c.send('get_cur_user', {}, { taskId: 'sent-first' });
      await new Promise((r) => setTimeout(r, 200));
      const next = c.send('is_installed', {}, { taskId: 'sent-second' });
      await new Promise((r) => setTimeout(r, 200));
      const mid = seen();
      await Promise.all([slow, next]);
      return { during: mid, after: seen() };
    });
    assert.deepEqual(during, ['first'], 'the second is not sent while the first is held');
    // Newest on top.
    assert.deepEqual(after, ['second', 'first']);
  });

  await t.test('another page\'s command while the host holds one: busy without retries, answered with them', async () => {
    // A second client, as another tab's page: its command comes while the host holds the demo's
    // for 1.5 s.
    const outcome = await ks(async () => {
      const c = window.kylocalserveDemo.client;
      const other = window.kylocalserveDemo.createClient();
      await other.connect();
      const settle = (p) => p.then((answer) => ({ answer }), (e) => ({ code: e.code, answer: e.answer }));
      const held = async (send) => {
        const first = settle(c.send('get_cur_user'));
        await new Promise((r) => setTimeout(r, 300));
        const second = settle(send());
        return [await first, await second];
      };
      return {
        once: await held(() => other.send('get_umid', {}, { retryBusy: false })),
        retried: await held(() => other.send('get_umid')),
      };
    });
    const [served, busy] = outcome.once;
    assert.equal(served.answer.code, 0, JSON.stringify(outcome.once));
    assert.equal(busy.code, 'busy', JSON.stringify(outcome.once));
    assert.equal(busy.answer.code, -1);
    assert.equal(busy.answer.error, 'busy, please wait for a moment.');
    assert.equal(busy.answer.account_name, NAME);
    for (const key of ['cur_root_path', 'recently_task', 'task_id']) assert.ok(key in busy.answer, key);
    assert.deepEqual(outcome.retried.map((o) => o.answer.code), [0, 0], JSON.stringify(outcome.retried));
  });

  await t.test('the root folder is set and shown', async () => {
    await page.fill('#root-path', watched);
    await page.click('#set-root');
    await page.waitForText('#cur-root', watched);
  });

  await t.test('Watch with an empty folder field sends nothing and says why', async () => {
    await page.fill('#watch-path', '   ');
    const before = await page.count('#log li', 'path_change_monitor');
    await page.click('#watch-start');
    assert.match(await page.text('#watch-note'), /^Type the folder to watch first/);
    assert.equal(await page.text('#watch-state'), 'idle');
    assert.equal(await page.count('#log li', 'path_change_monitor'), before, 'no watch was sent');
  });

  await t.test('a folder watch reports a new file as code 0', async () => {
    await page.fill('#watch-path', watched);
    await page.click('#watch-start');
    await touchUntil(watched, async () => (await page.count('#changes li', 'path content changed (code 0)')) > 0);
    assert.equal(await page.text('#watch-state'), 'watching', 'the loop arms the watch again after a change');
    const logged = await ks(() => [...document.querySelectorAll('#log li')].filter((li) =>
      li.textContent.includes('"function":"path_change_monitor"') && li.textContent.includes('"code":0')).length);
    assert.ok(logged >= 1, 'the exchange log shows the watch answer');
  });

  await t.test('the plain-script build works in a page of its own', async () => {
    const other = await browser.newPage();
    await other.goto(new URL('/no-such-page', demo.url).href);
    await other.addScript(new URL('/package/dist/kylocalserve.js', demo.url).href);
    const a = await other.evaluate(() => window.kylocalserve.send('is_installed'));
    assert.equal(a.client_version, '0.9.8');
    const leftovers = await other.evaluate(() => ({
      globals: Object.keys(window).filter((k) => k.startsWith('__kylocalserve_') && !window[k].late),
      scripts: [...document.scripts].filter((s) => s.src.includes('params=')).length,
    }));
    assert.deepEqual(leftovers, { globals: [], scripts: 0 });
    await other.close();
  });

  await t.test('screenshot of the demo page', async () => {
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    const file = path.join(ARTIFACTS, `kylocalserve-demo-${browser.name}.png`);
    await page.screenshot(file);
    t.diagnostic(`screenshot: ${file}`);
    await page.click('#watch-stop');
    await page.waitForText('#watch-state', 'idle', { timeout: 5000 });
    // Stopping is no failure: the open watch's entry says it was stopped, nothing turns red.
    assert.equal(await page.text('#watch-note'), `Stopped watching ${watched}.`);
    await page.waitFor(() => document.querySelector('#log li.stopped') !== null, null, { what: 'a stopped entry in the log' });
    const stoppedEntry = await page.text('#log li.stopped pre.in');
    assert.equal(stoppedEntry, 'stopped by the page; no answer awaited');
    assert.equal(await page.count('#log li.err'), 0, 'no exchange shows as an error');
    // The stopped watch is still open at the host (maybe not yet armed); a change ends it,
    // and its stand-in goes. No probe leaves one: they are fetches, aborted when the search ends.
    const left = () => Object.keys(window).filter((k) => k.startsWith('__kylocalserve_'))
      .map((k) => (window[k].late ? 'late' : 'live'));
    await touchUntil(watched, async () => (await ks(left)).length === 0, { limit: 40 }).catch(() => {});
    const globals = await ks(left);
    assert.ok(globals.every((g) => g === 'late'), `live callbacks left: ${globals}`);
    assert.ok(globals.length <= HELD.length, `${globals.length} stand-ins for ${HELD.length} silent ports`);
  });
});

browserTest('demo page opened from disk says how to serve it', async (t, browser) => {
  const page = await browser.newPage();
  await page.goto(`file://${path.join(WEB_DIR, 'demo.html')}`);
  const banner = await page.waitFor(() => {
    const b = document.getElementById('file-warning');
    return b && !b.hidden && b.textContent.replace(/\s+/g, ' ').trim();
  }, null, { what: 'the file:// banner' });
  assert.match(banner, /bash scripts\/run\.sh/);
  assert.match(banner, /http:\/\/127\.0\.0\.1:8301\/demo\.html/);
  const file = path.join(ARTIFACTS, `kylocalserve-demo-file-${browser.name}.png`);
  await page.screenshot(file);
  t.diagnostic(`screenshot: ${file}`);
});
