#!/usr/bin/env bash
# The browser-mode end-to-end session against the Windows build: builds
# vistrel.exe and the Windows stand-in UxPlay into build-win/, prepares the
# Wine prefix of scripts/test-windows.sh, and runs
# tests/e2e/windows_session.test.mjs, which starts vistrel.exe under Wine
# and drives Debian's Chromium against the page it serves.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build-win}
PACKAGES=(
  g++-mingw-w64-x86-64-posix wine64
  cmake ninja-build
  googletest nlohmann-json3-dev libboost1.81-dev libbrotli-dev
  chromium
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly
)

source scripts/lib/packages.sh
install_debian_packages "${PACKAGES[@]}"

if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S windows -B "$BUILD_DIR" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
ninja -C "$BUILD_DIR" -j 2 vistrel fake_uxplay

if [ ! -d tests/e2e/node_modules ]; then
  (cd tests/e2e && npm ci --silent)
fi

source scripts/lib/wine.sh
export BUILD_DIR VISTREL_WINDOWS_E2E=1

status=0
(cd tests/e2e && timeout 600 npm test --silent -- windows_session.test.mjs "$@") || status=$?

wine_end
exit "$status"
