#!/usr/bin/env bash
# Builds and tests on Debian 13 (trixie) as well: in a bare trixie root made
# with debootstrap (tests/support/debian_root.sh trixie-build, cached outside
# the clone), the run set-up script installs what the build needs exactly as
# on a Debian 13 machine, then the host is built with its C++ tests, the
# tests run, and the Debian package is built, checked by lintian, installed
# with what it depends on (its own UxPlay must run there: -v names the pin)
# and purged again. Then the simulated phone, from this machine, mirrors
# through the UxPlay built there (run in the root): the code keeps out a
# sender without it, and a recording holds the pictures and the sound.
#
# The sources are copied into the root with rsync by content, so files that
# did not change keep their times and the build folders inside the root stay
# incremental; ccache (its cache also inside the root) covers a clean clone,
# whose files are all new. Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(bash tests/support/debian_root.sh trixie-build | tail -n 1)
work=$root/work
mkdir -p "$work/vistrel"

. scripts/lib/debian_root_run.sh
copy_sources_into "$work/vistrel"
run_in_debian_root "$root" '
  cd /work/vistrel
  . /etc/os-release
  echo "== $PRETTY_NAME: the run set-up"
  scripts/install-deps.sh
  # The C++ tests stream through the stand-in UxPlay with the GStreamer
  # tools, check the relayed video with ffprobe, and read the desktop media
  # player back with playerctl.
  . scripts/lib/packages.sh
  install_debian_packages ccache gstreamer1.0-tools gstreamer1.0-plugins-ugly ffmpeg playerctl
  echo "== $PRETTY_NAME: build and C++ tests"
  BUILD_DIR=/work/build scripts/build.sh
  # The fuzzing run needs clang and libFuzzer, which the test machine has.
  ctest --test-dir /work/build --output-on-failure --timeout 600 -E fuzz
  echo "== $PRETTY_NAME: the Debian package"
  scripts/package.sh
  echo "== $PRETTY_NAME: the package installed"
  apt-get install -y -qq ./build-release/vistrel_*.deb >/dev/null
  . third_party/uxplay/release.env
  /usr/lib/vistrel/uxplay/uxplay -v | grep -F "UxPlay version $UXPLAY_VERSION;"
  vistrel --version
  apt-get purge -y -qq vistrel >/dev/null
  [ ! -e /usr/lib/vistrel ] || { echo "error: /usr/lib/vistrel is left after the purge" >&2; exit 1; }
  ccache --show-stats | grep -Ei "hit|miss" | head -n 4 || true
' CCACHE_DIR=/work/ccache CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache

echo "== Debian 13's build of the application's UxPlay: the simulated phone, the code and a recording with sound"
scripts/start-services.sh
(cd tests/e2e && VISTREL_DEBIAN13_ROOT=$root ../../scripts/with-display.sh npm test --silent -- \
  --test-name-pattern="built on Debian 13" code_password.test.mjs recording.test.mjs)
