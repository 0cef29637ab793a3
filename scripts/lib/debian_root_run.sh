# Runs a script inside a Debian root made by tests/support/debian_root.sh, as
# on a machine of that release: its own network set-up and certificate
# authorities (the host's added ones too: a network may pass HTTPS through a
# proxy of its own, and npm must trust it), no service started by a package,
# and a private mount namespace whose mounts go away with the run. Needs root.
#
#   run_in_debian_root ROOT 'bash script text' [ENV=VALUE ...]
run_in_debian_root() {
  local root=$1 script=$2
  shift 2
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  mkdir -p "$root/usr/local/share/ca-certificates"
  if [ -d /usr/local/share/ca-certificates ]; then
    rsync -rc --delete /usr/local/share/ca-certificates/ "$root/usr/local/share/ca-certificates/"
  fi
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod +x "$root/usr/sbin/policy-rc.d"
  local status=0
  # shellcheck disable=SC2016
  unshare --mount --propagation private sh -c '
    root=$1 script=$2
    shift 2
    mount -t proc proc "$root/proc" && mount --rbind /dev "$root/dev" && mount -t tmpfs tmpfs "$root/tmp" || exit 1
    exec chroot "$root" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
      LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt "$@" \
      bash -euo pipefail -c "update-ca-certificates >/dev/null; $script"' sh "$root" "$script" "$@" || status=$?
  rm -f "$root/usr/sbin/policy-rc.d"
  return "$status"
}

# Copies the tracked and untracked sources into DEST by content, so files
# that did not change keep their times and build folders there stay
# incremental; build folders, dependencies and the page's output stay
# DEST's own (excluded paths are not deleted either).
copy_sources_into() {
  rsync -rlc --delete --exclude=/.git --exclude='/build*' --exclude=node_modules --exclude=/ui/dist \
    --exclude=/tests/e2e/artifacts ./ "$1/"
}
