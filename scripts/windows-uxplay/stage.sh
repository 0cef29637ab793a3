#!/usr/bin/env bash
# The shell side of the Windows UxPlay build (engine.mjs runs it): reads the
# pins and the recipes, and builds one library from its recipe with the
# helpers below. Every line of this file is in every library's cache key.
#
#   stage.sh describe RECIPE...   the pins (windows/uxplay/versions.env) and
#                                 each recipe's fields, one "field<TAB>value"
#                                 a line
#   stage.sh build RECIPE         builds the library into $STAGE_PREFIX
#
# A recipe (windows/uxplay/recipes/NAME.sh) sets:
#   sources=(...)    its Debian source packages (pinned in DEBIAN_SOURCES) and
#                    files kept in third_party/ (by their name in THIRD_PARTY)
#   depends=(...)    the recipes it builds against
#   licenses=(...)   "NAME: FILE..." each: the files (in src/) kept, one after
#                    the other, as licenses/NAME.txt
#   inputs=(...)     other files of the repository its steps read (in its key)
#   plugins=(...)    its GStreamer plugins that go into the bundle
#   programs=(...)   its programs (in bin/) that go into the bundle
# and defines build, and unpack when its source is not the one Debian source
# package it names. Both run in the library's work folder, with the source
# in src/; the steps run in this order: unpack, the patches in
# windows/uxplay/patches/NAME/, the licences, build.
#
# The build's environment (from engine.mjs): REPO, STAGE_NAME, STAGE_PREFIX,
# STAGE_DEPS (the dependencies and everything they depend on, "NAME PREFIX"
# a line, dependencies first), SOURCES_DIR (the Debian source packages),
# WORK_DIR (the shared work folder), JOBS and PKG_CONFIG_LIBDIR.
set -euo pipefail

triple=x86_64-w64-mingw32

# Reads the pins; the paths in them are relative to the repository.
read_pins() {
  # shellcheck source=windows/uxplay/versions.env
  (cd "$REPO" && . windows/uxplay/versions.env && declare -p DEBIAN_SUITE DEBIAN_SOURCES THIRD_PARTY MESON_VERSION \
    UXPLAY_VERSION UXPLAY_TARBALL GST_LIBAV_VERSION GST_LIBAV_TARBALL PROXY_LIBINTL_TARBALL DNS_SD_HEADER)
}

describe() {
  local recipe pin
  printf 'suite\t%s\n' "$DEBIAN_SUITE"
  printf 'meson\t%s\n' "$MESON_VERSION"
  printf 'uxplay_version\t%s\n' "$UXPLAY_VERSION"
  for pin in "${DEBIAN_SOURCES[@]}"; do printf 'debian\t%s\n' "$pin"; done
  for pin in "${THIRD_PARTY[@]}"; do printf 'third_party\t%s\n' "$pin"; done
  for recipe; do
    (
      sources=() depends=() licenses=() inputs=() plugins=() programs=()
      unset -f build unpack
      # shellcheck disable=SC1090
      . "$recipe"
      printf 'recipe\t%s\n' "$recipe"
      printf 'sources\t%s\n' "${sources[*]}"
      printf 'depends\t%s\n' "${depends[*]}"
      printf 'inputs\t%s\n' "${inputs[*]}"
      printf 'plugins\t%s\n' "${plugins[*]}"
      printf 'programs\t%s\n' "${programs[*]}"
      for entry in "${licenses[@]}"; do printf 'license\t%s\n' "$entry"; done
      if declare -F build >/dev/null; then printf 'build\tyes\n'; else printf 'build\tno\n'; fi
      if declare -F unpack >/dev/null; then printf 'unpack\tyes\n'; else printf 'unpack\tno\n'; fi
    )
  done
}

# --- Helpers for the recipes -----------------------------------------------

# The .dsc of a pinned Debian source package.
dsc_of() {
  local pin version
  for pin in "${DEBIAN_SOURCES[@]}"; do
    if [ "${pin%%=*}" = "$1" ]; then
      version=${pin#*=}
      echo "$SOURCES_DIR/${1}_${version#*:}.dsc"
      return
    fi
  done
  echo "error: $1 is not pinned in windows/uxplay/versions.env" >&2
  return 1
}

# unpack_debian PACKAGE: unpacks the pinned source package with Debian's
# patches applied into src/.
unpack_debian() {
  local dsc
  dsc=$(dsc_of "$1")
  rm -rf src
  dpkg-source --no-copy -x "$dsc" src >/dev/null 2>&1 ||
    { echo "error: dpkg-source could not unpack $1" >&2; return 1; }
}

# Applies windows/uxplay/patches/NAME/*.patch to src/.
apply_patches() {
  local patch
  [ -d "$REPO/windows/uxplay/patches/$STAGE_NAME" ] || return 0
  for patch in "$REPO/windows/uxplay/patches/$STAGE_NAME"/*.patch; do
    [ -f "$patch" ] || continue
    patch -d src -p1 --forward <"$patch"
  done
}

# Writes the recipe's licences ("NAME: FILE..." each) to licenses/NAME.txt.
keep_licenses() {
  local entry name file files
  mkdir -p "$STAGE_PREFIX/licenses"
  for entry in "${licenses[@]}"; do
    name=${entry%%:*}
    read -ra files <<<"${entry#*:}"
    for file in "${files[@]}"; do
      printf '==== %s: %s ====\n\n' "$name" "$file"
      cat "src/$file"
      printf '\n'
    done >"$STAGE_PREFIX/licenses/$name.txt"
  done
}

# A folder holding winpthread's static library under both its names, put
# first on the linker's path so that nothing links libwinpthread-1.dll.
static_pthread_dir() {
  local dir=$WORK_DIR/static-pthread lib
  lib=$("$triple-gcc-posix" -print-file-name=libwinpthread.a)
  mkdir -p "$dir"
  ln -sf "$lib" "$dir/libwinpthread.a"
  ln -sf "$lib" "$dir/libpthread.a"
  echo "$dir"
}

# meson_part [OPTION...]: configures src/ with Meson for Windows into build/,
# builds it and installs it into the prefix. The dependencies' prefixes go
# into a second cross file.
meson_part() {
  local d libdirs="" pthread_dir
  pthread_dir=$(static_pthread_dir)
  for d in "${deps[@]}"; do libdirs+="'${prefix_of[$d]}/lib/pkgconfig', "; done
  cat >deps.meson <<MESON
[properties]
pkg_config_libdir = [${libdirs%, }]

[built-in options]
c_link_args = ['-L$pthread_dir', '-static-libgcc']
cpp_link_args = ['-L$pthread_dir', '-static-libgcc', '-static-libstdc++']
MESON
  meson setup build src --cross-file "$REPO/windows/uxplay/mingw-w64.meson" --cross-file deps.meson \
    --prefix "$prefix" --libdir lib --buildtype release --wrap-mode nodownload "$@"
  ninja -C build -j "$jobs"
  meson install -C build --no-rebuild
}

# GStreamer's modules: every automatic feature off, only what is asked on.
gst_options=(-Ddefault_library=shared -Dauto_features=disabled)

# autotools_part [CONFIGURE OPTION...]: configures src/ for Windows with its
# configure script, builds it and installs it into the prefix; only the make
# targets in $build_targets and $install_targets when set.
autotools_part() {
  (
    cd src
    ./configure --host="$triple" --prefix="$prefix" --libdir="$prefix/lib" \
      CC="$triple-gcc-posix" CXX="$triple-g++-posix" AR="$triple-ar" RANLIB="$triple-ranlib" \
      CFLAGS="-O2" CXXFLAGS="-O2" "$@"
    # shellcheck disable=SC2086
    make -j "$jobs" ${build_targets:-}
    # shellcheck disable=SC2086
    make ${install_targets:-install}
  )
}

# --- One library -----------------------------------------------------------

build_stage() {
  local recipe=$1 name dir
  repo=$REPO prefix=$STAGE_PREFIX jobs=$JOBS
  # The libraries' own build systems get the environment they would without us.
  export -n REPO STAGE_NAME STAGE_PREFIX STAGE_DEPS SOURCES_DIR WORK_DIR JOBS
  deps=()
  declare -gA prefix_of=()
  while read -r name dir; do
    [ -n "$name" ] || continue
    deps+=("$name")
    prefix_of[$name]=$dir
  done <<<"${STAGE_DEPS:-}"
  sources=() depends=() licenses=() inputs=() plugins=() programs=()
  # shellcheck disable=SC1090
  . "$recipe"
  if declare -F unpack >/dev/null; then
    unpack
  else
    unpack_debian "${sources[0]}"
  fi
  apply_patches
  keep_licenses
  build
}

eval "$(read_pins)"
case ${1:-} in
  describe) shift; describe "$@" ;;
  build) build_stage "$2" ;;
  *) echo "usage: $0 describe RECIPE... | build RECIPE" >&2; exit 2 ;;
esac
