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

# Debian's wine64 package installs no launcher in /usr/bin.
WINE=$(command -v wine64 || true)
[ -n "$WINE" ] || WINE=/usr/lib/wine/wine64
export WINEPREFIX="$PWD/$BUILD_DIR/wineprefix"
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer prompts
WINESERVER=$(dirname "$WINE")/wineserver
[ -x "$WINESERVER" ] || WINESERVER=wineserver
# Started first, with its output closed, so that it never holds the pipe of
# whoever reads this script's output (it would outlive the tests in it).
# It fails harmlessly when one already serves this prefix.
"$WINESERVER" -p5 </dev/null >/dev/null 2>&1 || true
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$WINE" wineboot --init </dev/null >/dev/null 2>&1
fi

# A run that hangs (a pipe that never ends, say) must not hold the machine.
status=0
timeout 600 "$WINE" "$BUILD_DIR/windows_tests.exe" "$@" || status=$?

# Everything in this prefix was started by this script: end what is left
# (Wine's services, a child a failed test did not stop). "wineserver -w" is
# no use here: where nothing reaps orphans, the ended server stays a zombie
# and the wait never returns.
timeout 30 "$WINESERVER" -k 2>/dev/null || true
exit "$status"
