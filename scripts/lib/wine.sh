# Sourced by the Windows test scripts: the Wine prefix of the Windows build
# ($BUILD_DIR/wineprefix) with its server started, and wine_end to stop
# everything left in it.

# Debian's wine64 package installs no launcher in /usr/bin.
WINE=$(command -v wine64 || true)
[ -n "$WINE" ] || WINE=/usr/lib/wine/wine64
export WINE
export WINEPREFIX="$PWD/$BUILD_DIR/wineprefix"
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer prompts, and no entries in this machine's own
# menu for the prefix's shortcuts (the installer's test makes one).
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
WINESERVER=$(dirname "$WINE")/wineserver
[ -x "$WINESERVER" ] || WINESERVER=wineserver
# Started first, with its output closed, so that it never holds the pipe of
# whoever reads the script's output (it would outlive the tests in it). It
# fails harmlessly when one already serves this prefix.
"$WINESERVER" -p5 </dev/null >/dev/null 2>&1 || true
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$WINE" wineboot --init </dev/null >/dev/null 2>&1
fi

# Everything in this prefix was started by the script: end what is left
# (Wine's services, a child a failed test did not stop). "wineserver -w" is
# no use here: where nothing reaps orphans, the ended server stays a zombie
# and the wait never returns.
wine_end() {
  timeout 30 "$WINESERVER" -k 2>/dev/null || true
}
