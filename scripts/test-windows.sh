#!/usr/bin/env bash
# The Windows build and its tests: cross-compiles core, the Win32 platform
# layer, the host services and the Windows tests with mingw-w64 into
# build-win/, then runs the tests under Wine in a prefix of their own.
# Extra arguments go to the test executable (e.g. --gtest_filter=Loopback.*).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build-win}
PACKAGES=(
  g++-mingw-w64-x86-64-posix wine64
  cmake ninja-build
  googletest nlohmann-json3-dev libboost1.81-dev
)

source scripts/lib/packages.sh
install_debian_packages "${PACKAGES[@]}"

if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S windows -B "$BUILD_DIR" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
ninja -C "$BUILD_DIR" -j 2

source scripts/lib/wine.sh

# A run that hangs (a pipe that never ends, say) must not hold the machine.
status=0
timeout 600 "$WINE" "$BUILD_DIR/windows_tests.exe" "$@" || status=$?

wine_end
exit "$status"
