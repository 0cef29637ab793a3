#!/usr/bin/env bash
# The Windows build and its tests: cross-compiles core, the Win32 platform
# layer, the host services and the Windows tests with mingw-w64 into
# build-win/, then runs the tests under Wine in a prefix of their own.
# Extra arguments go to the test executable (e.g. --gtest_filter=Loopback.*).
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/lib/windows-build.sh
windows_build

source scripts/lib/wine.sh

# A run that hangs (a pipe that never ends, say) must not hold the machine.
status=0
timeout 600 "$WINE" "$BUILD_DIR/windows_tests.exe" "$@" || status=$?

wine_end
exit "$status"
