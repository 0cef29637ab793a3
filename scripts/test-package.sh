#!/usr/bin/env bash
# The Debian package as a user gets it: builds it (scripts/package.sh),
# installs it with apt-get, validates the installed desktop entry and
# AppStream metainfo, checks that it depends on no distribution UxPlay and
# carries its own, mirrors the simulated phone through that UxPlay from
# /usr/bin/vistrel, runs the browser-mode session (with the stand-in UxPlay)
# and the window, then purges it and checks that none of its files are
# left. Whatever happens, the machine's packages end as they were: what the
# test installed is purged. Needs root (or sudo) and the test packages
# (scripts/install-deps.sh --with-tests).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh

if dpkg-query -W -f='${Status}' vistrel 2>/dev/null | grep -q "install ok installed"; then
  echo "error: vistrel is installed; this test installs and purges it, so remove it first (apt-get purge vistrel)" >&2
  exit 1
fi

bash scripts/package.sh
deb=$(ls build-release/vistrel_*.deb)
version=$(dpkg-deb -f "$deb" Version)

installed_packages() { dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" { print $2 }' | sort; }
packages_before=$(mktemp)
installed_packages >"$packages_before"
restore() {
  local added
  mapfile -t added < <(comm -13 "$packages_before" <(installed_packages))
  if [ "${#added[@]}" -gt 0 ]; then
    echo "== purging what the test installed: ${added[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${added[@]}" >/dev/null
  fi
  rm -f "$packages_before"
  [ -z "${without_own:-}" ] || rm -rf "$without_own"
}
trap restore EXIT

echo "== apt-get install $deb"
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "./$deb" >/dev/null
package_files=$(dpkg -L vistrel)

echo "== desktop entry and metainfo as installed"
desktop_report=$(desktop-file-validate /usr/share/applications/com.vistrel.app.desktop 2>&1) || true
echo "${desktop_report:-valid}"
# Hints are advice; errors and warnings fail.
if grep -qE ': (error|warning):' <<<"$desktop_report"; then exit 1; fi
appstreamcli validate --no-net /usr/share/metainfo/com.vistrel.app.metainfo.xml

echo "== /usr/bin/vistrel --version"
answer=$(/usr/bin/vistrel --version)
[ "$answer" = "Vistrel $version" ] || { echo "error: --version says '$answer', the package is $version" >&2; exit 1; }

echo "== its own UxPlay"
. third_party/uxplay/release.env
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
if grep -qE '(^|, )uxplay( |,|$)' <<<"$depends"; then
  echo "error: the package depends on the distribution's uxplay" >&2
  exit 1
fi
told=$(/usr/lib/vistrel/uxplay/uxplay -v)
grep -qF "UxPlay version $UXPLAY_VERSION;" <<<"$told" ||
  { echo "error: /usr/lib/vistrel/uxplay/uxplay -v says '$told', the pin is $UXPLAY_VERSION" >&2; exit 1; }
for file in "$(basename "$UXPLAY_TARBALL")" series README.uxplay-source; do
  [ -f "/usr/share/doc/vistrel/uxplay/$file" ] || { echo "error: UxPlay's source lacks $file" >&2; exit 1; }
done

scripts/start-services.sh
[ -d tests/e2e/node_modules ] || (cd tests/e2e && npm ci --silent)
export VISTREL_BINARY=/usr/bin/vistrel
echo "== the simulated phone through $VISTREL_BINARY and its own UxPlay"
(cd tests/e2e && ../../scripts/with-display.sh npm test --silent -- \
  --test-name-pattern="own UxPlay.*(whole sessions|only a phone given the code)" phone_session.test.mjs code_password.test.mjs)
# The tests that name a stand-in UxPlay run the installed program from a
# folder without its own (a copy, the frame reader linked).
without_own=$(mktemp -d)
cp /usr/lib/vistrel/vistrel "$without_own/vistrel"
ln -s /usr/lib/vistrel/web-extensions "$without_own/web-extensions"
export VISTREL_BINARY_WITHOUT_OWN_UXPLAY=$without_own/vistrel
echo "== browser-mode session with $VISTREL_BINARY"
(cd tests/e2e && ../../scripts/with-display.sh npm test --silent -- session.test.mjs)
echo "== the window from $VISTREL_BINARY (its page and its frame reader)"
(cd tests/e2e && ../../scripts/with-display.sh npm test --silent -- \
  --test-name-pattern='opens at 1100 x 720 titled Vistrel|through the frame reader' window.test.mjs)

echo "== apt-get purge vistrel"
as_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq vistrel >/dev/null
left=()
while IFS= read -r path; do
  [ "$path" = "/." ] && continue
  # A folder shared with other packages (/usr/share/icons/hicolor/48x48/apps)
  # stays, and dpkg still names its other owners.
  if [ -e "$path" ] || [ -L "$path" ]; then
    [ -d "$path" ] && [ ! -L "$path" ] && dpkg -S "$path" >/dev/null 2>&1 && continue
    left+=("$path")
  fi
done <<<"$package_files"
if [ "${#left[@]}" -gt 0 ]; then
  printf 'error: left after the purge: %s\n' "${left[@]}" >&2
  exit 1
fi
echo "== package test passed"
