#!/usr/bin/env bash
# Tests scripts/lib/apt_mirror.sh, which picks the Debian mirror for the test
# roots out of apt's source files, on fixture files: one case per layout a
# machine may have, each with the mirror expected or "none".
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=scripts/lib/apt_mirror.sh
source "$root/scripts/lib/apt_mirror.sh"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
passed=0 failed=0

# fixture NAME: writes stdin to a fixture file and prints its path.
fixture() {
  mkdir -p "$scratch/$case_number"
  cat >"$scratch/$case_number/$1"
  printf '%s\n' "$scratch/$case_number/$1"
}

# expect NAME EXPECTED FILE...: the mirror found in FILE... is EXPECTED
# ("none": no mirror, and a failing status).
expect() {
  local name=$1 expected=$2 got status=0
  shift 2
  got=$(apt_debian_mirror "$@") || status=$?
  if [ "$expected" = none ]; then
    if [ "$status" -ne 0 ] && [ -z "$got" ]; then
      passed=$((passed + 1)); echo "ok   $name"
    else
      failed=$((failed + 1)); echo "FAIL $name: expected no mirror, got '$got' (status $status)"
    fi
  elif [ "$status" -eq 0 ] && [ "$got" = "$expected" ]; then
    passed=$((passed + 1)); echo "ok   $name"
  else
    failed=$((failed + 1)); echo "FAIL $name: expected '$expected', got '$got' (status $status)"
  fi
}

case_number=0
next() { case_number=$((case_number + 1)); }

next
expect "deb822 with several URIs: the first" http://mirror.example/debian "$(fixture debian.sources <<'EOF'
Types: deb
URIs: http://mirror.example/debian http://second.example/debian
Suites: bookworm bookworm-updates
Components: main contrib
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
)"

next
expect "deb822: a comment naming another archive inside the stanza" http://mirror.example/debian "$(fixture debian.sources <<'EOF'
Types: deb
# http://snapshot.example/archive/debian/20250520T000000Z
URIs: http://mirror.example/debian
Suites: bookworm
Components: main
EOF
)"

next
expect "deb822: the security stanza first, the archive after it" https://mirror.example/debian "$(fixture debian.sources <<'EOF'
Types: deb
URIs: https://mirror.example/debian-security
Suites: bookworm-security
Components: main

Types: deb
URIs: https://mirror.example/debian/
Suites: bookworm
Components: main
EOF
)"

next
expect "deb822: Enabled: no skips the stanza" http://second.example/debian "$(fixture debian.sources <<'EOF'
Types: deb
URIs: http://mirror.example/debian
Suites: bookworm
Components: main
Enabled: no

Types: deb
URIs: http://second.example/debian
Suites: bookworm
Components: main
Enabled: yes
EOF
)"

next
expect "deb822: deb-src only is skipped, deb-src deb is taken" http://second.example/debian "$(fixture debian.sources <<'EOF'
Types: deb-src
URIs: http://mirror.example/debian
Suites: bookworm
Components: main

Types: deb-src deb
URIs: http://second.example/debian
Suites: bookworm
Components: main
EOF
)"

next
expect "deb822: field names in any case, URIs continued on the next line" http://mirror.example/debian "$(fixture debian.sources <<'EOF'
types: deb
uris:
 http://mirror.example/debian
 http://second.example/debian
suites: trixie
components: main
EOF
)"

next
expect "deb822: other vendors' archives before Debian's are skipped" http://mirror.example/debian "$(fixture vendors.sources <<'EOF'
Types: deb
URIs: https://nodes.example/node_20.x
Suites: nodistro
Components: main

Types: deb
URIs: https://containers.example/linux/debian
Suites: bookworm
Components: stable

Types: deb
URIs: http://mirror.example/debian
Suites: bookworm
Components: main
EOF
)"

next
expect "deb822: a snapshot of the archive" http://snapshot.example/archive/debian/20250520T000000Z "$(fixture debian.sources <<'EOF'
Types: deb
URIs: http://snapshot.example/archive/debian-security/20250520T000000Z
Suites: bookworm-security
Components: main

Types: deb
URIs: http://snapshot.example/archive/debian/20250520T000000Z
Suites: bookworm
Components: main
EOF
)"

next
expect "one-line with [signed-by=...]" http://mirror.example/debian "$(fixture sources.list <<'EOF'
deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://mirror.example/debian bookworm main
EOF
)"

next
expect "one-line with options spread over words, a trailing comment" http://mirror.example/debian "$(fixture sources.list <<'EOF'
deb [ arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg ] http://mirror.example/debian bookworm main # the archive
EOF
)"

next
expect "one-line: comments, deb-src, cdrom and file entries skipped" http://mirror.example/debian "$(fixture sources.list <<'EOF'
# deb http://commented.example/debian bookworm main
#deb http://commented.example/debian bookworm main
deb-src http://source.example/debian bookworm main
deb cdrom:[Debian GNU/Linux 12.5.0 _Bookworm_ - Official amd64 DVD Binary-1]/ bookworm main
deb file:/srv/debian bookworm main

deb http://mirror.example/debian/ bookworm main
EOF
)"

next
expect "one-line: security archives skipped, by suite or by path" http://mirror.example/debian "$(fixture sources.list <<'EOF'
deb http://security.example/debian bookworm-security main
deb http://security.example/debian-security bookworm main
deb http://mirror.example/debian bookworm main
EOF
)"

next
expect "only security entries: none" none "$(fixture sources.list <<'EOF'
deb http://mirror.example/debian-security bookworm-security main
deb http://mirror.example/debian bookworm-security main
EOF
)" "$(fixture security.sources <<'EOF'
Types: deb
URIs: http://mirror.example/debian-security
Suites: bookworm-security trixie-security
Components: main
EOF
)"

next
expect "only a disabled stanza and commented lines: none" none "$(fixture sources.list <<'EOF'
# deb http://mirror.example/debian bookworm main
EOF
)" "$(fixture debian.sources <<'EOF'
Enabled: no
Types: deb
URIs: http://mirror.example/debian
Suites: bookworm
Components: main
EOF
)"

next
expect "empty files: none" none "$(fixture sources.list </dev/null)" "$(fixture debian.sources </dev/null)"
expect "no files at all: none" none
expect "a file that does not exist: none" none "$scratch/absent/sources.list"

next
expect "files in the order given: sources.list before the folder" http://first.example/debian "$(fixture sources.list <<'EOF'
deb http://first.example/debian bookworm main
EOF
)" "$(fixture debian.sources <<'EOF'
Types: deb
URIs: http://second.example/debian
Suites: bookworm
Components: main
EOF
)"

# apt_source_files: apt's order, and only the names apt reads.
next
etc=$scratch/etc
mkdir -p "$etc/sources.list.d"
touch "$etc/sources.list" "$etc/sources.list.d/"{b.sources,a.list,c.sources.disabled,d.list.save}
listed=$(apt_source_files "$etc" | tr '\n' ' ')
wanted="$etc/sources.list $etc/sources.list.d/a.list $etc/sources.list.d/b.sources "
if [ "$listed" = "$wanted" ]; then
  passed=$((passed + 1)); echo "ok   apt_source_files: sources.list, then the folder's .list and .sources by name"
else
  failed=$((failed + 1)); echo "FAIL apt_source_files: got '$listed', expected '$wanted'"
fi
rm "$etc/sources.list"
rm "$etc/sources.list.d/"*
listed=$(apt_source_files "$etc")
if [ -z "$listed" ]; then
  passed=$((passed + 1)); echo "ok   apt_source_files: nothing configured lists nothing"
else
  failed=$((failed + 1)); echo "FAIL apt_source_files: nothing configured listed '$listed'"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
