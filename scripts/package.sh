#!/usr/bin/env bash
# Builds the Debian package: a Release build without tests in build-release/,
# installed stripped into build-release/vistrel_<version>_<arch>.deb by CPack,
# then checked by lintian (its report: build-release/lintian.txt). Needs what
# scripts/install-deps.sh installs; installs CPack's and lintian's own tools.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=build-release
source scripts/lib/packages.sh
install_debian_packages file lintian

# Debian's hardening flags, as dpkg-buildpackage passes them; CMake reads the
# compiler flags from the environment when it first configures, and has no
# CPPFLAGS of its own. No -g: the package is stripped anyway.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CFLAGS_MAINT_STRIP=-g DEB_CXXFLAGS_MAINT_STRIP=-g
eval "$(dpkg-buildflags --export=sh)"
export CFLAGS="$CFLAGS $CPPFLAGS" CXXFLAGS="$CXXFLAGS $CPPFLAGS"

if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVISTREL_BUILD_TESTS=OFF
fi
ninja -C "$BUILD_DIR"
rm -f "$BUILD_DIR"/vistrel_*.deb
(cd "$BUILD_DIR" && cpack -G DEB)

deb=$(ls "$BUILD_DIR"/vistrel_*.deb)
echo "== lintian $deb"
# Errors fail the script.
lintian --info --fail-on error "$deb" | tee "$BUILD_DIR/lintian.txt"
echo "== package: $deb ($(du -k "$deb" | cut -f1) KiB, installed $(dpkg-deb -f "$deb" Installed-Size) KiB)"
