#!/usr/bin/env bash
# The browser-mode end-to-end session against the Windows build: builds
# vistrel.exe and the Windows stand-in UxPlay into build-win/, prepares the
# Wine prefix of scripts/test-windows.sh, and runs
# tests/e2e/wine_session.test.mjs, which starts vistrel.exe under Wine
# and drives Debian's Chromium against the page it serves, and
# tests/e2e/wine_window.test.mjs, the window with a stand-in WebView2
# runtime (under Xvfb when there is no display).
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/lib/windows-build.sh
windows_build vistrel standin_uxplay webview2_standin
# The window test closes Wine's window through X with the Linux build's helper.
[ -x build/tests/x11_close_window ] || scripts/build.sh

if [ ! -d tests/e2e/node_modules ]; then
  (cd tests/e2e && npm ci --silent)
fi

source scripts/lib/wine.sh
export BUILD_DIR VISTREL_WINDOWS_E2E=1

status=0
(cd tests/e2e && timeout 900 ../../scripts/with-display.sh npm test --silent -- \
  wine_session.test.mjs wine_window.test.mjs "$@") || status=$?

wine_end
exit "$status"
