#!/usr/bin/env bash
# Proves on a bare Debian 12 machine that the test set-up installs every
# program the builds and the tests call: in a fresh copy of the cached
# minbase root (tests/support/debian_root.sh bookworm-build), with this
# machine's Node.js and .NET SDK as our machines come with them, runs
# scripts/install-deps.sh --with-tests, configures the main and the Windows
# CMake trees as scripts/build.sh and scripts/lib/windows-build.sh do (a
# missing program fails a find_program(... REQUIRED)), and looks up each
# program our scripts and tests run.
#
# The result is cached outside the clone under the SHA-256 of the files that
# decide it (the set-up scripts, this script, every CMakeLists.txt and
# cmake/*.cmake), so it only runs again when one of them changes. Needs root
# and the network.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/debian_root_run.sh

roots=${VISTREL_ROOTS_CACHE:-/var/cache/vistrel/roots}
cache=$(dirname "$roots")/fresh-setup

# The programs our scripts (scripts/*.sh, scripts/lib/*.sh), test support
# (tests/support/*.sh) and tests (tests/e2e/*.mjs, the C++ tests) run;
# "a|b" is one program found under either name. node, npm and dotnet come
# with the machine.
programs=(
  # the builds
  cmake ninja c++ pkg-config clang++ node npm dotnet
  x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres x86_64-w64-mingw32-strip
  rsvg-convert icotool makensis
  # UxPlay for Windows
  x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-objdump x86_64-w64-mingw32-ar x86_64-w64-mingw32-ranlib
  meson flex bison autoreconf libtoolize dpkg-source patch
  # the Debian package and its checks
  cpack ctest dpkg-buildflags dpkg-shlibdeps dpkg-deb file lintian desktop-file-validate appstreamcli
  # running: the AirPlay server's services, a virtual display; Debian's own
  # UxPlay, which the tests run beside the application's
  uxplay avahi-daemon dbus-daemon pgrep xvfb-run xauth
  # the tests: streams, browsers and drivers, windows, Wine, the installer's page
  gst-launch-1.0 ffmpeg ffprobe chromium WebKitWebDriver xwininfo xprop avahi-browse python3 ss ip
  "wine64|/usr/lib/wine/wine64" "wineserver|/usr/lib/wine/wineserver" curl strings
  # the Debian roots
  debootstrap gpgv rsync unshare flock /usr/lib/apt/apt-helper
  # the stand-in UxPlay and the tests' small helpers
  setpriv perl getconf ps timeout
)

decided_by=(scripts/install-deps.sh scripts/lib/packages.sh scripts/lib/windows-build.sh scripts/check-fresh-setup.sh)
mapfile -t -O "${#decided_by[@]}" decided_by < <(
  find . \( -path ./.git -o -path './build*' -o -name node_modules \) -prune -o \
    \( -name CMakeLists.txt -o -path './cmake/*.cmake' \) -type f -print | sed 's|^\./||' | LC_ALL=C sort)
key=$(sha256sum "${decided_by[@]}" | sha256sum | cut -d' ' -f1)
stamp=$cache/$key
if [ -f "$stamp" ]; then
  echo "fresh set-up check: unchanged since $(head -n 1 "$stamp"), skipped"
  exit 0
fi
[ "$(id -u)" -eq 0 ] || { echo "error: the fresh set-up check must run as root (chroot)" >&2; exit 1; }
for machine_program in /usr/bin/node /usr/lib/node_modules/npm /usr/share/dotnet/dotnet; do
  [ -e "$machine_program" ] || { echo "error: $machine_program is missing: this machine lacks what ours come with" >&2; exit 1; }
done

seconds() { echo $(($(date +%s) - $1)); }

start=$(date +%s)
pristine=$(bash tests/support/debian_root.sh bookworm-build | tail -n 1)
took_root=$(seconds "$start")

fresh=$(mktemp -d "$(dirname "$pristine")/.fresh-setup.XXXXXX")
trap 'rm -rf --one-file-system "$fresh"' EXIT
trap 'exit 130' INT TERM
cp -a "$pristine/." "$fresh/"
mkdir -p "$fresh/work/vistrel"
# Debian 12's Node.js (18) is too old; the machines come with 20.
cp -a /usr/bin/node "$fresh/usr/bin/node"
mkdir -p "$fresh/usr/lib/node_modules"
cp -a /usr/lib/node_modules/npm "$fresh/usr/lib/node_modules/"
ln -sf ../lib/node_modules/npm/bin/npm-cli.js "$fresh/usr/bin/npm"
# The .NET SDK restores the WebView2 SDK in the Windows configure.
cp -a /usr/share/dotnet "$fresh/usr/share/dotnet"
ln -sf ../share/dotnet/dotnet "$fresh/usr/bin/dotnet"
copy_sources_into "$fresh/work/vistrel"

# step LOG COMMAND [ENV=VALUE...]: runs COMMAND in the copy's sources, its
# output kept in LOG; when it fails, shows the log from CMake's first error on
# (else its end).
step() {
  local log=$1 command=$2
  shift 2
  run_in_debian_root "$fresh" "cd /work/vistrel && { $command; } >/work/$log 2>&1 ||
    { grep -A 40 -m 1 'CMake Error' /work/$log || tail -n 30 /work/$log; exit 1; }" "$@"
}

echo "== a bare Debian 12: scripts/install-deps.sh --with-tests"
start=$(date +%s)
step setup.log "scripts/install-deps.sh --with-tests"
took_setup=$(seconds "$start")

echo "== the main tree's configure"
start=$(date +%s)
step configure.log "cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo"
took_configure=$(seconds "$start")

echo "== the Windows tree's configure"
start=$(date +%s)
# shellcheck disable=SC2016
step configure-windows.log 'cmake -S windows -B build-win -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo' \
  MSBUILDDISABLENODEREUSE=1 DOTNET_CLI_TELEMETRY_OPTOUT=1  # no MSBuild node left running in the copy
took_configure_windows=$(seconds "$start")

echo "== the programs our scripts and tests run"
run_in_debian_root "$fresh" "programs=($(printf '%q ' "${programs[@]}"))"'
  missing=()
  for program in "${programs[@]}"; do
    found=false
    IFS="|" read -ra names <<<"$program"
    for name in "${names[@]}"; do
      if command -v "$name" >/dev/null; then found=true; fi
    done
    $found || missing+=("$program")
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "error: missing after the set-up: ${missing[*]}" >&2
    exit 1
  fi'

mkdir -p "$cache"
times="the root $took_root s, the set-up $took_setup s, the configures $took_configure s (main) and $took_configure_windows s (Windows)"
printf '%s\n%s\n' "$(date '+%Y-%m-%d %H:%M')" "$times" >"$stamp.partial"
mv "$stamp.partial" "$stamp"
echo "fresh set-up check passed: $times"
