#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The benchmark: measures the servers and writes the summary. bench/run.sh installs and builds what it
needs, then runs this program; the rounds, the ratios, the goals table and the chart are all here.

    bench.py measure    starts each server in turn, loads it, writes raw/points.txt and raw/machine.txt,
                        then the summary (bench/results/latest.md) and the chart
    bench.py summarize RAW   the markdown summary of a raw folder already measured (stdout)

The knobs are environment variables, read in Knobs below (see bench/README.md).
"""
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

SERVERS = ["kylocalserve", "qthttpserver", "httplib", "nginx", "qtcp", "epoll_floor"]
LABELS = {
    "kylocalserve": "kylocalserve-host",
    "qthttpserver": "Qt HttpServer",
    "httplib": "cpp-httplib",
    "nginx": "nginx (1 worker)",
    "qtcp": "plain QTcpServer",
    "epoll_floor": "epoll floor (C)",
}


# ---- measuring ---------------------------------------------------------------------------------------

IS_INSTALLED_TARGET = "/?params=eyJmdW5jdGlvbiI6ImlzX2luc3RhbGxlZCIsInRhc2tfaWQiOjF9&callback=cb"
IS_INSTALLED_BODY = "cb('eyJjbGllbnRfdmVyc2lvbiI6IjAuOS44IiwiY29kZSI6MCwiZXJyb3IiOiJjb25uZWN0IGlzIG9rLiIsInRhc2tfaWQiOjF9')"
# get_cur_user with nobody signed in: {"account_name":"","code":0,"error":"ok","task_id":1}
CUR_USER_TARGET = "/?params=eyJmdW5jdGlvbiI6ImdldF9jdXJfdXNlciIsInRhc2tfaWQiOjF9&callback=cb"
CUR_USER_BODY = "cb('eyJhY2NvdW50X25hbWUiOiIiLCJjb2RlIjowLCJlcnJvciI6Im9rIiwidGFza19pZCI6MX0=')"
BINARIES = {"qthttpserver": "qthttpserver_peer", "httplib": "httplib_peer", "qtcp": "qtcp_peer",
            "epoll_floor": "epoll_floor"}
LISTENING = re.compile(r"^listening on 127\.0\.0\.1:(\d+)", re.M)


def log(text):
    print("[bench] " + text, file=sys.stderr, flush=True)


class Knobs:
    """The environment variables of bench/run.sh, with their defaults."""

    def __init__(self, env):
        def get(name, default):
            return env.get(name) or default
        self.duration = get("DURATION", "5")
        self.warmup = get("WARMUP", "1")
        self.concurrency = [int(c) for c in get("CONCURRENCY", "1 16 64").split()]
        self.rounds = int(get("ROUNDS", "3"))
        self.servers = get("SERVERS", " ".join(SERVERS)).split()
        self.rss_requests = int(get("RSS_REQUESTS", "1000000"))
        self.strace_requests = int(get("STRACE_REQUESTS", "5000"))
        self.peer_port_base = int(get("PEER_PORT_BASE", "18301"))
        self.interleaved_rounds = int(get("INTERLEAVED_ROUNDS", "9"))
        self.interleaved_seconds = get("INTERLEAVED_SECONDS", "3")
        self.interleaved_servers = get("INTERLEAVED_SERVERS", "kylocalserve qthttpserver qtcp").split()
        self.tools = env["BENCH_TOOLS"]
        self.host = env.get("BENCH_HOST", "")
        self.host_commit = env.get("BENCH_HOST_COMMIT", "unknown")
        self.peers_dir = env["BENCH_PEERS"]
        n = os.cpu_count() or 1
        self.server_cpu = get("SERVER_CPU", "0")
        self.load_cpus = get("LOAD_CPUS", "1-3" if n >= 4 else ("1-%d" % (n - 1) if n >= 2 else "0"))


class Server:
    """One server process, pinned to the server CPU, ended with stop()."""

    def __init__(self, name, knobs, raw):
        self.name, self.knobs, self.raw = name, knobs, raw
        self.port = None
        self.scratch = None
        out = open(os.path.join(raw, name + ".stdout"), "w")
        err = open(os.path.join(raw, name + ".stderr"), "w")
        pin = ["taskset", "-c", knobs.server_cpu]
        if name == "kylocalserve":
            command = pin + [knobs.host]
        elif name == "nginx":
            self.scratch = tempfile.mkdtemp(prefix="kybench-nginx.")
            os.makedirs(os.path.join(self.scratch, "tmp"))
            self.port = knobs.peer_port_base + SERVERS.index(name)
            with open(os.path.join(knobs.peers_dir, "nginx.conf")) as f:
                conf = f.read().replace("@PORT@", str(self.port))
            with open(os.path.join(self.scratch, "nginx.conf"), "w") as f:
                f.write(conf)
            command = pin + ["nginx", "-p", self.scratch, "-c", os.path.join(self.scratch, "nginx.conf"), "-e", "stderr"]
        else:
            command = pin + [os.path.join(knobs.tools, BINARIES[name]),
                             str(knobs.peer_port_base + SERVERS.index(name))]
        self.process = subprocess.Popen(command, stdout=out, stderr=err)
        out.close()
        err.close()

    def running(self):
        return self.process.poll() is None

    def wait_ready(self):
        """The port from the server's 'listening on' line (nginx: the first answer)."""
        for _ in range(100):
            if self.name == "nginx":
                if loadgen_raw(self.knobs, ["--port", str(self.port), "--show", "--timeout-ms", "500"]).returncode == 0:
                    return True
            else:
                with open(os.path.join(self.raw, self.name + ".stdout")) as f:
                    text = f.read()
                # The whole line, newline included: a read can catch a server halfway through writing it.
                m = LISTENING.search(text)
                if m and text.endswith("\n"):
                    self.port = int(m.group(1))
                    return True
            if not self.running():
                return False
            time.sleep(0.1)
        return False

    def stop(self):
        if self.running():
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.scratch:
            shutil.rmtree(self.scratch, ignore_errors=True)
            self.scratch = None

    def cpu_ticks(self):
        """User and system clock ticks of the server and its direct children (nginx's worker)."""
        pids = [self.process.pid]
        try:
            for task in os.listdir("/proc/%d/task" % self.process.pid):
                with open("/proc/%d/task/%s/children" % (self.process.pid, task)) as f:
                    pids += [int(p) for p in f.read().split()]
        except OSError:
            pass
        user = system = 0
        for pid in pids:
            try:
                with open("/proc/%d/stat" % pid) as f:
                    stat = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            user, system = user + int(stat[11]), system + int(stat[12])
        return user, system

    def rss_kib(self):
        with open("/proc/%d/status" % self.process.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0


def loadgen_raw(knobs, args, pin=False):
    command = [os.path.join(knobs.tools, "loadgen")] + args
    if pin:
        command = ["taskset", "-c", knobs.load_cpus] + command
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def loadgen(knobs, port, *args):
    """The RESULT fields of one load point."""
    out = loadgen_raw(knobs, ["--port", str(port)] + [str(a) for a in args], pin=True).stdout
    return " ".join(line[len("RESULT "):] for line in out.splitlines() if line.startswith("RESULT "))


def cpu_load(knobs):
    """busy,idle ticks of the server's CPU as a whole: what the server did not use of it went to other
    work on the machine, or to the hypervisor (steal)."""
    with open("/proc/stat") as f:
        for line in f:
            v = line.split()
            if v[0] == "cpu" + knobs.server_cpu:
                n = [int(x) for x in v[1:]]
                return "%d,%d" % (n[0] + n[1] + n[2] + n[5] + n[6] + n[7], n[3] + n[4])
    return "0,0"


def measured_point(knobs, server, *args):
    """One load point with the CPU ticks around it; the ticks cover the warm-up too, and ok_all counts
    the answers they paid for."""
    before, load_before = server.cpu_ticks(), cpu_load(knobs)
    result = loadgen(knobs, server.port, *args)
    after, load_after = server.cpu_ticks(), cpu_load(knobs)
    return "%s cpu_before=%d,%d cpu_after=%d,%d cpu0_before=%s cpu0_after=%s" % (
        result, before[0], before[1], after[0], after[1], load_before, load_after)


class Bench:
    def __init__(self, knobs, raw):
        self.knobs, self.raw = knobs, raw
        self.points = open(os.path.join(raw, "points.txt"), "w")
        self.running = []

    def record(self, line):
        self.points.write(line + "\n")
        self.points.flush()

    def start(self, name, check_name=None, target=IS_INSTALLED_TARGET, body=IS_INSTALLED_BODY):
        """A started server that gave the library's answer byte for byte, or None."""
        if name == "kylocalserve" and not self.knobs.host:
            return None
        server = Server(name, self.knobs, self.raw)
        self.running.append(server)
        if not server.wait_ready():
            log("%s did not come up" % name)
            self.stop(server)
            return None
        # The raw answer is kept; a server whose body is not the library's is refused.
        answer = loadgen_raw(self.knobs, ["--port", str(server.port), "--show", "--target", target, "--expect", body])
        with open(os.path.join(self.raw, (check_name or name) + ".answer"), "w") as f:
            f.write(answer.stdout)
        if answer.returncode != 0:
            log("%s answered something else:\n%s" % (name, answer.stdout))
            self.stop(server)
            return None
        return server

    def stop(self, server):
        server.stop()
        self.running.remove(server)

    def stop_all(self):
        for server in list(self.running):
            self.stop(server)

    def servers(self):
        k = self.knobs
        for rnd in range(1, k.rounds + 1):
            for name in k.servers:
                server = self.start(name)
                if not server:
                    continue
                for c in k.concurrency:
                    log("round %d: %s at c=%d" % (rnd, name, c))
                    self.record("point server=%s c=%d round=%d %s" % (
                        name, c, rnd, measured_point(k, server, "-c", c, "-d", k.duration, "--warmup", k.warmup)))
                self.stop(server)

    def interleaved(self):
        """Server CPU per answer, the steadier measure on a shared machine: the servers run side by side,
        idle but for the one being loaded, and take turns in short points, the order turning every
        round, so that whatever else the machine does falls on all of them alike."""
        k = self.knobs
        if k.interleaved_rounds <= 0:
            return
        started = []
        for name in k.interleaved_servers:
            server = self.start(name, name + "-interleaved")
            if server:
                started.append((name, server))
            else:
                log("%s did not come up for the interleaved rounds" % name)
        for rnd in range(1, k.interleaved_rounds + 1):
            order = [started[(i + rnd) % len(started)] for i in range(len(started))]
            for c in (16, 64):
                for name, server in order:
                    log("interleaved round %d: %s at c=%d" % (rnd, name, c))
                    self.record("interleaved server=%s c=%d round=%d %s" % (
                        name, c, rnd, measured_point(k, server, "-c", c, "-d", k.interleaved_seconds, "--warmup", 0)))
        for _, server in started:
            self.stop(server)

    def forwarded(self):
        """A host-answered command against a library-answered one, on the same host; the order flips
        every round so that neither always runs on a fresher host."""
        k = self.knobs
        server = self.start("kylocalserve", "kylocalserve-get_cur_user", CUR_USER_TARGET, CUR_USER_BODY)
        if not server:
            return
        commands = {"is_installed": (IS_INSTALLED_TARGET, IS_INSTALLED_BODY),
                    "get_cur_user": (CUR_USER_TARGET, CUR_USER_BODY)}
        for rnd in range(1, k.rounds + 1):
            order = ["is_installed", "get_cur_user"] if rnd % 2 else ["get_cur_user", "is_installed"]
            for c in (1, 16):
                for cmd in order:
                    target, body = commands[cmd]
                    log("round %d: forwarded %s at c=%d" % (rnd, cmd, c))
                    self.record("forwarded cmd=%s c=%d round=%d %s" % (cmd, c, rnd, measured_point(
                        k, server, "-c", c, "-d", k.duration, "--warmup", k.warmup, "--target", target, "--expect", body)))
        self.stop(server)

    def rss(self):
        k = self.knobs
        if k.rss_requests <= 0:
            return
        server = self.start("kylocalserve")
        if not server:
            return
        start = server.rss_kib()
        loadgen(k, server.port, "-c", 16, "-n", 10000, "-d", 60, "--warmup", 0)
        warm = server.rss_kib()
        log("rss: %d requests at c=16" % k.rss_requests)
        result = loadgen(k, server.port, "-c", 16, "-n", k.rss_requests, "-d", 300, "--warmup", 0)
        self.record("rss start_kib=%d warm_kib=%d after_kib=%d requests=%d %s" % (
            start, warm, server.rss_kib(), k.rss_requests, result))
        self.stop(server)

    def syscalls(self):
        """System calls per request, counted by strace over a fixed number of requests."""
        k = self.knobs
        if k.strace_requests <= 0 or not shutil.which("strace"):
            return
        for name in ("kylocalserve", "qtcp", "epoll_floor"):
            server = self.start(name)
            if not server:
                continue
            loadgen(k, server.port, "-c", 1, "-n", 200, "-d", 10, "--warmup", 0)
            trace = "strace-%s.txt" % name
            tracer = subprocess.Popen(["strace", "-c", "-f", "-p", str(server.process.pid), "-o",
                                       os.path.join(self.raw, trace)], stderr=subprocess.DEVNULL)
            time.sleep(1)
            log("strace: %s over %d requests" % (name, k.strace_requests))
            result = loadgen(k, server.port, "-c", 1, "-n", k.strace_requests, "-d", 120, "--warmup", 0)
            tracer.send_signal(signal.SIGINT)
            tracer.wait()
            self.record("strace server=%s requests=%d file=%s %s" % (name, k.strace_requests, trace, result))
            self.stop(server)


def machine_lines(knobs):
    cpu = "?"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    return ["date=" + time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()), "nproc=%d" % (os.cpu_count() or 1),
            "cpu=" + cpu, "kernel=" + os.uname().release, "clk_tck=%d" % os.sysconf("SC_CLK_TCK"),
            "server_cpu=" + knobs.server_cpu, "load_cpus=" + knobs.load_cpus, "duration=" + knobs.duration,
            "warmup=" + knobs.warmup, "rounds=%d" % knobs.rounds, "interleaved_rounds=%d" % knobs.interleaved_rounds,
            "interleaved_seconds=" + knobs.interleaved_seconds, "host=" + (knobs.host or "none"),
            "host_commit=" + knobs.host_commit]


def measure(results):
    raw = os.path.join(results, "raw")
    os.makedirs(raw, exist_ok=True)
    for f in os.listdir(raw):
        if f.endswith((".answer", ".stdout", ".stderr")) or f.startswith("strace-"):
            os.remove(os.path.join(raw, f))
    knobs = Knobs(os.environ)
    with open(os.path.join(raw, "machine.txt"), "w") as f:
        f.write("\n".join(machine_lines(knobs)) + "\n")
    bench = Bench(knobs, raw)
    # A TERM (or Ctrl-C) ends the servers too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        bench.servers()
        bench.interleaved()
        bench.forwarded()
        bench.rss()
        bench.syscalls()
    finally:
        bench.stop_all()
        bench.points.close()
    summary = summarize(raw)
    latest = os.path.join(results, "latest.md")
    with open(latest, "w") as f:
        f.write(summary + "\n")
    draw_chart(raw, os.path.join(results, "requests-per-second.svg"))
    print(summary)
    log("written: %s (raw figures in %s)" % (latest, raw))


def draw_chart(raw, svg):
    if not shutil.which("gnuplot"):
        return
    chart = os.path.join(os.path.dirname(os.path.abspath(__file__)), "chart.gp")
    done = subprocess.run(["gnuplot", "-e", "data='%s'; out='%s'" % (os.path.join(raw, "requests.dat"), svg), chart])
    if done.returncode != 0:
        log("the chart was not drawn")


# ---- the summary -------------------------------------------------------------------------------------

def fields(line):
    kind, *rest = line.split()
    return kind, dict(kv.split("=", 1) for kv in rest if "=" in kv)


def read_points(raw):
    points, forwarded, rss, strace = {}, {}, None, []
    interleaved = {}
    with open(os.path.join(raw, "points.txt")) as f:
        for line in f:
            if not line.strip():
                continue
            kind, d = fields(line)
            if kind == "point":
                points.setdefault((d["server"], int(d["c"])), []).append(d)
            elif kind == "forwarded":
                forwarded.setdefault((d["cmd"], int(d["c"])), []).append(d)
            elif kind == "rss":
                rss = d
            elif kind == "strace":
                strace.append(d)
            elif kind == "interleaved":
                interleaved.setdefault((d["server"], int(d["c"])), []).append(d)
    return median_rounds(points), median_rounds(forwarded), rss, strace, interleaved


def median_rounds(points):
    """With several rounds, the round with the median requests/s stands for the point."""
    chosen = {}
    for key, runs in points.items():
        runs.sort(key=lambda d: float(d.get("rps", 0)))
        chosen[key] = dict(runs[(len(runs) - 1) // 2], spread=spread(runs))
    return chosen


def spread(runs):
    rps = [float(d.get("rps", 0)) for d in runs]
    if len(rps) < 2 or statistics.median(rps) == 0:
        return ""
    return "±%.0f%%" % (50 * (max(rps) - min(rps)) / statistics.median(rps))


def read_machine(raw):
    m = {}
    with open(os.path.join(raw, "machine.txt")) as f:
        for line in f:
            if "=" in line:
                k, v = line.rstrip("\n").split("=", 1)
                m[k] = v
    return m


def num(d, key):
    try:
        return float(d[key])
    except (KeyError, TypeError, ValueError):
        return None


def ratio(a, b):
    return a / b if a is not None and b else None


def fmt_ratio(r):
    return "n/a" if r is None else "%.2f×" % r


def verdict(ok):
    return "n/a" if ok is None else ("met" if ok else "**not met**")


def cpu_per_request(d, clk_tck):
    """Server CPU µs per answer as (user, system), from /proc ticks around the point."""
    try:
        u0, s0 = map(int, d["cpu_before"].split(","))
        u1, s1 = map(int, d["cpu_after"].split(","))
        n = int(d["ok_all"])
    except (KeyError, ValueError):
        return None
    if n == 0:
        return None
    tick_us = 1e6 / clk_tck
    return (u1 - u0) * tick_us / n, (s1 - s0) * tick_us / n


def fmt_cpu(d, clk_tck):
    cpu = cpu_per_request(d, clk_tck)
    return "n/a" if cpu is None else "%.0f (%.0f + %.0f)" % (cpu[0] + cpu[1], cpu[0], cpu[1])


def others_share(d):
    """Share of the server's CPU that went to anything but the server during the point."""
    try:
        b0, i0 = map(int, d["cpu0_before"].split(","))
        b1, i1 = map(int, d["cpu0_after"].split(","))
        u0, s0 = map(int, d["cpu_before"].split(","))
        u1, s1 = map(int, d["cpu_after"].split(","))
    except (KeyError, ValueError):
        return "n/a"
    total = (b1 - b0) + (i1 - i0)
    if total <= 0:
        return "n/a"
    return "%.0f%%" % max(0.0, 100.0 * ((b1 - b0) - (u1 - u0) - (s1 - s0)) / total)


def main_table(points, concurrencies, servers, clk_tck):
    out = ["| server | clients | req/s | p50 µs | p99 µs | p99.9 µs | errors | server CPU µs/req (user + sys) "
           "| others on its CPU | kylocalserve ÷ this (req/s) |",
           "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for c in concurrencies:
        ky = points.get(("kylocalserve", c))
        for s in servers:
            d = points.get((s, c))
            if not d:
                continue
            rps = num(d, "rps")
            out.append("| %s | %d | %.0f%s | %s | %s | %s | %s | %s | %s | %s |" % (
                LABELS[s], c, rps, (" " + d["spread"]) if d["spread"] else "", d["p50_us"], d["p99_us"],
                d.get("p999_us", "?"), d["errors"], fmt_cpu(d, clk_tck), others_share(d), fmt_ratio(ratio(num(ky, "rps") if ky else None, rps))))
    return out


def interleaved_cpu(interleaved, clk_tck):
    """Median server CPU µs per answer over the interleaved rounds, with the lowest and highest."""
    out = {}
    for key, runs in interleaved.items():
        values = []
        for d in runs:
            cpu = cpu_per_request(d, clk_tck)
            if cpu is not None:
                values.append(cpu[0] + cpu[1])
        if values:
            out[key] = (statistics.median(values), min(values), max(values), len(values))
    return out


def interleaved_table(cpu):
    if not cpu:
        return []
    out = ["| server | clients | server CPU µs per answer (median) | lowest | highest | rounds "
           "| this ÷ kylocalserve (CPU per answer) |", "|---|---:|---:|---:|---:|---:|---:|"]
    for c in sorted({c for (_, c) in cpu}):
        ky = cpu.get(("kylocalserve", c))
        for s in SERVERS:
            v = cpu.get((s, c))
            if not v:
                continue
            out.append("| %s | %d | %.1f | %.1f | %.1f | %d | %s |" % (
                LABELS[s], c, v[0], v[1], v[2], v[3], fmt_ratio(ratio(v[0], ky[0] if ky else None))))
    return out


def goals(points, forwarded, rss, cpu=None):
    def rps(s, c):
        d = points.get((s, c))
        return num(d, "rps") if d else None

    def p99(s, c):
        d = points.get((s, c))
        return num(d, "p99_us") if d else None

    def cpu_ratio(s, c):
        a, b = (cpu or {}).get((s, c)), (cpu or {}).get(("kylocalserve", c))
        return ratio(a[0], b[0]) if a and b else None

    rows = ["| goal | measured | verdict |", "|---|---|---|"]
    for c in (16, 64):
        r = cpu_ratio("qthttpserver", c)
        rows.append("| c=%d: kylocalserve ≥ 1.05× Qt HttpServer (server CPU per answer, interleaved) | %s | %s |"
                    % (c, fmt_ratio(r), verdict(None if r is None else r >= 1.05)))
        r = ratio(rps("kylocalserve", c), rps("qthttpserver", c))
        rows.append("| c=%d: kylocalserve ≥ 1.05× Qt HttpServer (req/s) | %s | %s |"
                    % (c, fmt_ratio(r), verdict(None if r is None else r >= 1.05)))
        r = cpu_ratio("qtcp", c)
        rows.append("| c=%d: kylocalserve ≥ 0.8× plain QTcpServer (server CPU per answer, interleaved) | %s | %s |"
                    % (c, fmt_ratio(r), verdict(None if r is None else r >= 0.8)))
        r = ratio(rps("kylocalserve", c), rps("qtcp", c))
        rows.append("| c=%d: kylocalserve ≥ 0.8× plain QTcpServer (req/s) | %s | %s |"
                    % (c, fmt_ratio(r), verdict(None if r is None else r >= 0.8)))
    a, b = p99("kylocalserve", 64), p99("qthttpserver", 64)
    rows.append("| c=64: kylocalserve p99 ≤ Qt HttpServer p99 | %s | %s |" % (
        "n/a" if a is None or b is None else "%.0f µs vs %.0f µs" % (a, b),
        verdict(None if a is None or b is None else a <= b)))
    for c in (1, 16):
        fi, fg = forwarded.get(("is_installed", c)), forwarded.get(("get_cur_user", c))
        if fi and fg and num(fi, "rps") and num(fg, "rps"):
            # Cost of a request: the time one client waits per request in a closed loop (1 / req/s).
            r = num(fi, "rps") / num(fg, "rps")
            rows.append("| c=%d: forwarded get_cur_user ≤ 1.2× the cost of is_installed (time per request) | %s | %s |"
                        % (c, fmt_ratio(r), verdict(r <= 1.2)))
        else:
            rows.append("| c=%d: forwarded get_cur_user ≤ 1.2× the cost of is_installed | n/a | n/a |" % c)
    if rss:
        growth = (int(rss["after_kib"]) - int(rss["warm_kib"])) / 1024
        from_start = (int(rss["after_kib"]) - int(rss["start_kib"])) / 1024
        rows.append("| RSS growth ≤ 1 MiB over %s requests (after a 10,000-request warm-up) | %+.2f MiB "
                    "(%+.2f MiB counted from start) | %s |"
                    % (format(int(rss["requests"]), ","), growth, from_start, verdict(growth <= 1.0)))
    else:
        rows.append("| RSS growth ≤ 1 MiB over 1,000,000 requests | n/a | n/a |")
    return rows


def forwarded_table(forwarded, clk_tck):
    if not forwarded:
        return []
    out = ["| command | clients | req/s | p50 µs | p99 µs | errors (bad answers) | server CPU µs/req (user + sys) "
           "| others on its CPU |",
           "|---|---:|---:|---:|---:|---:|---:|---:|"]
    for (cmd, c), d in sorted(forwarded.items(), key=lambda kv: (kv[0][1], kv[0][0] != "is_installed")):
        out.append("| %s | %d | %s%s | %s | %s | %s (%s) | %s | %s |" % (
            cmd, c, d["rps"], (" " + d["spread"]) if d["spread"] else "", d["p50_us"], d["p99_us"], d["errors"],
            d["bad"], fmt_cpu(d, clk_tck), others_share(d)))
    return out


def parse_strace(path):
    calls = {}
    if not os.path.exists(path):
        return calls
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) < 4 or not parts[0][0].isdigit():
                continue
            name = parts[-1]
            if name != "total":  # columns: %time seconds usecs/call calls [errors] syscall
                calls[name] = int(parts[3])
    calls["total"] = sum(calls.values())
    return calls


def strace_table(raw, strace):
    if not strace:
        return []
    per = {}
    for d in strace:
        calls = parse_strace(os.path.join(raw, d["file"]))
        n = int(d["requests"])
        if calls and n:
            per[d["server"]] = {k: v / n for k, v in calls.items()}
    if not per:
        return []
    servers = [s for s in SERVERS if s in per]
    names = sorted({k for p in per.values() for k, v in p.items() if k != "total" and v >= 0.05},
                   key=lambda k: -max(p.get(k, 0) for p in per.values()))
    out = ["| system call | " + " | ".join(LABELS[s] for s in servers) + " |",
           "|---|" + "---:|" * len(servers)]
    for k in names:
        out.append("| %s | " % k + " | ".join("%.2f" % per[s].get(k, 0) for s in servers) + " |")
    out.append("| **all** | " + " | ".join("**%.1f**" % per[s].get("total", 0) for s in servers) + " |")
    return out


def answer_headers(raw):
    out = []
    for s in SERVERS:
        path = os.path.join(raw, s + ".answer")
        if not os.path.exists(path):
            continue
        with open(path, "rb") as f:
            head = f.read().split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
        names = [h.split(":", 1)[0] for h in head[1:]]
        out.append("- %s: `%s`, headers %s" % (LABELS[s], head[0], ", ".join(names)))
    return out


def write_chart_data(raw, points, concurrencies, servers):
    """requests.dat for chart.gp: one row per server, the median round's requests/s at each concurrency."""
    with open(os.path.join(raw, "requests.dat"), "w") as f:
        f.write("server " + " ".join("c=%d" % c for c in concurrencies) + "\n")
        for s in servers:
            values = []
            for c in concurrencies:
                d = points.get((s, c))
                values.append("%.0f" % num(d, "rps") if d and num(d, "rps") is not None else "NaN")
            f.write('"%s" %s\n' % (LABELS[s], " ".join(values)))


def summarize(raw):
    m = read_machine(raw)
    points, forwarded, rss, strace, interleaved = read_points(raw)
    concurrencies = sorted({c for (_, c) in points})
    servers = [s for s in SERVERS if any((s, c) in points for c in concurrencies)]
    lines = ["# kylocalserve benchmark: %s" % m.get("date", "?"), "",
             "Machine: %s CPUs, %s, Linux %s. Every server pinned to CPU %s, the load generator to CPUs %s. "
             "Each point: %s s warm-up, then %s s measured; %s round(s)%s. A new TCP connection per request, "
             "the answer read to EOF; latency from connect start to EOF. Host: `%s` (commit %s)."
             % (m.get("nproc"), m.get("cpu"), m.get("kernel"), m.get("server_cpu"), m.get("load_cpus"),
                m.get("warmup"), m.get("duration"), m.get("rounds"),
                ", the median round shown with its spread" if m.get("rounds", "1") != "1" else "",
                m.get("host"), m.get("host_commit")), "",
             "## Requests/s and latency, is_installed", ""]
    clk_tck = int(m.get("clk_tck") or 100)
    write_chart_data(raw, points, concurrencies, servers)
    lines += main_table(points, concurrencies, servers, clk_tck)
    cpu = interleaved_cpu(interleaved, clk_tck)
    lines += ["", "## Goals", ""] + goals(points, forwarded, rss, cpu)
    if cpu:
        lines += ["", "## Server CPU per answer, interleaved rounds (is_installed, %s s a point)"
                  % m.get("interleaved_seconds", "?"), ""] + interleaved_table(cpu)
    if forwarded:
        lines += ["", "## Forwarded (host-answered) command against a library-answered one", ""]
        lines += forwarded_table(forwarded, clk_tck)
    if rss:
        lines += ["", "## Resident memory of kylocalserve-host (VmRSS)", "",
                  "| at start | after 10,000 requests | after %s more at c=16 | growth over those |" %
                  format(int(rss["requests"]), ","), "|---:|---:|---:|---:|",
                  "| %s KiB | %s KiB | %s KiB | %+d KiB |" % (rss["start_kib"], rss["warm_kib"], rss["after_kib"],
                                                          int(rss["after_kib"]) - int(rss["warm_kib"])),
                  "", "That run: %s req/s, %s errors." % (rss.get("rps"), rss.get("errors"))]
    st = strace_table(raw, strace)
    if st:
        lines += ["", "## System calls per request (strace -c -f, one client, %s requests)" % strace[0]["requests"],
                  ""] + st
    hd = answer_headers(raw)
    if hd:
        lines += ["", "## What each server answered (body identical for all, checked byte for byte)", ""] + hd
    return "\n".join(lines)


def main(argv):
    if len(argv) == 2 and argv[1] == "measure":
        measure(os.environ.get("BENCH_RESULTS", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "results")))
    elif len(argv) == 3 and argv[1] == "summarize":
        print(summarize(argv[2]))
    else:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
