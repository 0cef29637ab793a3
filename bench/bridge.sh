#!/usr/bin/env bash
# Frame channel benchmark in the WebKitGTK window and in Chromium.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh >/dev/null
exec scripts/with-display.sh node bench/bridge_bench.mjs
