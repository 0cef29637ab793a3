#!/usr/bin/env bash
# Runs every benchmark and prints its figures: the video relay against
# GStreamer, the frame channel (bridge) and the page path, the last two in the
# WebKitGTK window and in Chromium, the phone-to-screen delay (alone and
# beside a second phone), several phones at once, and what
# UxPlay does with a hostile peer's requests.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "== video relay"
bash bench/relay.sh
echo
echo "== recording"
bash bench/recording.sh
echo
echo "== frame channel"
bash bench/bridge.sh
echo
echo "== page path"
bash bench/page.sh
echo
echo "== phone to screen"
bash bench/phone_latency.sh
echo
echo "== several phones at once"
bash bench/several_phones.sh
bash bench/phone_latency.sh window chromium --second-phone
echo
echo "== UxPlay under hostile requests"
bash bench/fuzz_uxplay.sh
