#!/usr/bin/env bash
# Page path benchmark: the window and Chromium beside GStreamer's player, each
# on an Xvfb display of its own.
#   bash bench/page.sh ['1920x1080 60' | waiting] [--drawimage]
# --drawimage: the page paints with drawImage only, to set its own paint beside.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh >/dev/null
exec node bench/page_bench.mjs "$@"
