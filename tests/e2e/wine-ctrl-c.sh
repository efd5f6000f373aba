#!/bin/sh
# SPDX-License-Identifier: MIT
# wine-ctrl-c.sh WINE HOST_EXE: Ctrl+C as Wine delivers it (SIGINT to the program becomes CTRL_C_EVENT
# for its console handler) ends the reference host cleanly: the listener closed, exit status 0. A test
# under Wine cannot send a console event itself: run from a pipe it has no console.
set -u
[ $# = 2 ] || { echo "usage: $0 WINE HOST_EXE" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$1" "$2" >"$work/out" 2>"$work/err" &
host=$!
tries=0
until grep -q '^listening on 127.0.0.1:' "$work/out"; do
    tries=$((tries + 1))
    if [ $tries -gt 300 ] || ! kill -0 $host 2>/dev/null; then
        echo "the host did not start:"; cat "$work/err"; kill -9 $host 2>/dev/null; exit 1
    fi
    sleep 0.1
done
kill -INT $host
# A bound, not a measure: a host that ignores the event would keep the test waiting for ever.
(sleep 30 && kill -9 $host) >/dev/null 2>&1 &
guard=$!
wait $host
status=$?
kill $guard 2>/dev/null
cat "$work/err"
[ $status = 0 ] || { echo "exit status $status, not 0"; exit 1; }
grep -q 'kylocalserve-host: listener closed' "$work/err" || { echo "the listener was not closed"; exit 1; }
echo "Ctrl+C ended the host with 0 after closing the listener"
