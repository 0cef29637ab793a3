#!/usr/bin/env bash
# Fuzzes the UxPlay the application ships with the simulated phone's own
# requests, changed one at a time, without and with a password; prints every
# case that killed UxPlay (with the command that replays it) and the figures.
#
#   bash bench/fuzz_uxplay.sh [--seconds 60] [--seed 1] [--modes plain,password]
#   bash bench/fuzz_uxplay.sh --mode password --seed 1 --case 123   # replays one case
#
# UxPlay: $VISTREL_UXPLAY, default build/uxplay/uxplay (built here if missing).
# Exits non-zero only when it cannot run at all.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# UxPlay will not start without a DNS-SD service to register with.
"$root/scripts/start-services.sh"
if [[ -z "${VISTREL_UXPLAY:-}" && ! -x "$root/build/uxplay/uxplay" ]]; then
  ninja -C "$root/build" uxplay_build >&2
fi
exec node "$root/bench/fuzz_uxplay_bench.mjs" "$@"
