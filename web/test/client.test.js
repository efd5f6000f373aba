// SPDX-License-Identifier: MIT
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const k = require('../package/dist/kylocalserve.js');
const { fakeLoad, memoryStorage, installed, b64 } = require('../testing/fake-host.js');

const env = () => ({ protocol: 'http:', hostname: '127.0.0.1' });
const tick = () => new Promise((r) => setTimeout(r, 20));

function makeClient(behave, opts = {}) {
  const log = [];
  const exchanges = [];
  const storage = opts.storage || memoryStorage();
  const client = k.createClient({
    load: fakeLoad(behave, log), storage, env, firstPort: 10301, lastPort: 10400,
    batchSize: 10, probeTimeoutMs: 200, onExchange: (x) => exchanges.push(x), ...opts,
  });
  return { client, log, exchanges, storage };
}

// A host on `port`; lower ports accept and stay silent, the rest are closed.
function hostAt(port, commands = () => ({ code: 0, error: 'ok' })) {
  return (p, cmd) => {
    if (p < port && p <= 10305) return 'hang';
    if (p !== port) return 'refused';
    if (cmd.function === 'is_installed') return installed(cmd.task_id);
    return commands(cmd);
  };
}

test('connect finds the host past silent and closed ports, then stops probing', async () => {
  const { client, log, exchanges } = makeClient(hostAt(10306));
  const r = await client.connect();
  assert.deepEqual([r.port, r.clientVersion], [10306, '0.9.8']);
  assert.equal(client.port, 10306);
  const probed = log.length;
  await tick();
  assert.equal(log.length, probed, 'no probe after the answer');
  assert.ok(log.every((l) => l.command.function === 'is_installed'));
  assert.equal(exchanges.length, 1, 'only the answering probe is reported');
});

test('no port is remembered across clients: each one searches from the range\'s first port', async () => {
  // A storage that a former release wrote to: the port it names is not tried first, nor written.
  const storage = memoryStorage({ 'kylocalserve.port': '10350' });
  for (let i = 0; i < 2; i++) {
    const { client, log } = makeClient(hostAt(10306), { storage });
    assert.equal((await client.connect()).port, 10306);
    assert.equal(log[0].port, 10301);
    assert.ok(!log.some((l) => l.port === 10350));
  }
  assert.deepEqual([...storage.map], [['kylocalserve.port', '10350']]);
});

test('a host of another user refuses this page: the search goes on past it to this user\'s', async () => {
  // The refusal comes as the host sends it: base64 of its text, through the callback.
  const behave = (p, cmd) => (p === 10301 ? { raw: b64('no support req from law-breaker') }
    : p === 10302 ? installed(cmd.task_id) : 'refused');
  const { client, log } = makeClient(behave);
  const r = await client.connect();
  assert.equal(r.port, 10302);
  assert.deepEqual(log.map((l) => l.port), [10301, 10302]);
  const without = makeClient((p) => (p === 10301 ? { raw: b64('no support req from law-breaker') } : 'refused'));
  await assert.rejects(without.client.connect(), (e) => {
    assert.equal(e.code, 'not-found');
    assert.match(e.message, /1 refused-peer/);
    return true;
  });
});

test('a port that another user\'s host took since is forgotten: the next command finds this user\'s', async () => {
  let moved = false;
  const { client } = makeClient((p, cmd) => {
    if (p === 10301) return moved ? { raw: b64('no support req from law-breaker') } : cmd.function === 'is_installed' ? installed(cmd.task_id) : { code: 0 };
    if (p === 10302 && moved) return cmd.function === 'is_installed' ? installed(cmd.task_id) : { code: 0, mine: true };
    return 'refused';
  });
  assert.equal((await client.send('get_umid')).code, 0);
  moved = true;
  await assert.rejects(client.send('get_umid'), (e) => e.code === 'refused-peer');
  assert.equal(client.port, null);
  assert.equal((await client.send('get_umid')).mine, true);
  assert.equal(client.port, 10302);
});

test('connect skips ports whose answer is not the host\'s', async () => {
  const behave = (p, cmd) => (p === 10301 ? { code: -2, error: 'error, invalid commond.' }
    : p === 10302 ? { raw: 'not base64!' } : p === 10303 ? installed(cmd.task_id) : 'refused');
  const { client } = makeClient(behave);
  assert.equal((await client.connect()).port, 10303);
});

test('connect stops at a host that does not serve this page\'s origin, and says so', async () => {
  const refusing = (p) => (p === 10303 ? { raw: b64('no support page origin') } : p < 10303 ? 'hang' : 'refused');
  const { client, log } = makeClient(refusing);
  await assert.rejects(client.connect(), (e) => {
    assert.equal(e.code, 'refused-origin');
    assert.equal(e.port, 10303);
    assert.match(e.message, /origin is not allowed by the host/);
    return true;
  });
  const probed = log.length;
  await tick();
  assert.equal(log.length, probed, 'no probe after the refusal');
  assert.equal(client.port, null);
});

test('connect gives a port that answered too slowly one more, longer try', async () => {
  let calls = 0;
  const behave = (p, cmd) => {
    if (p !== 10303) return 'refused';
    calls++;
    // First answer comes after the 200 ms probe timeout, the second within twice that.
    return new Promise((r) => setTimeout(() => r(installed(cmd.task_id)), calls === 1 ? 1000 : 250));
  };
  const { client } = makeClient(behave);
  const r = await client.connect();
  assert.deepEqual([r.port, calls], [10303, 2]);
});

test('connect rejects with not-found when nothing answers', async () => {
  const cases = [
    ['all closed', () => 'refused', {}, /every port tried/],
    ['all silent', () => 'hang', { connectTimeoutMs: 300, probeTimeoutMs: 60000 }, /within 300 ms/],
  ];
  for (const [label, behave, opts, when] of cases) {
    const { client } = makeClient(behave, opts);
    await assert.rejects(client.connect(), (e) => {
      assert.equal(e.code, 'not-found', label);
      assert.match(e.message, /10301-10400/);
      assert.match(e.message, when);
      assert.match(e.message, /not running/);
      assert.match(e.message, label === 'all closed' ? /100 load-failed/ : /10 without an answer yet/);
      return true;
    });
  }
});

test('send resolves with the decoded answer and sends a well-formed command', async () => {
  const { client, log } = makeClient(hostAt(10306, (cmd) => ({ account_name: cmd.data.account_name, code: 0, error: 'ok', task_id: cmd.task_id })));
  const name = 'Zoë 王小明';
  const a = await client.send('log_in', { account_name: name, token: 'tk' });
  assert.equal(a.account_name, name);
  const sent = log.filter((l) => l.command.function === 'log_in');
  assert.equal(sent.length, 1);
  assert.deepEqual(sent[0].command.data, { account_name: name, token: 'tk' });
  assert.equal(a.task_id, sent[0].command.task_id);
  const b = await client.send('log_in', { account_name: 'x' }, { taskId: 'mine' });
  assert.equal(b.task_id, 'mine');
});

test('send resolves host refusals of the command itself and rejects what stopped it', async () => {
  const answers = {
    required: { code: -3, error: 'account_name is required', task_id: '1' },
    busy: { account_name: 'a', code: -1, cur_root_path: '/r', error: 'busy, please wait for a moment.', recently_task: 'log_in', task_id: '2' },
  };
  const raw = { peer: { raw: b64('no support req from law-breaker') }, method: { raw: b64('no support HTTP METHOD') },
    origin: { raw: b64('no support page origin') }, garbled: { raw: '%%%' } };
  const { client } = makeClient(hostAt(10306, (cmd) => answers[cmd.function] || raw[cmd.function]));
  assert.equal((await client.send('required')).code, -3);
  for (const [name, code, check] of [
    ['busy', 'busy', (e) => assert.equal(e.answer.recently_task, 'log_in')],
    ['peer', 'refused-peer', () => {}],
    ['method', 'refused-method', () => {}],
    ['origin', 'refused-origin', (e) => assert.match(e.message, /origin is not allowed by the host/)],
    ['garbled', 'garbled', () => {}],
  ]) {
    await assert.rejects(client.send(name), (e) => { assert.equal(e.code, code, name); check(e); return true; });
  }
});

test('a failed load names its likely causes and makes the next call search again', async () => {
  let up = true;
  const { client, log } = makeClient((p, cmd) => {
    if (p !== 10306) return 'refused';
    if (cmd.function === 'is_installed') return installed(cmd.task_id);
    return up ? { code: 0 } : 'refused';
  });
  await client.send('get_cur_user');
  up = false;
  await assert.rejects(client.send('get_cur_user'), (e) => {
    assert.equal(e.code, 'load-failed');
    assert.equal(e.port, 10306);
    assert.match(e.message, /127\.0\.0\.1:10306/);
    assert.match(e.message, /Likely causes: \(1\)/);
    return true;
  });
  assert.equal(client.port, null);
  up = true;
  const before = log.length;
  await client.send('get_cur_user');
  assert.ok(log.slice(before).some((l) => l.command.function === 'is_installed'));
});

test('a command that gets no answer times out', async () => {
  const { client } = makeClient(hostAt(10306, () => 'hang'));
  await assert.rejects(client.send('get_cur_user', {}, { timeoutMs: 50 }), (e) => e.code === 'timeout');
});

test('one folder watch resolves by what the host said', async () => {
  const cases = [
    [{ code: 0, error: 'path content changed' }, { changed: true, reason: 'changed' }],
    [{ code: -5, error: 'space change monitor time out' }, { changed: false, reason: 'timeout' }],
    [{ code: -1, error: 'there is also a monitor ,busy, please wait for a moment.' }, 'busy'],
    [{ code: -2, error: 'error, invalid commond.' }, 'unexpected-answer'],
  ];
  for (const [answer, expected] of cases) {
    const { client, log } = makeClient(hostAt(10306, (cmd) => ({ ...answer, task_id: cmd.task_id })));
    const p = client.watchFolder('/tmp/x');
    if (typeof expected === 'string') {
      await assert.rejects(p, (e) => { assert.equal(e.code, expected); assert.equal(e.answer.code, answer.code); return true; });
    } else {
      const r = await p;
      assert.deepEqual([r.changed, r.reason, r.answer.code], [expected.changed, expected.reason, answer.code]);
    }
    const w = log.find((l) => l.command.function === 'path_change_monitor');
    assert.deepEqual(w.command.data, { target_path: '/tmp/x' });
  }
});

test('a looping watch reports each change with rising task ids until stopped', async () => {
  let changes = 3;
  const { client, log } = makeClient(hostAt(10306, (cmd) => (changes-- > 0 ? { code: 0, task_id: cmd.task_id } : 'hang')));
  const seen = [];
  let third;
  const thirdSeen = new Promise((resolve) => { third = resolve; });
  const w = client.watchFolder('/data', { onChange: (a) => { seen.push(a); if (seen.length === 3) third(); } });
  await thirdSeen;
  await tick();
  w.stop();
  const r = await w;
  assert.deepEqual([r.stopped, r.reason, r.rounds], [true, 'stopped', 4]);
  assert.equal(seen.length, 3);
  const ids = log.filter((l) => l.command.function === 'path_change_monitor').map((l) => l.command.task_id);
  for (let i = 1; i < ids.length; i++) assert.ok(ids[i] > ids[i - 1], `${ids[i]} > ${ids[i - 1]}`);
});

test('a looping watch ends by itself: round limit, or the host turning it away', async () => {
  const a = makeClient(hostAt(10306, (cmd) => ({ code: 0, task_id: cmd.task_id })));
  let n = 0;
  const r = await a.client.watchFolder('/d', { onChange: () => n++, maxRounds: 5 });
  assert.deepEqual([r.reason, r.rounds, n], ['max-rounds', 5, 5]);

  let round = 0;
  const b = makeClient(hostAt(10306, (cmd) => (round++ < 2 ? { code: -5, task_id: cmd.task_id } : { code: -1, task_id: cmd.task_id })));
  let timeouts = 0;
  await assert.rejects(b.client.watchFolder('/d', { onChange: () => {}, onTimeout: () => timeouts++ }), (e) => e.code === 'busy');
  assert.equal(timeouts, 2);
});

test('a new watch replaces the open one, so at most one is held', async () => {
  const { client } = makeClient(hostAt(10306, () => 'hang'));
  const first = client.watchFolder('/a');
  await tick();
  client.watchFolder('/b').stop();
  const r = await first;
  assert.deepEqual([r.changed, r.reason], [false, 'replaced']);
});
