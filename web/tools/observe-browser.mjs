// SPDX-License-Identifier: MIT
// Shows what the installed chromium does when pages of various origins load the client's
// scripts from 127.0.0.1 (local network access, mixed content, iframes, localhost), so the
// browser notes in the README's page-author section can be checked again on a newer chromium. Not a test:
// it reports what the browser does, which is the browser's business.
//
//   node web/tools/observe-browser.mjs path/to/kylocalserve-host
//
// Public origins are simulated with --ip-address-space-overrides on other loopback addresses.
import http from 'node:http';
import https from 'node:https';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync, spawn } from 'node:child_process';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const hostBin = process.argv[2];
if (!hostBin) {
  console.error('usage: node web/tools/observe-browser.mjs path/to/kylocalserve-host');
  process.exit(2);
}
const webDir = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kls-observe-'));
const clientJs = fs.readFileSync(path.join(webDir, 'package', 'dist', 'kylocalserve.js'));

const host = spawn(hostBin, [], { stdio: ['ignore', 'pipe', 'ignore'] });
const hostPort = await new Promise((resolve, reject) => {
  const timer = setTimeout(() => reject(new Error('the host did not report a port within 10 s')), 10000);
  readline.createInterface({ input: host.stdout }).on('line', (l) => {
    const m = /^listening on 127\.0\.0\.1:(\d+)$/.exec(l);
    if (m) { clearTimeout(timer); resolve(Number(m[1])); }
  });
});

const probeHtml = `<!doctype html><meta charset=utf-8><script src="/kylocalserve.js"></script><script>
window.result = kylocalserve.createClient({ firstPort: ${hostPort}, lastPort: ${hostPort}, probeTimeoutMs: 4000,
  connectTimeoutMs: 6000, storage: null }).connect().then((r) => 'reached the host', (e) => e.code + ': ' + e.message);
</script>`;
const localhostHtml = `<!doctype html><script>
window.result = new Promise((done) => {
  window.cb = () => done('reached the host');
  const s = document.createElement('script');
  s.onerror = () => done('load-failed');
  s.src = 'http://localhost:${hostPort}/?params=' + encodeURIComponent(btoa('{"function":"is_installed"}')) + '&callback=cb';
  document.head.append(s);
});</script>`;

function handler(req, res) {
  const u = new URL(req.url, 'http://x');
  const send = (type, body) => { res.writeHead(200, { 'content-type': type }); res.end(body); };
  if (u.pathname === '/kylocalserve.js') return send('text/javascript', clientJs);
  if (u.pathname === '/probe.html') return send('text/html', probeHtml);
  if (u.pathname === '/localhost.html') return send('text/html', localhostHtml);
  if (u.pathname === '/frame.html') {
    const allow = u.searchParams.get('allow');
    return send('text/html', `<!doctype html><iframe src="${u.searchParams.get('src')}"${allow ? ` allow="${allow}"` : ''}></iframe>`);
  }
  res.writeHead(404);
  res.end();
}

execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1', '-subj', '/CN=kls',
  '-keyout', path.join(work, 'key.pem'), '-out', path.join(work, 'cert.pem')], { stdio: 'ignore' });
const tls = { key: fs.readFileSync(path.join(work, 'key.pem')), cert: fs.readFileSync(path.join(work, 'cert.pem')) };
const listen = (server, address) => new Promise((r) => server.listen(0, address, () => r(`${address}:${server.address().port}`)));
const servers = [http.createServer(handler), http.createServer(handler), https.createServer(tls, handler), https.createServer(tls, handler)];
const [local, publicHttp, publicA, publicB] = await Promise.all(
  servers.map((s, i) => listen(s, ['127.0.0.1', '127.0.0.2', '127.0.0.3', '127.0.0.4'][i])));

const exe = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
async function observe(label, url, { grant = false, frame = false } = {}) {
  const profile = fs.mkdtempSync(path.join(work, 'profile-'));
  const ctx = await chromium.launchPersistentContext(profile, {
    executablePath: exe, headless: true,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--ignore-certificate-errors',
      `--ip-address-space-overrides=${publicHttp}=public,${publicA}=public,${publicB}=public`,
      ...(process.getuid?.() === 0 ? ['--no-sandbox'] : [])],
  });
  try {
    if (grant) await ctx.grantPermissions(['local-network-access']);
    const page = ctx.pages()[0] || await ctx.newPage();
    await page.goto(url);
    let target = page;
    if (frame) {
      await page.waitForSelector('iframe');
      target = page.frames()[1];
      await target.waitForFunction(() => window.result !== undefined);
    }
    const result = await target.evaluate(() => window.result);
    console.log(`- ${label}${grant ? ' [permission granted]' : ''}\n    ${String(result).slice(0, 240)}`);
  } finally {
    await ctx.close();
  }
}

try {
  console.log(execFileSync(exe, ['--version'], { encoding: 'utf8' }).trim());
  const frameOf = (inner, allow) => `https://${publicA}/frame.html?src=${encodeURIComponent(inner)}${allow ? `&allow=${allow}` : ''}`;
  await observe('page on http://127.0.0.1', `http://${local}/probe.html`);
  await observe('public page, plain http on a loopback name', `http://${publicHttp}/probe.html`);
  await observe('public https page', `https://${publicA}/probe.html`);
  await observe('public https page', `https://${publicA}/probe.html`, { grant: true });
  await observe('cross-origin iframe, no allow', frameOf(`https://${publicB}/probe.html`), { frame: true });
  for (const allow of [null, 'loopback-network', 'local-network-access']) {
    await observe(allow ? `cross-origin iframe, allow=${allow}` : 'cross-origin iframe, no allow', frameOf(`https://${publicB}/probe.html`, allow), { grant: true, frame: true });
  }
  await observe('page on http://127.0.0.1 loading http://localhost:PORT', `http://${local}/localhost.html`);
} finally {
  for (const s of servers) s.close();
  host.kill('SIGTERM');
  fs.rmSync(work, { recursive: true, force: true });
}
