// Processes and sockets that the browser test sets up around the page.
import net from 'node:net';
import { spawn } from 'node:child_process';
import readline from 'node:readline';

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

// Runs serve-demo.sh and reads the host's port and the page address from what it prints.
export function startDemo(script, hostBin, hostArgs, { timeoutMs = 60000 } = {}) {
  const child = spawn('bash', [script, hostBin, '--web-port', '0', '--', ...hostArgs], {
    stdio: ['ignore', 'pipe', 'pipe'], detached: true,
  });
  const output = [];
  child.stderr.on('data', (d) => output.push(String(d)));
  const stop = () => new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    const force = setTimeout(() => { try { process.kill(-child.pid, 'SIGKILL'); } catch {} }, 5000);
    child.once('exit', () => { clearTimeout(force); resolve(); });
    child.kill('SIGTERM');
  });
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
