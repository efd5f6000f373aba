// SPDX-License-Identifier: MIT
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const k = require('../package/dist/kylocalserve.js');
const { b64 } = require('../testing/fake-host.js');

const texts = {
  ascii: 'alice',
  latin: 'José Müller',
  chinese: '张伟 李娜',
  mixed: 'é张\u{1F600}"\\\n\u2028',
  // Past the 32 KiB chunk that the encoder hands to String.fromCharCode at once.
  long: 'é张'.repeat(20000),
};

test('a command encodes as base64 of its UTF-8 JSON', () => {
  for (const [label, name] of Object.entries(texts)) {
    const cmd = k.buildCommand('log_in', { account_name: name, token: 't' }, '0001');
    const expected = Buffer.from(JSON.stringify(cmd), 'utf8').toString('base64');
    assert.equal(k.encodeCommand(cmd), expected, label);
  }
});

test('buildCommand always carries a data object', () => {
  assert.deepEqual(k.buildCommand('get_cur_user', undefined, 'x'), { function: 'get_cur_user', task_id: 'x', data: {} });
  assert.deepEqual(k.buildCommand('set_root_path', { root_path: '/tmp' }, 7).data, { root_path: '/tmp' });
});

test('answers decode back to the same text, whatever the letters', () => {
  for (const [label, name] of Object.entries(texts)) {
    const answer = { account_name: name, code: 0, error: 'ok', task_id: '1' };
    assert.deepEqual(k.decodeAnswer(b64(JSON.stringify(answer))), answer, label);
  }
});

test('plain-text refusals become errors with their own codes', () => {
  for (const [text, code] of [
    ['no support req from law-breaker', 'refused-peer'],
    ['no support HTTP METHOD', 'refused-method'],
    ['no support page origin', 'refused-origin'],
  ]) {
    assert.throws(() => k.decodeAnswer(b64(text)), (e) => {
      assert.equal(e.code, code);
      assert.ok(e instanceof k.KylocalserveError && e instanceof Error);
      assert.ok(e.message.includes(text), e.message);
      return true;
    });
  }
});

const bytes = (...a) => Buffer.from(a).toString('base64');
const garbledCases = [
  ['not a string', 42, /not base64/],
  ['empty body', '', /not JSON/],
  ['unpadded base64', b64('{"code":0}').replace(/=+$/, ''), /base64/],
  ['url-safe alphabet', b64('{"a":"??>"}').replace(/\+/g, '-').replace(/\//g, '_') + '-_', /base64/],
  ['whitespace inside', 'eyJh IjoxfQ==', /base64/],
  ['invalid UTF-8 byte', bytes(0x7b, 0xff, 0x7d), /UTF-8/],
  ['overlong encoding', bytes(0x22, 0xc0, 0xaf, 0x22), /UTF-8/],
  ['encoded surrogate', bytes(0x22, 0xed, 0xa0, 0x80, 0x22), /UTF-8/],
  ['truncated sequence', bytes(0x22, 0xe5, 0xbc), /UTF-8/],
  ['byte order mark', Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from('{"code":0}')]).toString('base64'), /not JSON/],
  ['text that is not JSON', b64('hello'), /not JSON/],
  ['JSON array', b64('[1,2]'), /not an object/],
  ['JSON null', b64('null'), /not an object/],
  ['JSON number', b64('0'), /not an object/],
];

test('garbled answers reject with code garbled and say what was wrong', () => {
  for (const [label, input, why] of garbledCases) {
    assert.throws(() => k.decodeAnswer(input), (e) => {
      assert.equal(e.code, 'garbled', label);
      assert.match(e.message, why, label);
      return true;
    }, label);
  }
});

test('the request URL escapes base64 and names the callback', () => {
  const cmd = k.buildCommand('log_in', { account_name: '>>>?' }, '1');
  const url = new URL(k.requestUrl(10306, k.encodeCommand(cmd), 'cb_1'));
  assert.equal(url.origin, 'http://127.0.0.1:10306');
  // '+' left raw would arrive as a space.
  assert.ok(!url.search.includes('+') && !url.search.includes('/'), url.search);
  assert.equal(url.searchParams.get('params'), k.encodeCommand(cmd));
  assert.equal(url.searchParams.get('callback'), 'cb_1');
});
