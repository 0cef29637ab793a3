#!/usr/bin/env bash
# Configures (once) and builds into build/ (BUILD_DIR): everything, or only
# the targets named (scripts/run.sh builds the application and its UxPlay
# alone). Incremental; the page is rebuilt only when files under ui/ change.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
ninja -C "$BUILD_DIR" "$@"
