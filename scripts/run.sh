#!/usr/bin/env bash
# Installs what building and running need (scripts/install-deps.sh without
# --with-tests), builds, and starts Vistrel in its window (under a virtual
# display when there is none).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
scripts/start-services.sh
[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || echo "No display: starting Vistrel under Xvfb."
exec scripts/with-display.sh build/vistrel "$@"
