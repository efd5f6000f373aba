// SPDX-License-Identifier: MIT
// Another user's host on the first port of the range: the page, in a browser of the test's own user
// (root), is refused there and finds its own user's host on the next port, in both browsers. Only
// root can run a host as another user; elsewhere the test says why it cannot mean anything.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { browserTest } from './browsers.mjs';
import { asUser, hostBinary, serveWeb, startHost } from './harness.mjs';

const OTHER = { user: 'nobody', group: 'nogroup' };
const PAGE = '<!doctype html><meta charset="utf-8"><title>other user</title><script src="/package/dist/kylocalserve.js"></script>';

// Why two users' hosts cannot be had here, or null when they can.
function whyNotTwoUsers(hostBin) {
  if (process.getuid?.() !== 0) return 'it runs a host of another user, and only root can start one';
  const run = (argv) => spawnSync(argv[0], argv.slice(1), { encoding: 'utf8', timeout: 20000 });
  const other = run([...asUser(OTHER), 'true']);
  if (other.status !== 0) {
    return `setpriv cannot run a program as ${OTHER.user} here (util-linux missing, or a user namespace ` +
      `that maps root alone): ${(other.error?.message || other.stderr).trim()}`;
  }
  // The binary and its libraries are in a build folder that must be open to that user too.
  const help = run([...asUser(OTHER), hostBin, '--help']);
  if (help.status !== 0 && run([hostBin, '--help']).status === 0) {
    return `${OTHER.user} cannot run ${hostBin} (a build folder closed to other users?): ${help.stderr.trim()}`;
  }
  return null;
}

// In the page: a fresh client's search, then one command to what it found.
async function connectAndAsk() {
  const c = window.kylocalserve.createClient();
  try {
    const found = await c.connect();
    const a = await c.send('is_installed', {}, { timeoutMs: 10000 });
    return { ok: true, port: found.port, clientVersion: found.clientVersion, code: a.code, kept: c.port };
  } catch (e) {
    return { ok: false, code: e.code, message: e.message };
  }
}

browserTest('a page finds its own user\'s host past another user\'s', async (t, browser) => {
  const hostBin = hostBinary();
  const why = whyNotTwoUsers(hostBin);
  if (why) return t.skip(why);

  const other = await startHost(hostBin, [], { as: OTHER });
  t.after(() => other.stop());
  assert.equal(other.port, 10301, `${OTHER.user}'s host, started first, takes the first port`);
  const own = await startHost(hostBin);
  t.after(() => own.stop());
  assert.equal(own.port, 10302, 'root\'s host takes the next one');

  const web = await serveWeb({ pages: { '/other-user.html': PAGE } });
  t.after(() => web.close());
  const page = await browser.newPage();
  t.after(() => page.close());
  await page.goto(web.url('/other-user.html'));

  const r = await page.evaluate(connectAndAsk);
  assert.equal(r.ok, true, `${browser.name}: ${r.code}: ${r.message}`);
  assert.deepEqual(r, { ok: true, port: 10302, clientVersion: '0.9.8', code: 0, kept: 10302 });
  // The page did ask the other user's host, and was refused as a program of another user.
  const refused = await other.logged(/^\[LocalServer 300\] no support req from:127\.0\.0\.1:\d+, another user's socket \(uid 0\)$/);
  t.diagnostic(`${OTHER.user}'s host on ${other.port}: ${refused}`);
  assert.deepEqual(own.log.filter((line) => line.includes('no support req from')), [],
    'root\'s host refuses nothing of root\'s browser');
});
