// SPDX-License-Identifier: MIT
// Processes and sockets that the browser tests set up around the page.
import net from 'node:net';
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

export const WEB_DIR = path.dirname(path.dirname(fileURLToPath(import.meta.url)));

// The host binary under test; a test that needs it fails with this message when it is not set.
export function hostBinary() {
  const bin = process.env.KYLOCALSERVE_HOST;
  if (!bin) {
    throw new Error('KYLOCALSERVE_HOST is not set: point it at the kylocalserve-host binary ' +
      '(e.g. build/qt6/examples/kylocalserve-host), or set KYLOCALSERVE_SKIP_BROWSER=1 to skip the browser tests');
  }
  return bin;
}

export const ARTIFACTS = process.env.KYLOCALSERVE_ARTIFACTS || '/tmp';

// Listens on each port and never answers, like a busy or foreign service: the host must
// skip these ports, and the page's probes of them can only time out.
export async function holdPorts(ports) {
  const servers = [];
  const sockets = new Set();
  const close = () => {
    for (const s of sockets) s.destroy();
    for (const s of servers) s.close();
  };
  try {
    for (const port of ports) {
      const server = net.createServer((sock) => { sockets.add(sock); sock.on('close', () => sockets.delete(sock)); });
      await new Promise((resolve, reject) => {
        server.once('error', (e) => reject(new Error(`cannot hold 127.0.0.1:${port} (${e.code}); the test needs ports ${ports[0]}-${ports.at(-1) + 1} free`)));
        server.listen(port, '127.0.0.1', resolve);
      });
      servers.push(server);
    }
  } catch (e) {
    close();
    throw e;
  }
  return { close };
}

// Ends a child process: SIGTERM, then SIGKILL after 5 s; resolves once it has exited.
function stopper(child) {
  return () => new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    const force = setTimeout(() => child.kill('SIGKILL'), 5000);
    child.once('exit', () => { clearTimeout(force); resolve(); });
    child.kill('SIGTERM');
  });
}

// Runs serve-demo.sh and reads the host's port and the page address from what it prints.
export function startDemo(script, hostBin, hostArgs, { timeoutMs = 60000 } = {}) {
  const child = spawn('bash', [script, hostBin, '--web-port', '0', '--', ...hostArgs], {
    // In the test's own process group, so that run-tests.sh ends it with the test where no
    // process namespace does.
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const output = [];
  child.stderr.on('data', (d) => output.push(String(d)));
  const stop = stopper(child);
  return new Promise((resolve, reject) => {
    let hostPort = null;
    const fail = (why) => { clearTimeout(timer); stop(); reject(new Error(`${why}\n${output.join('')}`)); };
    const timer = setTimeout(() => fail(`serve-demo.sh did not start within ${timeoutMs} ms`), timeoutMs);
    child.once('exit', (code) => fail(`serve-demo.sh exited early with ${code}`));
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      output.push(line + '\n');
      const h = /^host: listening on 127\.0\.0\.1:(\d+)/.exec(line);
      if (h) hostPort = Number(h[1]);
      const d = /^demo: (http:\/\/127\.0\.0\.1:\d+\/demo\.html)$/.exec(line);
      if (d && hostPort) {
        clearTimeout(timer);
        child.removeAllListeners('exit');
        resolve({ hostPort, url: d[1], stop });
      }
    });
  });
}

// Ports from..from+n-1, as a list.
export const portRange = (from, n) => Array.from({ length: n }, (_, i) => from + i);

// Answers every request on `port` at once with a small HTML page, as an unrelated web server
// in the host's port range would.
export async function answerHtml(port) {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', connection: 'close' });
    res.end('<!doctype html><title>something else</title><p>not the host</p>\n');
  });
  await new Promise((resolve, reject) => {
    server.once('error', (e) => reject(new Error(`cannot serve HTML on 127.0.0.1:${port} (${e.code})`)));
    server.listen(port, '127.0.0.1', resolve);
  });
  return { close: () => new Promise((r) => { server.closeAllConnections?.(); server.close(() => r()); }) };
}

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8', '.png': 'image/png' };

// A static server for web/ on a free port of 127.0.0.1, outside the host's range. `pages`
// adds generated pages: {'/name.html': 'html text'}.
export async function serveWeb({ dir = WEB_DIR, pages = {} } = {}) {
  const server = http.createServer((req, res) => {
    const u = new URL(req.url, 'http://127.0.0.1');
    if (Object.hasOwn(pages, u.pathname)) {
      res.writeHead(200, { 'content-type': TYPES['.html'], 'cache-control': 'no-store' });
      return res.end(pages[u.pathname]);
    }
    const file = path.join(dir, path.normalize(decodeURIComponent(u.pathname)).replace(/^([/\\])+/, ''));
    if (!file.startsWith(dir + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404, { 'content-type': 'text/plain' });
      return res.end('not found\n');
    }
    res.writeHead(200, { 'content-type': TYPES[path.extname(file)] || 'application/octet-stream', 'cache-control': 'no-store' });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    url: (p) => new URL(p, origin).href,
    close: () => new Promise((r) => { server.closeAllConnections?.(); server.close(() => r()); }),
  };
}

// The prefix through which root runs a program as `user` (and `group`), a program of that user to a host.
export const asUser = ({ user, group }) => ['setpriv', `--reuid=${user}`, `--regid=${group}`, '--clear-groups', '--'];

// Starts a host and resolves with its port once it listens; stop() ends it (SIGTERM, then SIGKILL),
// logged(re) resolves with the first line of its log that matches re. With `as` ({user, group}) root
// runs it as that user: setpriv becomes the host, so stop() signals the host itself.
export function startHost(hostBin, args = [], { timeoutMs = 20000, as = null } = {}) {
  const [program, ...argv] = as ? [...asUser(as), hostBin, ...args] : [hostBin, ...args];
  const child = spawn(program, argv, { stdio: ['ignore', 'pipe', 'pipe'] });
  const output = [];
  child.stderr.on('data', (d) => { if (output.length < 200) output.push(String(d)); });
  const stop = stopper(child);
  const log = [];
  const lines = readline.createInterface({ input: child.stderr });
  lines.on('line', (line) => { if (log.length < 1000) log.push(line); });
  const logged = (re, { timeout = 20000 } = {}) => new Promise((resolve, reject) => {
    const before = log.find((line) => re.test(line));
    if (before !== undefined) return resolve(before);
    const seen = (line) => {
      if (!re.test(line)) return;
      clearTimeout(timer);
      lines.off('line', seen);
      resolve(line);
    };
    const timer = setTimeout(() => {
      lines.off('line', seen);
      reject(new Error(`the host logged no line matching ${re} within ${timeout} ms:\n${log.join('\n')}`));
    }, timeout);
    lines.on('line', seen);
  });
  return new Promise((resolve, reject) => {
    const fail = (why) => { clearTimeout(timer); stop(); reject(new Error(`${why}\n${output.join('')}`)); };
    const timer = setTimeout(() => fail(`the host did not report a port within ${timeoutMs} ms`), timeoutMs);
    child.once('exit', (code) => fail(`the host exited early with ${code}`));
    child.once('error', (e) => fail(`cannot start ${program}: ${e.message}`));
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      const m = /^listening on 127\.0\.0\.1:(\d+)$/.exec(line);
      if (!m) return;
      clearTimeout(timer);
      child.removeAllListeners('exit');
      resolve({ port: Number(m[1]), stop, output, log, logged });
    });
  });
}
