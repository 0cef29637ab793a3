#!/usr/bin/env bash
# Short fuzzing pass of the depacketizer for the test suite: about 20 s,
# non-zero exit when the fuzzer finds a crash, leak or sanitizer error.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
exec "$root/bench/fuzz_depacketizer.sh" 20 "$@"
