#!/usr/bin/env bash
# The Windows installer's round trip under Wine, in the prefix of
# scripts/test-windows.sh: a silent install (files, Start-menu shortcut,
# uninstall entry, UxPlay's bundle in the uxplay folder), the installed
# vistrel.exe serving its page, a silent uninstall that leaves nothing of
# it; then again with a file of the user's in the uxplay folder, which the
# uninstall must keep. Run
# scripts/build-installer.sh first; INSTALLER_DIR (default build-win) holds
# its output. The prefix is left as found, also when a check fails.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build-win}
INSTALLER_DIR=${INSTALLER_DIR:-build-win}
source scripts/lib/version.sh
version=$(project_version)
installer="$INSTALLER_DIR/VistrelSetup-$version.exe"
payload="$INSTALLER_DIR/installer-payload"

fail() {
  echo "error: installer round trip: $*" >&2
  exit 1
}
[ -f "$installer" ] || fail "$installer is missing (run scripts/build-installer.sh)"
source scripts/lib/packages.sh
install_debian_packages wine64 curl binutils iproute2 util-linux

# Wine's server owns the sockets of every Windows program, so the server,
# the installed host, its UxPlay, the simulated phone and Chromium share one
# network namespace: the test's own, with loopback only (nothing of this
# machine's, such as another receiver on UxPlay's ports, is in the way). A
# server of the prefix left running outside would own the sockets instead.
if [ -z "${VISTREL_INSTALLER_NETNS:-}" ]; then
  source scripts/lib/windows-build.sh
  windows_build dnssd_standin
  if [ ! -d tests/e2e/node_modules ]; then (cd tests/e2e && npm ci --silent); fi
  source scripts/lib/wine.sh
  wine_end
  exec unshare --net env VISTREL_INSTALLER_NETNS=1 bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi

source scripts/lib/wine.sh

windows_variable() { "$WINE" cmd /c "echo %$1%" </dev/null | tr -d '\r'; }
unix_path() { "$WINE" winepath -u "$1" </dev/null | tr -d '\r'; }

local_appdata=$(windows_variable LOCALAPPDATA)
install_win="$local_appdata\\Programs\\Vistrel"
programs_dir="$(unix_path "$local_appdata")/Programs"
install_dir="$programs_dir/Vistrel"
shortcut="$(unix_path "$(windows_variable APPDATA)")/Microsoft/Windows/Start Menu/Programs/Vistrel.lnk"
data_dir="$(unix_path "$local_appdata")/com.vistrel.app"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.vistrel.app'

key_exists() { "$WINE" reg query "$key" </dev/null >/dev/null 2>&1; }

# Cleaning up after a failure removes these, so they must not be someone's.
if [ -e "$install_dir" ] || [ -e "$shortcut" ] || key_exists; then
  fail "Vistrel is already installed in $WINEPREFIX: uninstall it first"
fi
# The installer makes the user's programs folder when it is missing (a new
# prefix) and, like Windows, its uninstaller keeps it.
had_programs_dir=false had_data_dir=false
[ -e "$programs_dir" ] && had_programs_dir=true
[ -e "$data_dir" ] && had_data_dir=true

scratch=$(mktemp -d)
host_pid=
restore_prefix() {
  local status=$?
  if [ -n "$host_pid" ]; then kill -KILL "$host_pid" 2>/dev/null || true; fi
  rm -rf "$install_dir" "$shortcut"
  "$WINE" reg delete "$key" /f </dev/null >/dev/null 2>&1 || true
  $had_programs_dir || rmdir "$programs_dir" 2>/dev/null || true
  $had_data_dir || rm -rf "$data_dir"
  wine_end
  rm -rf "$scratch"
  exit "$status"
}
trap restore_prefix EXIT
trap 'exit 130' INT TERM

install() {
  timeout 300 "$WINE" "$installer" /S </dev/null || fail "the silent install exited with status $?"
}

# NSIS uninstallers copy themselves to a temporary folder, start the copy and
# return at once. Doing the copy here and naming the folder with _?= runs
# the same uninstall in the foreground, so the checks see its end.
uninstall() {
  local quiet program
  quiet=$("$WINE" reg query "$key" /v QuietUninstallString </dev/null | tr -d '\r' |
    sed -n 's/^    QuietUninstallString    REG_SZ    //p' || true)
  [[ "$quiet" =~ ^\"([^\"]+)\"\ /S$ ]] || fail "QuietUninstallString is '$quiet'"
  program=$(unix_path "${BASH_REMATCH[1]}")
  cp "$program" "$scratch/uninstall.exe"
  timeout 120 "$WINE" "$scratch/uninstall.exe" /S "_?=$install_win" </dev/null ||
    fail "the silent uninstall exited with status $?"
  rm -f "$scratch/uninstall.exe"
}

echo "-- silent install"
install

# Exactly the packed files, UxPlay's bundle among them, and the uninstaller.
listing=$(cd "$install_dir" && find . -mindepth 1 \( -type d -printf '%P/\n' -o -printf '%P\n' \) | LC_ALL=C sort)
bundle=$(cd "$payload" && find uxplay \( -type d -printf '%p/\n' -o -printf '%p\n' \))
expected=$(printf '%s\n' vistrel.exe WebView2Loader.dll vistrel.ico uninstall.exe "$bundle" | LC_ALL=C sort)
[ "$listing" = "$expected" ] || fail "the install folder holds:
$listing
instead of:
$expected"
for file in vistrel.exe WebView2Loader.dll vistrel.ico $(cd "$payload" && find uxplay -type f); do
  cmp -s "$payload/$file" "$install_dir/$file" || fail "the installed $file differs from the packed one"
done
[ "$(head -c 2 "$install_dir/uninstall.exe")" = MZ ] || fail "uninstall.exe is no Windows program"

[ -f "$shortcut" ] || fail "no Start-menu shortcut at $shortcut"
grep -qaF "$install_win\\vistrel.exe" "$shortcut" || fail "the shortcut does not start $install_win\\vistrel.exe"
strings -a -el "$shortcut" | grep -qF "$install_win\\vistrel.ico" || fail "the shortcut's icon is not vistrel.ico"

values=$("$WINE" reg query "$key" </dev/null | tr -d '\r') || fail "no uninstall entry $key"
expect_value() {
  grep -qxF "    $1    $2    $3" <<<"$values" || fail "uninstall entry: $1 should be $2 '$3'; the entry holds:
$values"
}
expect_value DisplayName REG_SZ Vistrel
expect_value DisplayVersion REG_SZ "$version"
expect_value Publisher REG_SZ Vistrel
expect_value DisplayIcon REG_SZ "$install_win\\vistrel.ico"
expect_value InstallLocation REG_SZ "$install_win"
expect_value UninstallString REG_SZ "\"$install_win\\uninstall.exe\""
expect_value QuietUninstallString REG_SZ "\"$install_win\\uninstall.exe\" /S"
expect_value NoModify REG_DWORD 0x1
expect_value NoRepair REG_DWORD 0x1
estimated=$(sed -n 's/^    EstimatedSize    REG_DWORD    //p' <<<"$values")
installed_kib=$(find "$install_dir" -type f -printf '%s\n' | awk '{ total += $1 } END { print int(total / 1024) }')
[ -n "$estimated" ] && (( estimated >= installed_kib - 4 && estimated <= installed_kib + 4 )) ||
  fail "EstimatedSize is '$estimated' for $installed_kib KiB installed"

echo "-- the installed vistrel.exe --serve"
"$WINE" "$install_dir/vistrel.exe" --serve --port 0 </dev/null >"$scratch/serve.out" 2>"$scratch/serve.err" &
host_pid=$!
url=
for _ in $(seq 120); do
  url=$(sed -n 's|^Vistrel is serving its page at \(http://127\.0\.0\.1:[0-9]*\)/#token=[0-9a-f]\{64\}\r\{0,1\}$|\1|p' "$scratch/serve.out")
  [ -n "$url" ] && break
  kill -0 "$host_pid" 2>/dev/null || fail "vistrel.exe --serve ended before serving: $(cat "$scratch/serve.err")"
  sleep 0.5
done
[ -n "$url" ] || fail "vistrel.exe --serve printed no address within 60 s: $(cat "$scratch/serve.out" "$scratch/serve.err")"
page=$(curl -fsS --max-time 20 "$url/") || fail "$url/ did not answer"
grep -qi '^<!doctype html>' <<<"$page" || fail "$url/ answered no HTML page"
# Ctrl+C is its request to end.
kill -INT "$host_pid"
for _ in $(seq 20); do kill -0 "$host_pid" 2>/dev/null || break; sleep 0.5; done
kill -KILL "$host_pid" 2>/dev/null || true
wait "$host_pid" 2>/dev/null || true
host_pid=

echo "-- the installed vistrel.exe runs its own UxPlay (Chromium, the simulated phone, a stand-in Bonjour)"
(cd tests/e2e && VISTREL_INSTALLED_EXE="$install_dir/vistrel.exe" BUILD_DIR="$BUILD_DIR" \
  timeout 900 node --test --test-reporter=spec wine_uxplay.test.mjs) ||
  fail "the installed UxPlay's session failed"

echo "-- silent uninstall"
installed=("$shortcut" "$install_dir")
while IFS= read -r entry; do installed+=("$install_dir/${entry%/}"); done <<<"$listing"
uninstall
left=()
for path in "${installed[@]}"; do
  if [ -e "$path" ]; then left+=("$path"); fi
done
[ "${#left[@]}" -eq 0 ] || fail "the uninstall left $(printf '\n  %s' "${left[@]}")"
if key_exists; then fail "the uninstall left the key $key"; fi

echo "-- silent uninstall with a file of the user's in the uxplay folder"
install
printf 'the user' >"$install_dir/uxplay/lib/notes.txt"
uninstall
listing=$(cd "$install_dir" 2>/dev/null && find . -mindepth 1 | LC_ALL=C sort || true)
[ "$listing" = $'./uxplay\n./uxplay/lib\n./uxplay/lib/notes.txt' ] && [ "$(cat "$install_dir/uxplay/lib/notes.txt")" = "the user" ] ||
  fail "the uninstall should have left only the user's uxplay/lib/notes.txt; the install folder holds: ${listing:-nothing}"
[ ! -e "$shortcut" ] && ! key_exists || fail "the second uninstall left the shortcut or the key"
rm -r "$install_dir"

echo "== installer round trip passed"
