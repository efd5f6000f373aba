#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The page client's tests.
#
#   web/run-tests.sh setup                 installs what they need (Debian packages, npm ci)
#   web/run-tests.sh unit                  unit tests only (node, no browser)
#   web/run-tests.sh browser [TEST...]     browser tests, each in chromium and in firefox-esr
#   web/run-tests.sh check attw|publint|publish
#                                          the package as npm users get it: its types under every
#                                          module resolution (attw --pack), its manifest
#                                          (publint --strict), and npm publish --dry-run (offline)
#   web/run-tests.sh                       unit, then browser
#
# Only `setup` installs anything; the other modes say what is missing and stop. A TEST is a file
# (web/e2e/discovery.test.mjs) or its short name (discovery); without one, every web/e2e/*.test.mjs
# runs. KYLOCALSERVE_BROWSERS=chromium (or firefox) picks one browser.
#
# The browser tests need KYLOCALSERVE_HOST=path/to/kylocalserve-host (they fail without it unless
# KYLOCALSERVE_SKIP_BROWSER=1); screenshots and figures go to KYLOCALSERVE_ARTIFACTS (/tmp). They
# hold ports of 10301-11300, so they run in a network namespace of their own (and a process
# namespace, so that nothing they start outlives them, whichever way they end): as root,
# through a user namespace where that is allowed, or through password-less sudo (a chroot
# allows no user namespace); where none can be had they are skipped (exit 77).
# KYLOCALSERVE_NETNS=0 runs them on the shared loopback instead. KYLOCALSERVE_NODE names another
# node binary (default: node).
set -euo pipefail

what=${1:-all}
[ $# -gt 0 ] && shift
case $what in setup|all|unit|browser|check) ;; *) echo "usage: $0 [setup|unit|browser [TEST...]|check attw|publint|publish]" >&2; exit 2 ;; esac
web_dir=$(cd "$(dirname "$0")" && pwd)
node=${KYLOCALSERVE_NODE:-node}

if [ "$what" = setup ]; then
  # shellcheck source=scripts/packages.sh
  . "$web_dir/../scripts/packages.sh"
  # Debian's own nodejs (18 on Debian 12, 20 on 13) is what the npm packages are pinned for. A node or npm that is
  # already there stays: another nodejs build (which brings its own npm) conflicts with Debian's npm.
  wanted=()
  for pkg in $KY_WEB_PACKAGES iproute2; do
    case $pkg in
      nodejs) command -v node >/dev/null 2>&1 && continue ;;
      npm) command -v npm >/dev/null 2>&1 && continue ;;
    esac
    wanted+=("$pkg")
  done
  ky_need "${wanted[@]}"
  cd "$web_dir"
  if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    log=$(mktemp)
    if ! npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >"$log" 2>&1; then
      echo "$0: npm ci failed in $web_dir:" >&2
      grep -E '^npm (ERR|error)' "$log" >&2 || tail -n 20 "$log" >&2
      rm -f "$log"
      exit 1
    fi
    rm -f "$log"
  fi
  exit 0
fi

missing() {
  echo "$0: $1 is missing; run: bash web/run-tests.sh setup" >&2
  exit 1
}
command -v "$node" >/dev/null 2>&1 || missing node

cd "$web_dir"
if [ "$what" = check ]; then
  command -v npm >/dev/null 2>&1 || missing npm
  case ${1:-} in
    attw)
      [ -x node_modules/.bin/attw ] || missing "web/node_modules (npm ci)"
      exec "$node" node_modules/.bin/attw --pack package ;;
    publint)
      [ -x node_modules/.bin/publint ] || missing "web/node_modules (npm ci)"
      exec "$node" node_modules/.bin/publint --strict package ;;
    # --offline: what would be published, without a login or a word to the registry.
    publish) cd package && exec npm publish --dry-run --offline ;;
    *) echo "usage: $0 check attw|publint|publish" >&2; exit 2 ;;
  esac
fi
status=0
if [ "$what" != browser ]; then
  # The package's tests build the client and check its types.
  [ -d node_modules/esbuild ] && [ -d node_modules/typescript ] || missing "web/node_modules (npm ci)"
  command -v npm >/dev/null 2>&1 || missing npm
  "$node" --test test/ || status=1
fi
[ "$what" = unit ] && exit $status

tests=()
if [ $# -eq 0 ]; then
  tests=(e2e/*.test.mjs)
else
  for t in "$@"; do
    if [ -f "$OLDPWD/$t" ] || [ -f "$t" ]; then
      [ -f "$OLDPWD/$t" ] && t="$OLDPWD/$t"
      tests+=("$(cd "$(dirname "$t")" && pwd)/$(basename "$t")")
    elif [ -f "e2e/$t.test.mjs" ]; then tests+=("e2e/$t.test.mjs")
    else echo "$0: no browser test $t (looked for $t and web/e2e/$t.test.mjs)" >&2; exit 2
    fi
  done
fi

if [ "${KYLOCALSERVE_SKIP_BROWSER:-}" != 1 ]; then
  [ -d node_modules/playwright-core ] && [ -d node_modules/puppeteer-core ] || missing "web/node_modules (npm ci)"
  command -v chromium >/dev/null 2>&1 || missing chromium
  command -v firefox-esr >/dev/null 2>&1 || missing firefox-esr
fi

# One file at a time: every file holds ports of the same fixed range.
run_all='status=0; for t in "$@"; do "$KY_NODE" --test "$t" || status=1; done; exit $status'
export KY_NODE=$node
# Browser profiles and watched folders go to a temporary folder of this run, removed with it.
run_tmp=$(mktemp -d "${TMPDIR:-/tmp}/kls-web-tests.XXXXXX")
export TMPDIR=$run_tmp
group=
finish() {
  [ -z "$group" ] || kill -TERM -- -"$group" 2>/dev/null || true
  rm -rf "$run_tmp"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

ns=${KYLOCALSERVE_NETNS:-1}
if [ "$ns" != 0 ]; then
  # A loopback and a process namespace of their own: when they end, or this script is killed, the
  # kernel ends every process inside, browsers and hosts included. 77 is CTest's "skipped".
  rc=0
  sh "$web_dir/../tests/support/private-loopback.sh" --pid bash -c "$run_all" run "${tests[@]}" || rc=$?
  if [ $rc = 77 ]; then
    echo "$0: skipped; KYLOCALSERVE_NETNS=0 runs the tests on the shared loopback anyway" >&2
    exit 77
  fi
  [ $rc = 0 ] || status=1
else
  # Its own process group, ended on the way out, so that nothing it starts outlives it.
  set -m
  bash -c "$run_all" run "${tests[@]}" &
  group=$!
  wait $group || status=1
fi
exit $status
