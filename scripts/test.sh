#!/usr/bin/env bash
# Installs everything, builds, and runs every test suite: the C++ tests
# (CTest), the page's unit tests (Vitest) and the end-to-end tests (the real
# host with Chromium and with the WebKitGTK window, under Xvfb when there is
# no display).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --with-tests
scripts/build.sh
scripts/start-services.sh

echo "== C++ tests"
ctest --test-dir build --output-on-failure --timeout 600

echo "== page unit tests"
(cd ui && npm test --silent)

echo "== end-to-end tests"
(cd tests/e2e && ../../scripts/with-display.sh npm test --silent -- ./*.test.mjs)
echo "== all tests passed"
