#!/bin/sh
# Runs a Debian release's own UxPlay from a root made by debian_root.sh, as
# the host's UxPlay executable:
#
#   VISTREL_UXPLAY_ROOT=$(tests/support/debian_root.sh sid | tail -n 1)
#   VISTREL_UXPLAY=$PWD/tests/support/chroot_uxplay.sh
#
# VISTREL_UXPLAY_IN_ROOT names another UxPlay inside the root (default
# /usr/bin/uxplay): the application's own, built there for that release.
#
# It ends up as that root's UxPlay under this very process id (each
# step execs the next), so signals sent to it reach UxPlay itself. Arguments,
# environment, standard input and output pass through untouched. The mounts
# it needs live in a mount namespace of its own and vanish with UxPlay:
# /dev, /proc, /tmp, the system bus (/run/dbus, for the Avahi daemon) and the
# folder of $UXPLAYRC, at the same paths. The network is the host's, so
# UxPlay reaches listeners on 127.0.0.1. Needs root.
root=${VISTREL_UXPLAY_ROOT:-}
program=${VISTREL_UXPLAY_IN_ROOT:-/usr/bin/uxplay}
if [ -z "$root" ] || [ ! -x "$root$program" ]; then
  echo "chroot_uxplay.sh: VISTREL_UXPLAY_ROOT does not name a root with $program" >&2
  exit 1
fi
# shellcheck disable=SC2016
exec unshare --mount --propagation private sh -c '
  root=$1 program=$2
  shift 2
  # Bind $1 at the same path inside the root, unless it is already there.
  share() {
    [ -d "$1" ] || return 0
    [ "$root$1" -ef "$1" ] && return 0
    mkdir -p "$root$1" && mount --rbind "$1" "$root$1"
  }
  share /dev && mount -t proc proc "$root/proc" && share /tmp && share /run/dbus || exit 1
  case "${UXPLAYRC:-}" in
    /*/*) share "${UXPLAYRC%/*}" || exit 1 ;;
  esac
  exec chroot "$root" "$program" "$@"
' chroot_uxplay "$root" "$program" "$@"
