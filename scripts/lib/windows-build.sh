# Sourced by the Windows test scripts: installs what the Windows build and
# its tests need, makes UxPlay for Windows (cached; its FFmpeg is what the
# recorder links), configures build-win/ (once) with the mingw-w64 toolchain
# and builds the targets given (all when none).
BUILD_DIR=${BUILD_DIR:-build-win}
source scripts/lib/packages.sh
WINDOWS_PACKAGES=(
  g++-mingw-w64-x86-64-posix wine64
  cmake ninja-build
  googletest nlohmann-json3-dev "$BOOST_DEV_PACKAGE" libbrotli-dev
  chromium
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly
  nsis  # the installer (scripts/build-installer.sh)
  librsvg2-bin icoutils  # the icon: rsvg-convert renders the sizes, icotool packs them
)

windows_build() {
  install_debian_packages "${WINDOWS_PACKAGES[@]}"
  bash scripts/build-windows-uxplay.sh "$BUILD_DIR/uxplay-bundle"
  if [ ! -f "$BUILD_DIR/build.ninja" ]; then
    cmake -S windows -B "$BUILD_DIR" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVISTREL_WINDOWS_FFMPEG="$PWD/$BUILD_DIR/uxplay-bundle-ffmpeg"
  fi
  ninja -C "$BUILD_DIR" -j 2 "$@"
}
