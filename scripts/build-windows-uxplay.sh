#!/usr/bin/env bash
# Cross-builds UxPlay for 64-bit Windows with mingw-w64, with the smallest
# GStreamer runtime it runs with, from the sources pinned in
# windows/uxplay/versions.env: Debian's source packages of one suite (fetched
# through a private apt configuration under the cache that checks them
# against the suite's signed index) and the files kept in third_party/
# (checked by SHA-256). One recipe a library in windows/uxplay/recipes/; the
# build itself is scripts/windows-uxplay/engine.mjs (tested by
# tests/scripts/windows_uxplay_engine.test.mjs).
#
#   scripts/build-windows-uxplay.sh [OUT]   (OUT relative to the repository)
#
# OUT (default build-win/uxplay-bundle) receives the bundle: uxplay.exe and
# the DLLs it and the plugins need, the plugins in lib/gstreamer-1.0/, the
# licence texts in licenses/. OUT-sources.tar receives every source file the
# build used with the build itself, OUT-ffmpeg FFmpeg's static libraries and
# headers, which vistrel.exe's recorder links.
#
# Cached under ${VISTREL_WINDOWS_UXPLAY_CACHE:-/var/cache/vistrel/windows-uxplay}
# (each library, and the finished bundle: a run that finds it only copies it
# out); the heavy work runs under nice -n 10 with at most two jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v node >/dev/null || { echo "error: node is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
exec node scripts/windows-uxplay/engine.mjs "$@"
