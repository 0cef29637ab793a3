#!/usr/bin/env bash
# Installs what building and running need (scripts/install-deps.sh without
# --with-tests), builds the application and its own UxPlay (not the tests or
# benchmarks), and starts Vistrel in its window (under a virtual display when
# there is none).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh vistrel
scripts/start-services.sh
[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || echo "No display: starting Vistrel under Xvfb."
exec scripts/with-display.sh build/vistrel "$@"
