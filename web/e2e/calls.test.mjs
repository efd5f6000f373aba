// SPDX-License-Identifier: MIT
// Commands as real pages send them, in both browsers, against a host that takes 150 ms per command
// (--answer-delay-ms), so that any two that overlap meet a busy host: three at once from one page,
// one from each of two tabs at the same moment, and a command given up through its signal, in
// flight and while it waits for its turn; and the errors of two copies of the client on one page. Figures go to calls-<browser>.txt in KYLOCALSERVE_ARTIFACTS.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { browserTest } from './browsers.mjs';
import { ARTIFACTS, hostBinary, serveWeb, startHost } from './harness.mjs';

const PAGE = '<!doctype html><meta charset="utf-8"><title>calls</title><script src="/package/dist/kylocalserve.js"></script>';
const DELAY_MS = 150;

// In the page: a client that lists every try it sends.
function makeClient() {
  window.tries = [];
  window.client = window.kylocalserve.createClient({
    onSend: ({ command }) => window.tries.push({ name: command.function, taskId: command.task_id }),
  });
  return window.client.connect().then((c) => c.port);
}

// In the page: the commands at once, as an app's start-up sends them.
async function atOnce(names) {
  const t0 = performance.now();
  const answers = await Promise.all(names.map((n) => window.client.send(n).then(
    (a) => ({ code: a.code, taskId: a.task_id }), (e) => ({ error: `${e.code}: ${e.message}` }))));
  return { answers, ms: performance.now() - t0, tries: window.tries.slice() };
}

// In the page: one command, its outcome kept in window.pending (a driver may serve one evaluate
// at a time, so the test starts it here and collects it later).
function startSend(name) {
  const t0 = performance.now();
  window.pending = window.client.send(name).then((a) => ({ code: a.code, ms: performance.now() - t0, tries: window.tries.slice() }),
    (e) => ({ error: `${e.code}: ${e.message}`, tries: window.tries.slice() }));
  return true;
}
const pending = () => window.pending;

// In the page: a command in flight and one waiting behind it, both given up, and one after them.
async function giveUp() {
  window.tries.length = 0;
  const inFlight = new AbortController();
  const queued = new AbortController();
  const settled = (p) => p.then((a) => ({ code: a.code }),
    (e) => ({ name: e.name, dom: e instanceof DOMException, same: e === window.why }));
  const a = settled(window.client.send('get_umid', {}, { signal: inFlight.signal }));
  const b = settled(window.client.send('get_cur_user', {}, { signal: queued.signal }));
  await new Promise((r) => setTimeout(r, 10));
  window.why = new Error('the user pressed Cancel');
  const t0 = performance.now();
  queued.abort(window.why);
  inFlight.abort();
  const [first, second] = await Promise.all([a, b]);
  const abortMs = performance.now() - t0;
  const after = await window.client.send('get_cur_root_path').then((x) => x.code, (e) => e.code);
  return { first, second, abortMs, after, tries: window.tries.map((x) => x.name) };
}

// In the page, which has the classic script: the module too, as a site's bundle beside a widget's
// script; an error of each copy, tested against the other's class.
async function twoCopies() {
  const mod = await import('/package/dist/kylocalserve.mjs');
  const classic = window.kylocalserve;
  const fromModule = await mod.createClient({ firstPort: 11300, lastPort: 11300 }).connect().catch((e) => e);
  const fromClassic = await classic.createClient({ firstPort: 11300, lastPort: 11300 }).connect().catch((e) => e);
  return {
    twoClasses: mod.KylocalserveError !== classic.KylocalserveError,
    codes: [fromModule.code, fromClassic.code],
    moduleIsClassics: fromModule instanceof classic.KylocalserveError,
    classicIsModules: fromClassic instanceof mod.KylocalserveError,
    plainIsNot: new Error('x') instanceof mod.KylocalserveError || new Error('x') instanceof classic.KylocalserveError,
  };
}

const figures = new Map();
function record(browser, line) {
  if (!figures.has(browser)) figures.set(browser, []);
  figures.get(browser).push(line);
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  fs.writeFileSync(path.join(ARTIFACTS, `calls-${browser}.txt`), figures.get(browser).join('\n') + '\n');
}
const ms = (v) => `${Math.round(v)} ms`;
const rising = (ids) => ids.every((id, i) => i === 0 || id > ids[i - 1]);

browserTest('commands as pages send them: at once, from two tabs, given up', { timeout: 120000 }, async (t, browser) => {
  const host = await startHost(hostBinary(), ['--answer-delay-ms', String(DELAY_MS)]);
  t.after(() => host.stop());
  const web = await serveWeb({ pages: { '/calls.html': PAGE } });
  t.after(() => web.close());
  const report = (tt, line) => {
    record(browser.name, `${browser.name}: ${line}`);
    tt.diagnostic(`${browser.name}: ${line}`);
  };
  const newPage = async (tt) => {
    const page = await browser.newPage();
    tt.after(() => page.close());
    await page.goto(web.url('/calls.html'));
    assert.equal(await page.evaluate(makeClient), host.port);
    return page;
  };

  await t.test('three commands at once from one page are all answered, in order, each sent once', async (tt) => {
    const page = await newPage(tt);
    const names = ['get_umid', 'get_cur_user', 'get_umid'];
    const r = await page.evaluate(atOnce, names);
    assert.deepEqual(r.answers.map((a) => a.code ?? a.error), [0, 0, 0]);
    assert.deepEqual(r.tries.map((x) => x.name), names, 'sent in the order called, none retried');
    assert.deepEqual(r.answers.map((a) => a.taskId), r.tries.map((x) => x.taskId));
    report(tt, `three at once: all answered in ${ms(r.ms)} (${r.tries.length} sent)`);
  });

  await t.test('one command from each of two tabs at the same moment: both answered', async (tt) => {
    const tabs = [await newPage(tt), await newPage(tt)];
    // The second tab's command leaves a driver's round trip after the first's, well within the
    // host's DELAY_MS for the first: it meets the host busy.
    for (const [tab, name] of [[tabs[0], 'get_umid'], [tabs[1], 'get_cur_user']]) await tab.evaluate(startSend, name);
    const r = [await tabs[0].evaluate(pending), await tabs[1].evaluate(pending)];
    assert.deepEqual(r.map((x) => x.code ?? x.error), [0, 0]);
    assert.ok(r[1].tries.length > 1, 'the second tab met the host busy with the first\'s command, and tried again');
    const ids = r[1].tries.map((y) => y.taskId);
    assert.ok(rising(ids) && new Set(ids).size === ids.length, `a fresh, rising task id per try: ${ids.join(' ')}`);
    report(tt, `two tabs at once: both answered, in ${r.map((x) => ms(x.ms)).join(' and ')}, ` +
      `${r.map((x) => x.tries.length).join(' and ')} tries`);
  });

  await t.test('a command given up rejects at once; one still queued is never sent', async (tt) => {
    const page = await newPage(tt);
    const r = await page.evaluate(giveUp);
    assert.deepEqual([r.first.name, r.first.dom], ['AbortError', true], 'the signal\'s own reason');
    assert.equal(r.second.same, true, 'the reason the page gave');
    assert.ok(r.abortMs < 20, `rejected in ${ms(r.abortMs)}`);
    assert.equal(r.after, 0, 'the next command is answered');
    assert.deepEqual(r.tries.filter((n) => n === 'get_cur_user'), [], 'the queued command was never sent');
    report(tt, `given up: rejected ${r.abortMs.toFixed(1)} ms after the abort; sent: ${r.tries.join(', ')}`);
  });

  await t.test('the module and the classic script on one page: their errors are one class', async (tt) => {
    const page = await newPage(tt);
    assert.deepEqual(await page.evaluate(twoCopies), { twoClasses: true, codes: ['not-found', 'not-found'],
      moduleIsClassics: true, classicIsModules: true, plainIsNot: false });
  });
});
