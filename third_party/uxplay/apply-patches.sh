#!/usr/bin/env bash
# Applies the fixes carried for the pinned UxPlay release to an unpacked
# source tree, or lists them (their paths, in order) for the build to depend on:
#   apply-patches.sh SOURCE_DIR
#   apply-patches.sh --list
# patches/series gives their order (one file name a line, # starts a
# comment). A patch that does not apply exactly stops the build: the release
# and the patches are pinned together.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

series_patches() {
  [ -f "$here/patches/series" ] || return 0
  local name
  while read -r name; do
    name=${name%%#*}
    name=$(echo "$name" | xargs)
    if [ -n "$name" ]; then echo "$here/patches/$name"; fi
  done <"$here/patches/series"
}

if [ "$1" = --list ]; then
  series_patches
  exit 0
fi
source_dir=$1
series_patches | while read -r patch; do
  echo "applying $(basename "$patch")"
  patch -d "$source_dir" -p1 --forward --fuzz=0 --no-backup-if-mismatch --quiet <"$patch"
done
