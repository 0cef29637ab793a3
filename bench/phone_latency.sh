#!/usr/bin/env bash
# Phone-to-screen delay: the Vistrel window and Chromium beside UxPlay's own
# window, through Debian's UxPlay, on the display (Xvfb when there is none);
# each engine also painting with drawImage instead of the page's converter.
#   bash bench/phone_latency.sh [uxplay] [window] [window-drawimage]
#       [chromium] [chromium-drawimage] [--1080p60]   (all receivers by default)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${VISTREL_BUILD_DIR:-build}
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  scripts/build.sh >/dev/null
fi
ninja -C "$BUILD_DIR" -j 2 vistrel screen_pixel >/dev/null
scripts/start-services.sh
exec scripts/with-display.sh node bench/phone_latency_bench.mjs "$@"
