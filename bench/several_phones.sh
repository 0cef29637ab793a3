#!/usr/bin/env bash
# Several phones at once: two and four simulated phones through the
# application's own UxPlay, in the window and in Chromium, each on an Xvfb
# display of its own.
#   bash bench/several_phones.sh [window] [chromium] [2x720p30] [4x720p30] [2x1080p30]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh >/dev/null
scripts/start-services.sh
exec node bench/several_phones_bench.mjs "$@"
