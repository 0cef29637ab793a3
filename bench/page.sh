#!/usr/bin/env bash
# Page path benchmark in the WebKitGTK window and in Chromium.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh >/dev/null
if [ -n "${DISPLAY:-}" ]; then
  node bench/page_bench.mjs
else
  xvfb-run -a -s "-screen 0 1920x1080x24" node bench/page_bench.mjs
fi
