#!/usr/bin/env bash
# The per-user Windows installer, built with NSIS from the Windows build:
# build-win/VistrelSetup-X.Y.Z.exe (the version from cmake/version.cmake),
# and beside it VistrelSetup-X.Y.Z-sources.tar, the source of every
# third-party program and library it carries.
# The files it installs come from WIN_BUILD_DIR (default build-win), or one by
# one from VISTREL_EXE, WEBVIEW2_LOADER and VISTREL_ICO; UxPlay with its
# GStreamer runtime from UXPLAY_BUNDLE (default: scripts/build-windows-uxplay.sh
# makes it, or takes it from its cache, into WIN_BUILD_DIR/uxplay-bundle);
# INSTALLER_DIR (default build-win) receives the installer and the files as
# packed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh
# (The compiler names the cached UxPlay bundle: its version is in the key.)
install_debian_packages nsis binutils-mingw-w64-x86-64 gcc-mingw-w64-x86-64-posix

WIN_BUILD_DIR=${WIN_BUILD_DIR:-build-win}
INSTALLER_DIR=${INSTALLER_DIR:-build-win}
VISTREL_EXE=${VISTREL_EXE:-$WIN_BUILD_DIR/vistrel.exe}
WEBVIEW2_LOADER=${WEBVIEW2_LOADER:-$WIN_BUILD_DIR/WebView2Loader.dll}
VISTREL_ICO=${VISTREL_ICO:-$WIN_BUILD_DIR/vistrel.ico}
if [ -z "${UXPLAY_BUNDLE:-}" ]; then
  UXPLAY_BUNDLE=$WIN_BUILD_DIR/uxplay-bundle
  bash scripts/build-windows-uxplay.sh "$UXPLAY_BUNDLE"
fi

source scripts/lib/version.sh
version=$(project_version)
if ! [[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
  echo "error: no X.Y.Z version in cmake/version.cmake (found '$version')" >&2
  exit 1
fi
for input in "$VISTREL_EXE" "$WEBVIEW2_LOADER" "$VISTREL_ICO"; do
  [ -f "$input" ] || { echo "error: $input is missing (build the Windows application first)" >&2; exit 1; }
done
for input in "$UXPLAY_BUNDLE/uxplay.exe" "$UXPLAY_BUNDLE/lib/gstreamer-1.0" "$UXPLAY_BUNDLE-sources.tar"; do
  [ -e "$input" ] || { echo "error: $input is missing (scripts/build-windows-uxplay.sh makes it)" >&2; exit 1; }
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
cp -R "$UXPLAY_BUNDLE" "$payload/uxplay"

# The bundle's files one by one: the uninstaller removes exactly these, so
# that whatever else the user keeps in the folder stays.
uxplay_files="$payload/uxplay-files.nsh"
{
  echo "; Written by scripts/build-installer.sh: UxPlay's bundle, file by file."
  echo '!macro INSTALL_UXPLAY'
  (cd "$payload/uxplay" && find . -type d -printf '%P\n' | LC_ALL=C sort) | while IFS= read -r dir; do
    echo "  SetOutPath \"\$INSTDIR\\uxplay${dir:+\\${dir//\//\\}}\""
    (cd "$payload/uxplay/${dir:-.}" && find . -maxdepth 1 -type f -printf '%P\n' | LC_ALL=C sort) | while IFS= read -r file; do
      echo "  File \"$(realpath "$payload/uxplay/${dir:+$dir/}$file")\""
    done
  done
  echo '  SetOutPath "$INSTDIR"'
  echo '!macroend'
  echo '!macro UNINSTALL_UXPLAY'
  (cd "$payload/uxplay" && find . -type f -printf '%P\n' | LC_ALL=C sort) | while IFS= read -r file; do
    echo "  Delete \"\$INSTDIR\\uxplay\\${file//\//\\}\""
  done
  # Deepest folders first; RMDir keeps a folder that is not empty.
  (cd "$payload/uxplay" && find . -mindepth 1 -type d -printf '%P\n' | LC_ALL=C sort -r) | while IFS= read -r dir; do
    echo "  RMDir \"\$INSTDIR\\uxplay\\${dir//\//\\}\""
  done
  echo '  RMDir "$INSTDIR\uxplay"'
  echo '!macroend'
} >"$uxplay_files"

output="$INSTALLER_DIR/VistrelSetup-$version.exe"
rm -f "$output"
packed=$(realpath "$payload")
makensis -V2 -NOCD \
  -DVERSION="$version" \
  -DVISTREL_EXE="$packed/vistrel.exe" \
  -DWEBVIEW2_LOADER="$packed/WebView2Loader.dll" \
  -DICON="$packed/vistrel.ico" \
  -DUXPLAY_FILES="$packed/uxplay-files.nsh" \
  -DOUTFILE="$(realpath -m "$output")" \
  packaging/windows/vistrel.nsi
# What the GPL and LGPL ask to go with the programs: their source.
cp "$UXPLAY_BUNDLE-sources.tar" "$INSTALLER_DIR/VistrelSetup-$version-sources.tar"
echo "$output"
