# Sourced: finds the Debian archive this machine's apt fetches from, so the
# Debian roots of the tests come from the same mirror (and through the same
# proxy, if any) as the machine's own packages.
#
#   apt_source_files [ETC_APT]   apt's source files under ETC_APT (default
#                                /etc/apt) in the order apt reads them
#   apt_debian_mirror FILE...    prints the first Debian archive URI of type
#                                deb in FILE... (*.sources in the deb822 form,
#                                any other name in the one-line form), without
#                                a trailing slash; fails when there is none
#
# A Debian archive is an entry whose URI's path ends in /debian (or is a
# snapshot of one, .../debian/20250520T000000Z) with the component main:
# that leaves out the other vendors' archives a machine may list first.
# Security archives (suites ending in -security, paths ending in
# debian-security), disabled deb822 stanzas and local media (cdrom:, file:,
# copy:) are skipped: debootstrap needs a full archive over the network.

apt_source_files() {
  local etc=${1:-/etc/apt} file
  [ -f "$etc/sources.list" ] && printf '%s\n' "$etc/sources.list"
  # apt reads the folder's .list and .sources files in the order of their names.
  for file in "$etc"/sources.list.d/*; do
    case "$file" in
      *.list | *.sources) [ -f "$file" ] && printf '%s\n' "$file" ;;
    esac
  done
  return 0
}

# Whether one entry (URI, suites, components) is a Debian archive to use.
_apt_is_debian_archive() {
  local uri=$1 suites=$2 components=$3 path last parent suite
  case "$uri" in
    cdrom:* | file:* | copy:* | "") return 1 ;;
    *://*) ;;
    *) return 1 ;;
  esac
  path=${uri#*://}
  [[ "$path" == */* ]] && path=/${path#*/} || path=/
  path=${path%/}
  last=${path##*/}
  parent=${path%/*}
  parent=${parent##*/}
  if [ "$last" != debian ] && ! { [[ "$last" =~ ^[0-9]{8}T[0-9]{6}Z$ ]] && [ "$parent" = debian ]; }; then
    return 1
  fi
  [[ " $components " == *" main "* ]] || return 1
  for suite in $suites; do
    [[ "$suite" == *-security ]] || return 0
  done
  return 1
}

_apt_mirror_one_line() {
  local file=$1 line uri
  local -a words
  while IFS= read -r line || [ -n "$line" ]; do
    line=${line%%#*}
    read -ra words <<<"$line"
    [ "${#words[@]}" -ge 3 ] && [ "${words[0]}" = deb ] || continue
    words=("${words[@]:1}")
    # Options: [key=value ...], possibly spread over several words.
    if [[ "${words[0]}" == "["* ]]; then
      while [ "${#words[@]}" -gt 0 ] && [[ "${words[0]}" != *"]" ]]; do words=("${words[@]:1}"); done
      words=("${words[@]:1}")
    fi
    [ "${#words[@]}" -ge 2 ] || continue
    uri=${words[0]}
    if _apt_is_debian_archive "$uri" "${words[1]}" "${words[*]:2}"; then
      printf '%s\n' "${uri%/}"
      return 0
    fi
  done <"$file"
  return 1
}

# Judges the deb822 stanza read so far (the caller's field array), then
# forgets it.
_apt_deb822_stanza_end() {
  local uri enabled=${field[enabled]:-yes} types=" ${field[types]:-} "
  local uris=${field[uris]:-} suites=${field[suites]:-} components=${field[components]:-}
  field=()
  enabled=${enabled//[[:space:]]/}
  case "${enabled,,}" in no | false | off | without | disable) return 1 ;; esac
  [[ "$types" == *[[:space:]]deb[[:space:]]* ]] || return 1
  for uri in $uris; do
    if _apt_is_debian_archive "$uri" "$suites" "$components"; then
      printf '%s\n' "${uri%/}"
      return 0
    fi
  done
  return 1
}

_apt_mirror_deb822() {
  local file=$1 line key last=
  local -A field=()
  while IFS= read -r line || [ -n "$line" ]; do
    if [[ "$line" =~ ^[[:space:]]*$ ]]; then
      _apt_deb822_stanza_end && return 0
      last=
    elif [[ "$line" == "#"* ]]; then
      continue
    elif [[ "$line" =~ ^[[:space:]] ]]; then
      # A continuation of the field above.
      [ -n "$last" ] && field[$last]+=" $line"
    elif [[ "$line" =~ ^([^:[:space:]]+):(.*)$ ]]; then
      key=${BASH_REMATCH[1],,}
      field[$key]=${BASH_REMATCH[2]}
      last=$key
    fi
  done <"$file"
  _apt_deb822_stanza_end
}

apt_debian_mirror() {
  local file
  for file in "$@"; do
    [ -r "$file" ] || continue
    case "$file" in
      *.sources) _apt_mirror_deb822 "$file" && return 0 ;;
      *) _apt_mirror_one_line "$file" && return 0 ;;
    esac
  done
  return 1
}
