#!/usr/bin/env bash
# Applies the upstream fixes carried for the pinned UxPlay release to an
# unpacked source tree:
#   apply-patches.sh SOURCE_DIR
# Each patch is named by the upstream commit it comes from; patches/series
# gives their order (one file name a line, # starts a comment). A patch that
# does not apply exactly stops the build: the release and the patches are
# pinned together.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$1
[ -f "$here/patches/series" ] || exit 0
while read -r name; do
  name=${name%%#*}
  name=$(echo "$name" | xargs)
  [ -n "$name" ] || continue
  echo "applying $name"
  patch -d "$source_dir" -p1 --forward --fuzz=0 --no-backup-if-mismatch --quiet <"$here/patches/$name"
done <"$here/patches/series"
