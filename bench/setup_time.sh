#!/usr/bin/env bash
# How long the README's set-up takes on a fresh Debian machine: in a copy of a
# bare minbase root (tests/support/debian_root.sh SUITE-build, made once and
# cached), times the run set-up (scripts/install-deps.sh) and the test
# set-up (--with-tests: what the run command also installed before the two
# were separated), each on its own fresh copy; after the run set-up, the run
# command's build too (scripts/build.sh vistrel: the page, the application
# and its own UxPlay), so the two add up to the run command's time to the
# window. The machines come with Node.js 20, which
# Debian 12 lacks: the copy gets this machine's. Needs root and the network.
#
#   bench/setup_time.sh [bookworm|trixie]   (default bookworm, Debian 12)
set -euo pipefail
cd "$(dirname "$0")/.."
suite=${1:-bookworm}
pristine=$(bash tests/support/debian_root.sh "$suite-build" | tail -n 1)
. scripts/lib/debian_root_run.sh

declare -A took
for setup in run test; do
  fresh=$(mktemp -d "$(dirname "$pristine")/.setup-time.XXXXXX")
  trap 'rm -rf --one-file-system "$fresh"' EXIT
  cp -a "$pristine/." "$fresh/"
  mkdir -p "$fresh/work/vistrel"
  if [ "$suite" = bookworm ]; then
    cp -a /usr/bin/node "$fresh/usr/bin/node"
    mkdir -p "$fresh/usr/lib/node_modules"
    cp -a /usr/lib/node_modules/npm "$fresh/usr/lib/node_modules/"
    ln -sf ../lib/node_modules/npm/bin/npm-cli.js "$fresh/usr/bin/npm"
  fi
  copy_sources_into "$fresh/work/vistrel"
  flag=
  [ "$setup" = test ] && flag=--with-tests
  echo "== $suite, $setup set-up: scripts/install-deps.sh $flag" >&2
  start=$(date +%s)
  run_in_debian_root "$fresh" "cd /work/vistrel && scripts/install-deps.sh $flag >/tmp/setup.log 2>&1 || { tail -n 30 /tmp/setup.log; exit 1; }"
  took[$setup]=$(($(date +%s) - start))
  if [ "$setup" = run ]; then
    echo "== $suite, the run command's build: scripts/build.sh vistrel" >&2
    start=$(date +%s)
    run_in_debian_root "$fresh" "cd /work/vistrel && scripts/build.sh vistrel >/tmp/build.log 2>&1 || { tail -n 30 /tmp/build.log; exit 1; }"
    took[build]=$(($(date +%s) - start))
  fi
  took[$setup-size]=$(du -sm --one-file-system "$fresh" | cut -f1)
  rm -rf --one-file-system "$fresh"
  trap - EXIT
done

printf '\n%-24s %10s %10s\n' "set-up ($suite)" "seconds" "root MB"
printf '%-24s %10s %10s\n' "run (install-deps.sh)" "${took[run]}" "${took[run-size]}"
printf '%-24s %10s\n' "run (build.sh vistrel)" "${took[build]}"
printf '%-24s %10s %10s\n' "test (--with-tests)" "${took[test]}" "${took[test-size]}"
