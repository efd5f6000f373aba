#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Turns the raw figures of one bench/run.sh run into the markdown summary.

Input: the raw folder (points.txt, machine.txt, *.answer, strace-*.txt).
Output (stdout): tables of requests/s and latency per server and
concurrency, kylocalserve's ratio to each peer, the project's goals with the
measured figure next to each, memory, forwarded command, system calls.
"""
import os
import statistics
import sys

SERVERS = ["kylocalserve", "qthttpserver", "httplib", "nginx", "qtcp", "epoll_floor"]
LABELS = {
    "kylocalserve": "kylocalserve-host",
    "qthttpserver": "Qt HttpServer",
    "httplib": "cpp-httplib",
    "nginx": "nginx (1 worker)",
    "qtcp": "plain QTcpServer",
    "epoll_floor": "epoll floor (C)",
}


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


def main():
    raw = sys.argv[1]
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
    print("\n".join(lines))


if __name__ == "__main__":
    main()
