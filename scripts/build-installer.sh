#!/usr/bin/env bash
# The per-user Windows installer, built with NSIS from the Windows build:
# build-win/VistrelSetup-X.Y.Z.exe (the version from cmake/version.cmake).
# The files it installs come from WIN_BUILD_DIR (default build-win), or one by
# one from VISTREL_EXE, WEBVIEW2_LOADER and VISTREL_ICO; INSTALLER_DIR
# (default build-win) receives the installer and the files as packed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh
install_debian_packages nsis binutils-mingw-w64-x86-64

WIN_BUILD_DIR=${WIN_BUILD_DIR:-build-win}
INSTALLER_DIR=${INSTALLER_DIR:-build-win}
VISTREL_EXE=${VISTREL_EXE:-$WIN_BUILD_DIR/vistrel.exe}
WEBVIEW2_LOADER=${WEBVIEW2_LOADER:-$WIN_BUILD_DIR/WebView2Loader.dll}
VISTREL_ICO=${VISTREL_ICO:-$WIN_BUILD_DIR/vistrel.ico}

source scripts/lib/version.sh
version=$(project_version)
if ! [[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
  echo "error: no X.Y.Z version in cmake/version.cmake (found '$version')" >&2
  exit 1
fi
for input in "$VISTREL_EXE" "$WEBVIEW2_LOADER" "$VISTREL_ICO"; do
  [ -f "$input" ] || { echo "error: $input is missing (build the Windows application first)" >&2; exit 1; }
done

# The packed copies, kept so that the installer test can compare what was
# installed with them. The build carries debug information the installer
# has no use for (it is ten times larger with it).
payload="$INSTALLER_DIR/installer-payload"
rm -rf "$payload"
mkdir -p "$payload"
x86_64-w64-mingw32-strip -o "$payload/vistrel.exe" "$VISTREL_EXE"
cp "$WEBVIEW2_LOADER" "$payload/WebView2Loader.dll"
cp "$VISTREL_ICO" "$payload/vistrel.ico"

output="$INSTALLER_DIR/VistrelSetup-$version.exe"
rm -f "$output"
packed=$(realpath "$payload")
makensis -V2 -NOCD \
  -DVERSION="$version" \
  -DVISTREL_EXE="$packed/vistrel.exe" \
  -DWEBVIEW2_LOADER="$packed/WebView2Loader.dll" \
  -DICON="$packed/vistrel.ico" \
  -DOUTFILE="$(realpath -m "$output")" \
  packaging/windows/vistrel.nsi
echo "$output"
