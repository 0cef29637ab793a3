#!/usr/bin/env bash
# Runs every benchmark and prints its figures: the video relay against
# GStreamer, the frame channel (bridge) and the page path, the last two in the
# WebKitGTK window and in Chromium.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "== video relay"
bash bench/relay.sh
echo
echo "== frame channel"
bash bench/bridge.sh
echo
echo "== page path"
bash bench/page.sh
