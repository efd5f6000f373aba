// SPDX-License-Identifier: MIT
'use strict';
// Commands as pages call them: several at once from one client, one each from two tabs, the
// host busy with another page's command, and the page giving a command up through its signal.
const test = require('node:test');
const assert = require('node:assert/strict');
const k = require('../package/dist/kylocalserve.js');
const { fakeLoad, fakeReach, installed, oneAtATime } = require('../testing/fake-host.js');

const env = () => ({ protocol: 'http:', hostname: '127.0.0.1' });

// A client of the host on 10301 (`behave`), and the commands it sent there.
function client(behave, opts = {}) {
  const log = [];
  const c = k.createClient({ load: fakeLoad(behave, log), env, firstPort: 10301, lastPort: 10310, ...opts });
  const sent = () => log.filter((l) => l.command.function !== 'is_installed');
  return { c, log, sent };
}

const rising = (ids) => ids.every((id, i) => i === 0 || id > ids[i - 1]);

test('commands called at once are all answered, sent one at a time in the order called', async () => {
  const host = oneAtATime(15);
  const { c, sent } = client(host.behave);
  const names = ['get_umid', 'get_cur_user', 'get_umid', 'get_cur_root_path'];
  const answers = await Promise.all(names.map((n) => c.send(n)));
  assert.deepEqual(answers.map((a) => a.code), [0, 0, 0, 0]);
  assert.deepEqual(host.served.map((x) => x.function), names, 'served in the order called');
  assert.equal(sent().length, names.length, 'each sent once: none met a busy host');
  assert.deepEqual(host.busyAnswers, []);
  assert.ok(rising(sent().map((l) => l.command.task_id)));
});

test('one command each from two tabs at the same moment: both answered, the later retried with a fresh id', async () => {
  const host = oneAtATime(30);
  const tabs = [client(host.behave), client(host.behave)];
  await Promise.all(tabs.map((t) => t.c.connect()));
  const answers = await Promise.all(tabs.map((t) => t.c.send('get_cur_user')));
  assert.deepEqual(answers.map((a) => a.code), [0, 0]);
  assert.equal(host.served.length, 2);
  const retried = tabs.find((t) => t.sent().length > 1);
  assert.ok(retried, 'one tab met the other\'s command and tried again');
  const ids = retried.sent().map((l) => l.command.task_id);
  assert.equal(new Set(ids).size, ids.length, 'a fresh task id per try');
  assert.ok(rising(ids), ids.join(' < '));
  assert.equal(answers[tabs.indexOf(retried)].task_id, ids.at(-1), 'the answer is the last try\'s');
});

test('busy is not retried with retryBusy: false, and is told at the call\'s time-out otherwise', async () => {
  const busy = (p, cmd) => (cmd.function === 'is_installed' ? installed(cmd.task_id)
    : { code: -1, error: 'busy, please wait for a moment.', recently_task: 'log_in', task_id: cmd.task_id });
  for (const [label, opts, clientOpts] of [
    ['the call', { retryBusy: false }, {}],
    ['the client', {}, { retryBusy: false }],
  ]) {
    const { c, sent } = client(busy, clientOpts);
    await assert.rejects(c.send('get_umid', {}, opts), (e) => {
      assert.equal(e.code, 'busy', label);
      assert.equal(e.answer.recently_task, 'log_in');
      return true;
    });
    assert.equal(sent().length, 1, `${label}: sent once`);
  }
  const { c, sent } = client(busy);
  const t0 = performance.now();
  await assert.rejects(c.send('get_umid', {}, { timeoutMs: 300 }), (e) => e.code === 'busy' && e.answer.code === -1);
  const took = performance.now() - t0;
  assert.ok(took >= 295 && took < 600, `${Math.round(took)} ms`);
  const tries = sent().length;
  assert.ok(tries >= 3 && tries <= 15, `${tries} tries in 300 ms: soon at first, then less often`);
});

test('a call\'s timeoutMs counts from the call: one that ran out while it waited its turn is never sent', async () => {
  const slow = (p, cmd) => (cmd.function === 'is_installed' ? installed(cmd.task_id)
    : new Promise((r) => setTimeout(() => r({ code: 0, task_id: cmd.task_id }), cmd.function === 'slow' ? 120 : 1)));
  const { c, sent } = client(slow);
  await c.connect();
  const first = c.send('slow');
  const t0 = performance.now();
  await assert.rejects(c.send('quick', {}, { timeoutMs: 40 }), (e) => e.code === 'timeout');
  assert.ok(performance.now() - t0 < 100, 'rejected at its own bound, not after the first command');
  assert.equal((await first).code, 0);
  await new Promise((r) => setTimeout(r, 20));
  assert.deepEqual(sent().map((l) => l.command.function), ['slow']);
});

test('an aborted command rejects at once with the signal\'s reason; a queued one is never sent', async () => {
  const hang = (p, cmd) => (cmd.function === 'is_installed' ? installed(cmd.task_id) : cmd.function === 'hang' ? 'hang' : { code: 0 });
  const { c, sent } = client(hang);
  await c.connect();
  const inFlight = new AbortController();
  const queued = new AbortController();
  const a = c.send('hang', {}, { signal: inFlight.signal });
  const b = c.send('queued', {}, { signal: queued.signal });
  const after = c.send('after');
  await new Promise((r) => setTimeout(r, 10));
  const why = new Error('the user pressed Cancel');
  queued.abort(why);
  await assert.rejects(b, (e) => e === why);
  const t0 = performance.now();
  inFlight.abort();
  await assert.rejects(a, (e) => e.name === 'AbortError');
  assert.ok(performance.now() - t0 < 5, 'at once');
  assert.equal((await after).code, 0, 'the queue goes on');
  assert.deepEqual(sent().map((l) => l.command.function), ['hang', 'after']);
  const done = new AbortController();
  done.abort('gone');
  await assert.rejects(c.send('never', {}, { signal: done.signal }), (e) => e === 'gone');
  assert.equal(sent().length, 2, 'an aborted signal sends nothing');
});

test('aborting a search ends its probes; one caller\'s abort leaves another\'s search running', async () => {
  const log = [];
  const reach = fakeReach(() => 'hang', log);
  const c = k.createClient({ load: fakeLoad(() => 'hang', log), reach, env, firstPort: 10301, lastPort: 10400 });
  const ac = new AbortController();
  const p = c.connect({ signal: ac.signal });
  await new Promise((r) => setTimeout(r, 80));
  assert.ok(reach.state.open > 0);
  ac.abort();
  await assert.rejects(p, (e) => e.name === 'AbortError');
  assert.equal(reach.state.open, 0, 'every probe ended');
  const probed = log.length;
  await new Promise((r) => setTimeout(r, 150));
  assert.equal(log.length, probed, 'no probe after the abort');

  const host = client((port, cmd) => (port === 10303 ? installed(cmd.task_id) : 'refused'));
  const gives = new AbortController();
  const given = host.c.connect({ signal: gives.signal });
  const stays = host.c.connect();
  gives.abort();
  await assert.rejects(given, (e) => e.name === 'AbortError');
  assert.equal((await stays).port, 10303);
});

test('a watch keeps its own road; aborted, it rejects with the reason and ends its long poll', async () => {
  const log = [];
  const behave = (p, cmd) => (cmd.function === 'is_installed' ? installed(cmd.task_id)
    : cmd.function === 'path_change_monitor' ? 'hang' : { code: 0 });
  const c = k.createClient({ load: fakeLoad(behave, log), env, firstPort: 10301, lastPort: 10301 });
  const ac = new AbortController();
  const w = c.watchFolder('/tmp', { loop: true, signal: ac.signal });
  assert.equal((await c.send('get_umid')).code, 0, 'a command while the watch is open');
  ac.abort('left the view');
  await assert.rejects(w, (e) => e === 'left the view');
  const rounds = log.filter((l) => l.command.function === 'path_change_monitor').length;
  await new Promise((r) => setTimeout(r, 20));
  assert.equal(log.filter((l) => l.command.function === 'path_change_monitor').length, rounds, 'no new round');
  assert.equal(rounds, 1);
  const gone = new AbortController();
  gone.abort();
  await assert.rejects(c.watchFolder('/tmp', { signal: gone.signal }), (e) => e.name === 'AbortError');
});

test('a command after one given up during the search starts a search of its own', async () => {
  let hostUp = false;
  const log = [];
  const c = k.createClient({ load: fakeLoad((p, cmd) => (!hostUp || p !== 10302 ? 'hang'
    : cmd.function === 'is_installed' ? installed(cmd.task_id) : { code: 0 }), log), env, firstPort: 10301, lastPort: 10302 });
  const ac = new AbortController();
  const first = c.send('get_umid', {}, { signal: ac.signal });
  const second = c.send('get_cur_user');
  await new Promise((r) => setTimeout(r, 20));
  hostUp = true;
  ac.abort();
  await assert.rejects(first, (e) => e.name === 'AbortError');
  assert.equal((await second).code, 0);
});
