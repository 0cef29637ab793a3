#!/usr/bin/env bash
# Builds and tests on Debian 13 (trixie) as well: in a bare trixie root made
# with debootstrap (tests/support/debian_root.sh trixie-build, cached outside
# the clone), the run set-up script installs what the build needs exactly as
# on a Debian 13 machine, then the host is built with its C++ tests, the
# tests run, and the Debian package is built and checked by lintian.
#
# The sources are copied into the root with rsync by content, so files that
# did not change keep their times and the build folders inside the root stay
# incremental; ccache (its cache also inside the root) covers a clean clone,
# whose files are all new. Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(bash tests/support/debian_root.sh trixie-build | tail -n 1)
work=$root/work
mkdir -p "$work/vistrel"

# Tracked and untracked sources; build folders, dependencies and the page's
# output stay the root's own (excluded paths are not deleted either).
rsync -rlc --delete --exclude=/.git --exclude='/build*' --exclude=node_modules --exclude=/ui/dist \
  --exclude=/tests/e2e/artifacts ./ "$work/vistrel/"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# The root trusts the certificate authorities this machine adds to Debian's
# (a network may pass HTTPS through a proxy of its own); npm needs them.
mkdir -p "$root/usr/local/share/ca-certificates"
if [ -d /usr/local/share/ca-certificates ]; then
  rsync -rc --delete /usr/local/share/ca-certificates/ "$root/usr/local/share/ca-certificates/"
fi
# No package may start a service from inside the root (Avahi, D-Bus).
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod +x "$root/usr/sbin/policy-rc.d"
trap 'rm -f "$root/usr/sbin/policy-rc.d"' EXIT

# Private mount namespace: the root's mounts go away with the run.
unshare --mount --propagation private sh -c '
  mount -t proc proc "$0/proc" && mount --rbind /dev "$0/dev" && mount -t tmpfs tmpfs "$0/tmp" || exit 1
  exec chroot "$0" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive CCACHE_DIR=/work/ccache \
    NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt \
    CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache \
    bash -euo pipefail -c "
      cd /work/vistrel
      update-ca-certificates >/dev/null
      . /etc/os-release
      echo \"== \$PRETTY_NAME: the run set-up\"
      scripts/install-deps.sh
      # The C++ tests stream through the stand-in UxPlay with the GStreamer
      # tools and check the relayed video with ffprobe.
      . scripts/lib/packages.sh
      install_debian_packages ccache gstreamer1.0-tools gstreamer1.0-plugins-ugly ffmpeg
      echo \"== \$PRETTY_NAME: build and C++ tests\"
      BUILD_DIR=/work/build scripts/build.sh
      # The fuzzing run needs clang and libFuzzer, which the test machine has.
      ctest --test-dir /work/build --output-on-failure --timeout 600 -E fuzz
      echo \"== \$PRETTY_NAME: the Debian package\"
      scripts/package.sh
      ccache --show-stats | grep -Ei \"hit|miss\" | head -n 4 || true
    "' "$root"
