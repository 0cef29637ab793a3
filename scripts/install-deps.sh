#!/usr/bin/env bash
# Installs the Debian and npm packages Vistrel needs to build and run; with
# --with-tests also those of the tests, the Debian package's checks and the
# Windows build. Safe to run again: only what is missing is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh

RUN_PACKAGES=(
  # build (librsvg2-bin renders the PNG icons from the SVG)
  build-essential cmake ninja-build pkg-config
  "$BOOST_DEV_PACKAGE" nlohmann-json3-dev libbrotli-dev libgtest-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev librsvg2-bin
  # recordings: FFmpeg's muxer; the file manager opener for their folder
  libavformat-dev libavcodec-dev libavutil-dev xdg-utils
  # the application's own UxPlay (cmake/uxplay.cmake), patched and built
  # against these
  patch libplist-dev libavahi-compat-libdnssd-dev libgstreamer-plugins-base1.0-dev libssl-dev
  # run: the GStreamer plugins of UxPlay's video and sound, the discovery
  # daemon and the system bus it needs (started by scripts/start-services.sh,
  # with pgrep), and a virtual display for a machine without one
  avahi-daemon dbus procps
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  xvfb xauth
)
TEST_PACKAGES=(
  # the distribution's own UxPlay (Debian 12: 1.62), which the tests still
  # run beside the application's own
  uxplay
  # the depacketizer's fuzzing (libFuzzer), the window tests' X helper and
  # the page benchmark's screen-update counter
  clang libclang-rt-dev libx11-dev libxdamage-dev
  # the stand-in UxPlay's pipeline (x264enc is in -ugly) and the page
  # benchmark's native player (ximagesink)
  gstreamer1.0-tools gstreamer1.0-plugins-ugly gstreamer1.0-x
  # browsers and their drivers, window inspection, a decoder to check video
  x11-utils chromium webkit2gtk-driver ffmpeg
  # the simulated phone finds the receiver as a phone does, through Avahi;
  # its plist tests read back with Python's plistlib; ss finds ports, and
  # the Windows installer's session runs in a network namespace (ip, unshare)
  avahi-utils python3 iproute2
  # minimal roots holding other Debian releases' own UxPlay, and the Debian
  # 13 build (the sources go in with rsync)
  debootstrap gpgv util-linux rsync
  # the Windows build, cross-compiled and tested under Wine, and its
  # installer (NSIS; curl fetches the installed program's page; icotool
  # packs the icon)
  g++-mingw-w64-x86-64-posix wine64 nsis curl icoutils
  # UxPlay for Windows (scripts/build-windows-uxplay.sh): Debian's source
  # packages unpacked by dpkg-source and built with Meson and autotools
  dpkg-dev meson flex bison autoconf automake libtool
  # the Debian package's checks (CPack finds libraries with file)
  file lintian desktop-file-utils appstream
  # the recording test's stalled disk: a loop-mounted ext4 it freezes
  e2fsprogs mount
  # what a phone plays read back as the desktop reads it (MPRIS), on a
  # session bus of the test's own (dbus-daemon is in dbus)
  playerctl
)

with_tests=false
[ "${1:-}" = "--with-tests" ] && with_tests=true
if $with_tests; then
  install_debian_packages "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
else
  install_debian_packages "${RUN_PACKAGES[@]}"
fi

# Node.js builds the page: Debian's own when the system has none (Debian 13
# ships 20; Debian 12's 18 is too old, which the check below says).
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  install_debian_packages nodejs npm
fi

for tool in node npm cmake ninja; do
  command -v "$tool" >/dev/null || { echo "error: $tool is required but not installed" >&2; exit 1; }
done
node_major=$(node -p 'process.versions.node.split(".")[0]')
if [ "$node_major" -lt 20 ]; then
  echo "error: Node.js 20 or newer is required (found $(node --version))" >&2
  exit 1
fi

npm_install() {
  # npm ci when the lock file matches, else a plain install that records it.
  (cd "$1" && { npm ci --no-audit --no-fund --loglevel=error || npm install --no-audit --no-fund --loglevel=error; })
}
npm_install ui
if $with_tests; then
  npm_install tests/e2e
fi
