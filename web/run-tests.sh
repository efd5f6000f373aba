#!/usr/bin/env bash
# Installs what the page tests need (only what is missing), then runs them.
#
#   web/run-tests.sh            unit tests, then the browser test
#   web/run-tests.sh unit       unit tests only (node, no browser)
#   web/run-tests.sh browser    browser test only
#
# The browser test needs KYLOCALSERVE_HOST=path/to/kylocalserve-host (it fails without it
# unless KYLOCALSERVE_SKIP_BROWSER=1); its screenshot goes to KYLOCALSERVE_ARTIFACTS (/tmp).
# It holds ports 10301-10305 and expects the host on 10306, so where it can (root with
# unshare and ip) it runs in a network namespace of its own: other hosts on the machine,
# or tests run in parallel, cannot take those ports. KYLOCALSERVE_NETNS=0 turns that off.
set -euo pipefail

what=${1:-all}
case $what in all|unit|browser) ;; *) echo "usage: $0 [all|unit|browser]" >&2; exit 2 ;; esac
web_dir=$(cd "$(dirname "$0")" && pwd)

apt_missing=()
command -v node >/dev/null 2>&1 || apt_missing+=(nodejs)
if [ "$what" != unit ]; then
  command -v npm >/dev/null 2>&1 || apt_missing+=(npm)
  if [ "${KYLOCALSERVE_SKIP_BROWSER:-}" != 1 ]; then
    command -v chromium >/dev/null 2>&1 || apt_missing+=(chromium)
    fc-list 2>/dev/null | grep -qi 'wenquanyi zen hei' || apt_missing+=(fonts-wqy-zenhei)
    command -v python3 >/dev/null 2>&1 || apt_missing+=(python3)
    [ "${KYLOCALSERVE_NETNS:-1}" = 0 ] || command -v ip >/dev/null 2>&1 || apt_missing+=(iproute2)
  fi
fi
if [ ${#apt_missing[@]} -gt 0 ]; then
  echo "installing ${apt_missing[*]}" >&2
  apt-get update >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y "${apt_missing[@]}" >&2
fi

cd "$web_dir"
status=0
if [ "$what" != browser ]; then
  node --test test/ || status=1
fi
if [ "$what" != unit ]; then
  if [ "${KYLOCALSERVE_SKIP_BROWSER:-}" != 1 ] && [ ! -d node_modules/playwright-core ]; then
    npm ci --ignore-scripts --no-audit --no-fund >&2
  fi
  if [ "${KYLOCALSERVE_NETNS:-1}" != 0 ] && unshare -n ip link set lo up 2>/dev/null; then
    unshare -n sh -c 'ip link set lo up && exec node --test e2e/browser.test.mjs' || status=1
  else
    [ "${KYLOCALSERVE_NETNS:-1}" = 0 ] || echo "no private network namespace here; running on the shared loopback" >&2
    node --test e2e/browser.test.mjs || status=1
  fi
fi
exit $status
