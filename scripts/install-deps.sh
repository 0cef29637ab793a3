#!/usr/bin/env bash
# Installs every Debian and npm package Vistrel needs to build, run and test.
# Safe to run again: only what is missing is installed.
set -euo pipefail
cd "$(dirname "$0")/.."

DEBIAN_PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libboost1.81-dev nlohmann-json3-dev libbrotli-dev libgtest-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev
  # run: the AirPlay server (the distribution's; 1.62 or newer), the
  # GStreamer plugins its video tail needs, and the discovery daemon
  uxplay avahi-daemon dbus
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-libav
  # tests: a display, browsers and their drivers, a decoder to check video
  xvfb xauth x11-utils chromium webkit2gtk-driver ffmpeg procps
  # tests: minimal roots holding other Debian releases' own UxPlay
  debootstrap gpgv util-linux
  # the Windows build, cross-compiled and tested under Wine
  g++-mingw-w64-x86-64-posix wine64
)

source scripts/lib/packages.sh
install_debian_packages "${DEBIAN_PACKAGES[@]}"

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
if [ "${1:-}" = "--with-tests" ]; then
  npm_install tests/e2e
fi
