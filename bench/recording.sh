#!/usr/bin/env bash
# What recording adds to the host's CPU at 1080p60: builds recording_bench,
# encodes its stream once (cached in <build>/bench/), runs it and prints the
# figures.
#
#   bash bench/recording.sh [--runs N]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VISTREL_BUILD_DIR:-$root/build}"
if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja >&2
fi
ninja -C "$build" -j 2 recording_bench >&2

# Ten seconds of 1080p60 noise, which holds x264 at its 20 Mbit/s (about what
# a phone sends for a busy screen), a key frame every two seconds.
stream="$build/bench/recording_1080p60.h264"
if [[ ! -s "$stream" ]]; then
  echo "encoding $stream" >&2
  gst-launch-1.0 -q videotestsrc is-live=false num-buffers=600 pattern=snow \
    ! video/x-raw,format=I420,width=1920,height=1080,framerate=60/1 \
    ! x264enc tune=zerolatency speed-preset=superfast bitrate=20000 key-int-max=120 \
    ! video/x-h264,stream-format=byte-stream,alignment=au \
    ! filesink location="$stream.tmp" >&2
  mv "$stream.tmp" "$stream"
fi
"$build/bench/recording_bench" "$stream" "$@"
