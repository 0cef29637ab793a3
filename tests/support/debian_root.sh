#!/usr/bin/env bash
# Makes a minimal Debian root holding a distribution's own UxPlay release, so
# the host can be tested against the real thing (see chroot_uxplay.sh), or a
# bare Debian 13 to build in (see scripts/test-debian13.sh):
#
#   tests/support/debian_root.sh trixie         # uxplay 1.71
#   tests/support/debian_root.sh sid            # uxplay 1.73
#   tests/support/debian_root.sh trixie-build   # minbase, certificates only
#   tests/support/debian_root.sh bookworm-build # the same for Debian 12
#
# The root is made with debootstrap from the Debian mirror this machine's apt
# uses (scripts/lib/apt_mirror.sh), its Release file checked against the
# host's Debian keyring (for sid, if that keyring is too old, against the
# keyring inside the already verified trixie root). It lives outside the
# clone, in $VISTREL_ROOTS_CACHE/SUITE (default
# /var/cache/vistrel/roots/SUITE), so later runs only reuse it. It is built in
# a temporary folder beside that and renamed into place when complete; a lock
# keeps two runs from building the same root at once. Needs root.
#
# Prints the root's path as its last line on stdout; progress goes to stderr.
set -euo pipefail

name=${1:-}
packages="uxplay gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad"
check="/usr/bin/uxplay -v"
case "$name" in
  trixie | sid) suite=$name ;;
  trixie-build | bookworm-build)
    suite=${name%-build}
    packages=ca-certificates
    check=true
    ;;
  *) echo "usage: $0 trixie|sid|trixie-build|bookworm-build" >&2; exit 2 ;;
esac
cache=${VISTREL_ROOTS_CACHE:-/var/cache/vistrel/roots}
root=$cache/$name
stamp=.vistrel-root-complete
log() { echo "debian_root[$name]: $*" >&2; }

if [ -f "$root/$stamp" ]; then echo "$root"; exit 0; fi
[ "$(id -u)" -eq 0 ] || { log "must run as root (debootstrap and chroot)"; exit 1; }

mkdir -p "$cache"
exec 9>"$cache/$name.lock"
log "waiting for the lock on $cache/$name.lock"
flock 9
if [ -f "$root/$stamp" ]; then echo "$root"; exit 0; fi

# shellcheck source=scripts/lib/apt_mirror.sh
source "$(dirname "$0")/../../scripts/lib/apt_mirror.sh"
mapfile -t sources < <(apt_source_files)
if ! mirror=$(apt_debian_mirror "${sources[@]}"); then
  log "no Debian mirror is configured in /etc/apt/sources.list or /etc/apt/sources.list.d/*.sources; configure apt first."
  exit 1
fi
log "mirror $mirror"

if ! command -v debootstrap >/dev/null; then
  log "installing debootstrap"
  apt-get install -y debootstrap >&2 || { apt-get update >&2 && apt-get install -y debootstrap >&2; }
fi

# Leftovers of an interrupted build. Every mount of a build lives in its own
# mount namespace, so nothing is mounted below them any more.
for old in "$cache/.$name.tmp."* "$root"; do
  [ -e "$old" ] && { log "removing unfinished $old"; rm -rf --one-file-system "$old"; }
done

# Which keyring verifies the suite's Release file: the host's, or for a suite
# signed with a key newer than the host knows, the one of the trixie root.
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
release=$(mktemp)
trap 'rm -f "$release"' EXIT
/usr/lib/apt/apt-helper download-file "$mirror/dists/$suite/InRelease" "$release" >&2
if ! gpgv --keyring "$keyring" "$release" 2>/dev/null; then
  [ "$suite" != trixie ] && [ "$suite" != bookworm ] || { log "the host keyring does not verify $suite"; exit 1; }
  log "the host keyring does not verify $suite; using the trixie root's keyring"
  trixie=$(bash "$0" trixie | tail -n 1)
  keyring=$trixie/usr/share/keyrings/debian-archive-keyring.gpg
  gpgv --keyring "$keyring" "$release" 2>/dev/null || { log "no keyring verifies $suite"; exit 1; }
fi

tmp=$cache/.$name.tmp.$$
log "debootstrap into $tmp (keyring $keyring)"
# Private mount namespaces: whatever debootstrap or a package script mounts
# in the root goes away with them, even when interrupted.
unshare --mount --propagation private \
  debootstrap --variant=minbase --keyring="$keyring" "$suite" "$tmp" "$mirror" >&2

# Apt inside the root installs the rest (debootstrap's own resolver cannot
# follow virtual packages), from the package lists debootstrap just verified.
# The archive's snapshot may be older than its Valid-Until allows, and no
# package may start a service.
echo 'Acquire::Check-Valid-Until "false";' >"$tmp/etc/apt/apt.conf.d/99vistrel-no-valid-until"
printf '#!/bin/sh\nexit 101\n' >"$tmp/usr/sbin/policy-rc.d"
chmod +x "$tmp/usr/sbin/policy-rc.d"
log "installing $packages"
# shellcheck disable=SC2016,SC2086
unshare --mount --propagation private sh -c '
  mount -t proc proc "$0/proc" && mount --rbind /dev "$0/dev" || exit 1
  exec chroot "$0" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "$@"' "$tmp" $packages >&2
rm "$tmp/usr/sbin/policy-rc.d"
chroot "$tmp" apt-get clean
# shellcheck disable=SC2086
chroot "$tmp" $check >&2 </dev/null
chroot "$tmp" dpkg-query -W ${packages%% *} >"$tmp/$stamp"
mv "$tmp" "$root"
log "ready: $(cat "$root/$stamp")"
echo "$root"
