#!/usr/bin/env bash
# Builds the depacketizer fuzzer (libFuzzer + ASan + UBSan) and runs it.
#
#   bench/fuzz_depacketizer.sh [seconds=600] [extra libFuzzer flags...]
#
# Build folder: $VISTREL_FUZZ_BUILD_DIR, default build/fuzz. Inputs found
# while fuzzing go to <build>/corpus; the seeds in tests/fuzz/corpus are only
# read. Crashing inputs land in <build>/artifacts/. Exits non-zero on a crash.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
duration="${1:-600}"
shift || true
build="${VISTREL_FUZZ_BUILD_DIR:-$root/build/fuzz}"
cxx="${VISTREL_FUZZ_CXX:-clang++}"
binary="$build/rtp_depacketizer_fuzz"
sources=(
  "$root/tests/fuzz/rtp_depacketizer_fuzz.cpp"
  "$root/src/core/rtp_depacketizer.cpp"
)
inputs=("${sources[@]}" "$root/src/core/rtp_depacketizer.hpp" "${BASH_SOURCE[0]}")

mkdir -p "$build/corpus" "$build/artifacts"

stale=0
[[ -x "$binary" ]] || stale=1
for f in "${inputs[@]}"; do
  [[ "$f" -nt "$binary" ]] && stale=1
done
if (( stale )); then
  echo "building $binary" >&2
  # Built under a temporary name so a concurrent run never sees half a binary.
  "$cxx" -std=c++20 -O1 -g -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -I"$root/src" "${sources[@]}" -o "$binary.tmp.$$"
  mv -f "$binary.tmp.$$" "$binary"
fi

"$binary" \
  -max_total_time="$duration" \
  -artifact_prefix="$build/artifacts/" \
  -print_final_stats=1 \
  "$@" \
  "$build/corpus" "$root/tests/fuzz/corpus"
