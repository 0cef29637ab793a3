#!/usr/bin/env bash
# Installs everything, builds, and runs every test suite: the C++ tests
# (CTest, the host tests again under ThreadSanitizer, and the Windows build's
# tests under Wine), the page's unit
# tests (Vitest) and the end-to-end tests (the real
# host with Chromium and with the WebKitGTK window, under Xvfb when there is
# no display), then the Debian package, installed, run and purged.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --with-tests
echo "== a fresh Debian 12 machine: the test set-up installs every program the builds call"
bash scripts/check-fresh-setup.sh
scripts/build.sh
scripts/start-services.sh

echo "== C++ tests"
ctest --test-dir build --output-on-failure --timeout 600

echo "== host tests under ThreadSanitizer"
if [ ! -f build-tsan/build.ninja ]; then
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVISTREL_SANITIZE=thread >/dev/null
fi
ninja -C build-tsan host_tests
# GLib is not built with TSan: tests/tsan.supp says why its insides are left out.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" build-tsan/tests/host_tests --gtest_brief=1

echo "== the Windows UxPlay build's engine: cache keys, build order, DLL closure, the recipes"
node --test tests/scripts/
echo "== Windows build: platform layer and host services under Wine"
bash scripts/test-windows.sh --gtest_brief=1
echo "== Windows build: vistrel.exe --serve under Wine with Chromium"
bash scripts/e2e-windows.sh
echo "== Windows installer: UxPlay for Windows (cross-built, cached), silent install, the installed --serve and its own UxPlay, silent uninstall under Wine"
bash scripts/build-installer.sh
bash scripts/check-windows-uxplay.sh
bash scripts/test-installer.sh

echo "== Debian 13's and unstable's UxPlay: minimal roots (cached in ${VISTREL_ROOTS_CACHE:-/var/cache/vistrel/roots})"
for suite in trixie sid; do
  time bash tests/support/debian_root.sh "$suite" >/dev/null
done

echo "== the simulated iPhone's own pieces"
node --test tests/support/airplay_sender/

echo "== page unit tests"
(cd ui && npm test --silent)

echo "== end-to-end tests"
(cd tests/e2e && ../../scripts/with-display.sh npm test --silent -- ./*.test.mjs)

echo "== the Debian package"
bash scripts/test-package.sh

echo "== Debian 13: the run set-up, the build, the C++ tests and the package in a trixie root"
time bash scripts/test-debian13.sh
echo "== all tests passed"
