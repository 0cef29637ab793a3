#!/usr/bin/env bash
# Checks the Windows UxPlay bundle (scripts/build-windows-uxplay.sh) under
# Wine, with the environment the host gives UxPlay, which keeps every other
# GStreamer out: the bundle's plugins only, an empty plugin path, a registry
# file of the run's own and an empty configuration file.
#
#   scripts/check-windows-uxplay.sh [BUNDLE]   (default build-win/uxplay-bundle)
#
# 1. uxplay.exe -v names the pinned release.
# 2. Without Bonjour (no dnssd.dll, as on this machine), with sound off and
#    on and the app's command line: every element of UxPlay's pipelines is
#    registered, UxPlay's video sink connects to a loopback listener, and
#    UxPlay then stops because it cannot load dnssd.dll.
# 3. With the tests' stand-in dnssd.dll (tests/windows/dnssd_standin.c,
#    built here and put on Wine's PATH, never into the bundle): UxPlay
#    registers its services, answers GET /info with a binary plist, and ends
#    on Ctrl+C with exit code 0.
# Wine runs in a prefix of its own (build-win/uxplay-check/wineprefix), so
# that the Windows tests' prefix is left alone.
set -euo pipefail
cd "$(dirname "$0")/.."
. windows/uxplay/versions.env

bundle=${1:-build-win/uxplay-bundle}
[ -f "$bundle/uxplay.exe" ] || { echo "error: no uxplay.exe in $bundle (scripts/build-windows-uxplay.sh builds it)" >&2; exit 1; }

BUILD_DIR=build-win/uxplay-check
mkdir -p "$BUILD_DIR"
source scripts/lib/wine.sh

scratch=$(mktemp -d)
trap 'wine_end; rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM

win_path() { "$WINE" winepath -w "$1" 2>/dev/null; }
bundle_win=$(win_path "$bundle")
export GST_PLUGIN_SYSTEM_PATH_1_0="$bundle_win\\lib\\gstreamer-1.0"
export GST_PLUGIN_PATH_1_0=
# As the host sets it; GStreamer 1.22 starts no scanner on Windows.
export GST_PLUGIN_SCANNER_1_0="$bundle_win\\gst-plugin-scanner.exe"
: >"$scratch/uxplayrc"
UXPLAYRC=$(win_path "$scratch/uxplayrc")
export UXPLAYRC
unset GST_DEBUG WINEPATH

failures=0
runs=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# The app's video tail for a listener on PORT.
video_tail() { echo "config-interval=-1 mtu=60000 ! rtpstreampay ! tcpclientsink host=127.0.0.1 port=$1 sync=false"; }

# A loopback listener: writes its port into FILE and sets $port, then the
# seconds from the start (launch_now) to the first connection.
start_listener() {
  local file=$1
  rm -f "$scratch/launch"
  mkfifo "$scratch/launch"
  python3 -c '
import socket, sys, time
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(1)
print(server.getsockname()[1], flush=True)
started = float(sys.stdin.readline())
server.settimeout(30)
try:
    server.accept()
    print("%.2f" % (time.time() - started), flush=True)
except socket.timeout:
    print("none", flush=True)
' <"$scratch/launch" >"$file" &
  exec 8>"$scratch/launch"
  until [ -s "$file" ]; do sleep 0.05; done
  port=$(head -n 1 "$file")
}

# Tells the listener that UxPlay starts now.
launch_now() {
  date +%s.%N >&8
  exec 8>&-
}

echo "== uxplay.exe -v"
version_out=$(cd "$bundle" && timeout 60 "$WINE" ./uxplay.exe -v 2>&1) && status=0 || status=$?
echo "$version_out"
if [ "$status" -eq 0 ] && grep -q "UxPlay version $UXPLAY_VERSION" <<<"$version_out"; then
  pass "-v names UxPlay $UXPLAY_VERSION (exit code 0)"
else
  fail "-v (exit code $status)"
fi

# The elements UxPlay's pipelines and its start-up check use.
elements=(appsrc queue h264parse rtph264pay rtpstreampay tcpclientsink
  avdec_aac avdec_alac audioconvert audioresample volume level autoaudiosink wasapisink directsoundsink)

# run_without_bonjour LABEL [OPTION...]
run_without_bonjour() {
  local label=$1 port status run=$((++runs))
  local out=$scratch/run-$run.out listener=$scratch/listener-$run.out registry=$scratch/registry-$run.bin
  shift
  start_listener "$listener"
  echo "== without Bonjour, $label: uxplay.exe -n Check -nh -vrtp \"$(video_tail "$port")\" $*"
  launch_now
  status=0
  (cd "$bundle" && GST_REGISTRY_1_0=$(win_path "$registry") timeout 60 "$WINE" ./uxplay.exe \
    -n Check -nh -vrtp "$(video_tail "$port")" "$@") >"$out" 2>&1 || status=$?
  wait
  cat "$out"
  echo "(exit code $status)"
  local connected
  connected=$(sed -n 2p "$listener")
  if [ "$connected" != none ] && [ -n "$connected" ]; then
    pass "$label: the video sink connected $connected s after the start"
  else
    fail "$label: the video sink never connected"
  fi
  local missing
  missing=$(python3 -c '
import sys
data = open(sys.argv[1], "rb").read()
print(" ".join(e for e in sys.argv[2:] if b"\0" + e.encode() + b"\0" not in data))
' "$registry" "${elements[@]}")
  if [ -z "$missing" ]; then pass "$label: every element is registered"; else fail "$label: not registered: $missing"; fi
  if grep -q -i -E "no element|gst_parse_launch failed|could not link|missing|Failed to initialize" "$out"; then
    fail "$label: a pipeline could not be set up"
  fi
  if grep -q -F '*** ERROR: Could not initialize dnssd library!: error 3' "$out"; then
    pass "$label: stops without dnssd.dll (exit code $status)"
  else
    fail "$label: no dnssd error"
  fi
}

run_without_bonjour "sound off" -as 0
run_without_bonjour "sound on"

echo "== with a stand-in dnssd.dll, sound on"
mkdir -p "$scratch/bonjour"
x86_64-w64-mingw32-gcc-posix -O2 -shared -static-libgcc -I third_party/mdnsresponder \
  -o "$scratch/bonjour/dnssd.dll" tests/windows/dnssd_standin.c
: >"$scratch/bonjour/record"
out=$scratch/bonjour.out
start_listener "$scratch/listener-bonjour.out"
launch_now
(cd "$bundle" && GST_REGISTRY_1_0=$(win_path "$scratch/registry-bonjour.bin") WINEPATH=$(win_path "$scratch/bonjour") \
  VISTREL_DNSSD_RECORD=$(win_path "$scratch/bonjour/record") \
  exec timeout 60 "$WINE" ./uxplay.exe -n Check -nh -vrtp "$(video_tail "$port")") >"$out" 2>&1 &
uxplay=$!
airplay_port=
for _ in $(seq 200); do
  airplay_port=$(python3 -c '
import json, sys
for line in open(sys.argv[1]):
    entry = json.loads(line)
    if entry.get("call") == "register" and entry.get("type") == "_airplay._tcp":
        print(entry["port"])
' "$scratch/bonjour/record" 2>/dev/null || true)
  [ -n "$airplay_port" ] && break
  kill -0 "$uxplay" 2>/dev/null || break
  sleep 0.1
done
if [ -n "$airplay_port" ]; then
  pass "registered _airplay._tcp on port $airplay_port"
  if info=$(python3 -c '
import socket, sys
conn = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10)
conn.sendall(b"GET /info RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: AirPlay/550.10\r\nContent-Length: 0\r\n\r\n")
data = b""
while b"\r\n\r\n" not in data:
    chunk = conn.recv(4096)
    if not chunk:
        break
    data += chunk
head, _, body = data.partition(b"\r\n\r\n")
lines = head.decode("latin-1").split("\r\n")
length = next((int(l.split(":", 1)[1]) for l in lines if l.lower().startswith("content-length:")), 0)
while len(body) < length:
    chunk = conn.recv(65536)
    if not chunk:
        break
    body += chunk
print(lines[0], "-", len(body), "bytes", body[:8].decode("latin-1"))
sys.exit(0 if lines[0].endswith("200 OK") and body.startswith(b"bplist00") else 1)
' "$airplay_port"); then
    pass "GET /info: $info"
  else
    fail "GET /info: ${info:-no answer}"
  fi
else
  fail "UxPlay registered no service"
fi
# Wine turns SIGINT into Ctrl+C for the console program.
kill -INT "$uxplay" 2>/dev/null || true
status=0
wait "$uxplay" || status=$?
wait
cat "$out"
if [ "$status" -eq 0 ] && grep -q "Stopping RAOP Server" "$out"; then
  pass "ends on Ctrl+C (exit code 0)"
else
  fail "Ctrl+C: exit code $status"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) of the Windows UxPlay bundle failed"
  exit 1
fi
echo "the Windows UxPlay bundle passed its checks under Wine"
