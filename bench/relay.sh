#!/usr/bin/env bash
# The video relay against GStreamer's own depayloader: builds relay_bench,
# records the captures it needs once, runs it and prints the table.
#
#   bash bench/relay.sh [relay_bench options: --mb N, --runs N, --paced N, --write BYTES, --no-gst]
#
# Build folder: $VISTREL_BUILD_DIR, default build/. Captures are cached in
# <build>/bench/ (delete one to record it again). VISTREL_BENCH_EXTRA=0 leaves
# out the two extra captures with realistic picture content.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VISTREL_BUILD_DIR:-$root/build}"
captures="$build/bench"
bench="$build/bench/relay_bench"

if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja >&2
fi
# Only this target; the machine is shared.
ninja -C "$build" -j 2 relay_bench >&2

# UxPlay's GStreamer tail, into a file. filesink is unbuffered on purpose: in
# its default buffered mode GStreamer 1.22's filesink mangles rtpstreampay's
# output (records cut short, the stream out of step after the first few
# hundred), while unbuffered writes give the same well-formed records as
# fdsink. relay_bench --check refuses anything that is not whole RFC 4571
# records of RTP with marked access units.
record() {  # record <file> <pattern> <mtu>
  local out="$1" pattern="$2" mtu="$3"
  [[ -s "$out" ]] && return 0
  echo "recording $out (pattern=$pattern, mtu=$mtu)" >&2
  local tmp="$out.tmp.$$"
  gst-launch-1.0 -q videotestsrc is-live=false num-buffers=600 pattern="$pattern" \
    ! video/x-raw,format=I420,width=1280,height=720,framerate=30/1 \
    ! x264enc tune=zerolatency bitrate=8000 \
    ! h264parse \
    ! rtph264pay config-interval=-1 mtu="$mtu" \
    ! rtpstreampay \
    ! filesink location="$tmp" buffer-mode=unbuffered >&2
  "$bench" --check "$tmp" >&2 || { rm -f "$tmp"; exit 1; }
  mv -f "$tmp" "$out"
}

mkdir -p "$captures"
inputs=()
add() {  # add <name> <pattern> <mtu>
  local file="$captures/relay_${2}_mtu${3}_420.rtp"
  record "$file" "$2" "$3"
  inputs+=("$1=$file")
}
# The moving ball compresses to a few hundred bytes a frame: small packets,
# per-packet and per-message costs dominate.
add ball-mtu60000 ball 60000
add ball-mtu1200 ball 1200
# Noise holds x264 at its 8 Mbit/s, about what a phone's mirrored screen
# sends: about 34 kB a frame, and with mtu=1200 nearly every packet a FU-A.
if [[ "${VISTREL_BENCH_EXTRA:-1}" != 0 ]]; then
  add snow-mtu60000 snow 60000
  add snow-mtu1200 snow 1200
fi

exec "$bench" "$@" "${inputs[@]}"
