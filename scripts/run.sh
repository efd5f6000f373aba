#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the reference host, starts it, and serves the demo page on 127.0.0.1.
# Installs what is missing. Stop with Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
ky_for_release
# shellcheck disable=SC2086
ky_need $KY_BUILD_PACKAGES $KY_RUN_PACKAGES
[ "$KY_QT_PRIMARY" = 6 ] || echo "note: this release has no Qt 6: the host is built with Qt $KY_QT_PRIMARY"

. scripts/build.sh
ky_build build/run --target kylocalserve-host -- -DCMAKE_BUILD_TYPE=Release -DKYLOCALSERVE_BUILD_TESTS=OFF \
    -DKYLOCALSERVE_QT_MAJOR="$KY_QT_PRIMARY"
exec bash web/serve-demo.sh build/run/examples/kylocalserve-host "$@"
