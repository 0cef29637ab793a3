#!/usr/bin/env bash
# Soak of the window at 1080p60: bash bench/soak.sh [MINUTES] (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh >/dev/null
exec node bench/soak_bench.mjs "${1:-60}"
