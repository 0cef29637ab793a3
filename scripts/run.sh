#!/usr/bin/env bash
# Installs everything, builds, and starts Vistrel in its window (under a
# virtual display when there is none).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
scripts/start-services.sh
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build/vistrel "$@"
else
  echo "No display: starting Vistrel under Xvfb."
  exec xvfb-run -a -s "-screen 0 1920x1080x24" build/vistrel "$@"
fi
