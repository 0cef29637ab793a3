#!/usr/bin/env bash
# Cross-builds UxPlay for 64-bit Windows with mingw-w64, with the smallest
# GStreamer runtime it runs with, from the sources pinned in
# windows/uxplay/versions.env: Debian's source packages of one suite (fetched
# through a private apt configuration that checks them against the suite's
# signed index) and the files kept in third_party/ (checked by SHA-256).
#
#   scripts/build-windows-uxplay.sh [OUT]   (OUT relative to the repository)
#
# The bundle (uxplay.exe and the DLLs it and the plugins need, the plugins
# in lib/gstreamer-1.0/ as in GStreamer's own Windows layout and where the
# host looks, the licence texts in licenses/) is copied to OUT
# (default build-win/uxplay-bundle), and the source archive (every source
# file the build used, the build script and its files) to OUT-sources.tar,
# and FFmpeg's static libraries with their headers, which vistrel.exe's
# recorder links, to OUT-ffmpeg.
#
# Everything is cached outside the clone, under
# ${VISTREL_WINDOWS_UXPLAY_CACHE:-/var/cache/vistrel/windows-uxplay}:
#   <key>/            the finished bundle and source archive, where <key> is
#                     the hash of the pins, this script and its build files;
#                     a run that finds it only copies it out
#   stages/<lib>-<k>  each library installed on its own, <k> the hash of what
#                     decides it, so a change rebuilds only what depends on it
#   sources/          the downloaded Debian source packages
#   apt/              the private apt configuration and its lists
# The heavy work runs under nice -n 10 with at most two jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
started=$(date +%s%N)

out=${1:-build-win/uxplay-bundle}
cache=${VISTREL_WINDOWS_UXPLAY_CACHE:-/var/cache/vistrel/windows-uxplay}
pins=windows/uxplay/versions.env
# shellcheck source=windows/uxplay/versions.env
. "$pins"

# The files that decide the bundle (the key of the finished bundle).
build_files=("$pins" scripts/build-windows-uxplay.sh cmake/mingw-w64.cmake)
mapfile -t -O "${#build_files[@]}" build_files < <(find third_party/uxplay -type f ! -name '*.tar.gz' | LC_ALL=C sort)
mapfile -t -O "${#build_files[@]}" build_files < <(
  find windows/uxplay -path windows/uxplay/check -prune -o -type f ! -name versions.env -print | LC_ALL=C sort)
key=$(sha256sum "${build_files[@]}" | sha256sum | cut -c1-20)
final=$cache/$key

# Copies the finished bundle to OUT and its source archive beside it.
deliver() {
  local target=$out
  rm -rf "$target" "$target-sources.tar"
  mkdir -p "$(dirname "$target")"
  cp -a "$final/bundle" "$target"
  cp -a "$final/sources.tar" "$target-sources.tar"
  rm -rf "$target-ffmpeg"
  cp -a "$final/ffmpeg" "$target-ffmpeg"
  echo "UxPlay $UXPLAY_VERSION for Windows: $final/bundle"
  echo "copied to $target (sources: $target-sources.tar; FFmpeg for the recorder: $target-ffmpeg)"
}

if [ -f "$final/done" ]; then
  touch "$final"
  deliver
  exit 0
fi

triple=x86_64-w64-mingw32
jobs=2
stages=$cache/stages
work=$cache/work
mkdir -p "$cache" "$stages" "$work"
# One build at a time per cache.
exec 9>"$cache/.lock"
if ! flock -n 9; then
  echo "another build holds $cache/.lock; waiting" >&2
  flock 9
fi

for tool in "$triple-gcc-posix" "$triple-g++-posix" "$triple-ar" "$triple-ranlib" "$triple-strip" "$triple-objdump" \
  cmake ninja meson pkg-config python3 perl make flex bison autoreconf libtoolize patch dpkg-source apt-get; do
  command -v "$tool" >/dev/null || { echo "error: $tool is missing (scripts/install-deps.sh --with-tests installs it)" >&2; exit 1; }
done
meson_found=$(meson --version)
if [ "$meson_found" != "$MESON_VERSION" ]; then
  echo "error: the build is pinned to meson $MESON_VERSION, this machine has $meson_found" >&2
  exit 1
fi

# Whole seconds since a time in nanoseconds (date +%s%N).
seconds_since() { echo $((($(date +%s%N) - $1) / 1000000000)); }

# --- Sources ------------------------------------------------------------

# The Debian archive this machine's apt uses: the URI of an entry that serves
# the machine's own release (deb822 .sources files and one-line .list files).
debian_mirror() {
  local codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  {
    for file in /etc/apt/sources.list.d/*.sources; do
      [ -f "$file" ] || continue
      awk 'BEGIN { RS = ""; FS = "\n" }
        { uris = ""; suites = ""; enabled = "yes"
          for (i = 1; i <= NF; i++) {
            if ($i ~ /^#/) continue
            split($i, kv, ":[ \t]*")
            if (kv[1] == "URIs") uris = substr($i, index($i, ":") + 1)
            if (kv[1] == "Suites") suites = substr($i, index($i, ":") + 1)
            if (kv[1] == "Enabled") enabled = kv[2]
          }
          if (enabled == "no") next
          n = split(uris, u, " "); m = split(suites, s, " ")
          for (a = 1; a <= n; a++) for (b = 1; b <= m; b++) if (u[a] != "") print u[a], s[b] }' "$file"
    done
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -f "$file" ] || continue
      sed -e 's/#.*//' -e 's/\[[^]]*\]//' "$file" | awk '$1 == "deb" || $1 == "deb-src" { print $2, $3 }'
    done
  } | awk -v want="$codename" '$2 == want { print $1; exit }'
}

apt_dir=$cache/apt/$DEBIAN_SUITE
apt_opts=(
  -o "Dir::Etc=$apt_dir/etc" -o "Dir::Etc::SourceList=$apt_dir/etc/sources.list" -o Dir::Etc::SourceParts=-
  -o "Dir::Etc::Parts=$apt_dir/etc/apt.conf.d" -o "Dir::Etc::PreferencesParts=$apt_dir/etc/preferences.d"
  -o "Dir::State=$apt_dir/state" -o "Dir::Cache=$apt_dir/cache"
  -o APT::Sandbox::User=root -q
)
# Writes the private configuration (the suite's sources from this machine's
# mirror, the archive keys this machine has: nothing is trusted without
# them) and reads the suite's signed index.
private_apt_update() {
  local mirror
  mirror=$(debian_mirror)
  [ -n "$mirror" ] || { echo "error: no Debian archive found in this machine's apt sources" >&2; exit 1; }
  mkdir -p "$apt_dir/etc/trusted.gpg.d" "$apt_dir/etc/apt.conf.d" "$apt_dir/etc/preferences.d" \
    "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial"
  cp /usr/share/keyrings/debian-archive-keyring.gpg "$apt_dir/etc/trusted.gpg.d/"
  echo "deb-src $mirror $DEBIAN_SUITE main" >"$apt_dir/etc/sources.list"
  apt-get "${apt_opts[@]}" update >/dev/null
}

sources=$cache/sources/$DEBIAN_SUITE
mkdir -p "$sources"
# The .dsc of package=version (the version without its epoch).
dsc_of() { local pkg=${1%%=*} version=${1#*=}; echo "$sources/${pkg}_${version#*:}.dsc"; }

# Each package is downloaded once; apt checks every file against the index.
updated=false
for pin in "${DEBIAN_SOURCES[@]}"; do
  if [ ! -f "$sources/.fetched-${pin//[:=]/_}" ]; then
    $updated || { private_apt_update; updated=true; }
    echo "== fetching the source of $pin"
    (cd "$sources" && apt-get "${apt_opts[@]}" source --download-only "$pin" >/dev/null)
    touch "$sources/.fetched-${pin//[:=]/_}"
  fi
done

sha256sum --quiet -c - <<SUMS
$UXPLAY_SHA256  $UXPLAY_TARBALL
$GST_LIBAV_SHA256  $GST_LIBAV_TARBALL
$PROXY_LIBINTL_SHA256  $PROXY_LIBINTL_TARBALL
$DNS_SD_SHA256  $DNS_SD_HEADER
SUMS

# The files of a source package (its .dsc and the files it lists).
debian_source_files() {
  local dsc
  dsc=$(dsc_of "$1")
  echo "$dsc"
  awk '/^Files:/ { on = 1; next } /^[^ ]/ { on = 0 } on && NF == 3 { print $3 }' "$dsc" | sed "s|^|$sources/|"
}

# Unpacks package=version with Debian's patches applied into DIR.
unpack_debian() {
  rm -rf "$2"
  dpkg-source --no-copy -x "$(dsc_of "$1")" "$2" >/dev/null 2>&1 ||
    { echo "error: dpkg-source could not unpack $1" >&2; exit 1; }
}

# The pinned identity of a source: package=version for a Debian package,
# the SHA-256 of a file kept in third_party/.
source_id() {
  local pin
  case $1 in
    uxplay) echo "uxplay $UXPLAY_SHA256" ;;
    gst-libav) echo "gst-libav $GST_LIBAV_SHA256" ;;
    proxy-libintl) echo "proxy-libintl $PROXY_LIBINTL_SHA256" ;;
    dns_sd) echo "dns_sd $DNS_SD_SHA256" ;;
    *)
      for pin in "${DEBIAN_SOURCES[@]}"; do
        [ "${pin%%=*}" = "$1" ] && { echo "$pin"; return; }
      done
      echo "error: $1 is not pinned in $pins" >&2
      exit 1
      ;;
  esac
}
pin_of() { source_id "$1"; }

# --- Stages -------------------------------------------------------------

# What every library's build shares: the compilers and the cross files.
toolchain_id=$(
  "$triple-gcc-posix" --version | head -n 1
  dpkg-query -W -f='${Package} ${Version}\n' mingw-w64-x86-64-dev 2>/dev/null || true
  cat windows/uxplay/mingw-w64.meson windows/uxplay/mingw-w64.cmake cmake/mingw-w64.cmake
  echo "meson $MESON_VERSION"
)

declare -A key_of prefix_of closure_of
# stage NAME "SOURCE..." [DEPENDENCY...]: installs library NAME, built by
# build_NAME from the sources named, into stages/NAME-<key> unless that is
# there already. <key> is the hash of the sources' pins, build_NAME, the
# shared helpers, the toolchain, NAME's patches and the dependencies' keys.
stage() {
  local name=$1 srcs=$2 dep src
  shift 2
  local closure=()
  for dep; do
    # shellcheck disable=SC2206
    closure+=(${closure_of[$dep]} "$dep")
  done
  mapfile -t closure < <(printf '%s\n' "${closure[@]}" | awk 'NF && !seen[$0]++')
  local key
  key=$(
    {
      for src in $srcs; do source_id "$src"; done
      declare -f "build_$name" $shared_helpers
      declare -p gst_options
      echo "$toolchain_id"
      [ ! -d "windows/uxplay/patches/$name" ] || cat "windows/uxplay/patches/$name"/*
      [ "$name" != uxplay ] || cat third_party/uxplay/apply-patches.sh third_party/uxplay/patches/*
      for dep in "${closure[@]}"; do echo "$dep ${key_of[$dep]}"; done
    } | sha256sum | cut -c1-16
  )
  local prefix=$stages/$name-$key
  key_of[$name]=$key
  prefix_of[$name]=$prefix
  closure_of[$name]="${closure[*]}"
  [ -f "$prefix/.complete" ] && return 0

  local begun log=$work/$name.log dir=$work/$name
  begun=$(date +%s%N)
  echo "== building $name ($(for src in $srcs; do source_id "$src" | cut -d' ' -f1; done | xargs))"
  rm -rf "$prefix" "$dir"
  mkdir -p "$prefix" "$dir"
  # The dependencies' pkg-config files, and nothing from this machine.
  local libdirs=() d
  for d in "${closure[@]}"; do libdirs+=("${prefix_of[$d]}/lib/pkgconfig"); done
  # In the background, so that set -e holds inside (it does not in a
  # command whose status is tested).
  (
    cd "$dir"
    export PKG_CONFIG_LIBDIR
    PKG_CONFIG_LIBDIR=$(IFS=:; echo "${libdirs[*]}")
    unset PKG_CONFIG_PATH
    deps=("${closure[@]}")
    "build_$name" "$prefix"
  ) >"$log" 2>&1 &
  if ! wait $!; then
    echo "error: building $name failed; the end of $log:" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
  touch "$prefix/.complete"
  rm -rf "$dir"
  echo "   $name: $(seconds_since "$begun") s"
}

# The helpers the build functions use (in every stage's key).
shared_helpers="dsc_of unpack_debian apply_patches meson_part autotools_part static_pthread_dir keep_licenses"

# keep_licenses PREFIX NAME FILE...: the licence texts of library NAME (files in
# src/), one after the other, as PREFIX/licenses/NAME.txt.
keep_licenses() {
  local prefix=$1 name=$2 file
  shift 2
  mkdir -p "$prefix/licenses"
  for file; do
    printf '==== %s: %s ====\n\n' "$name" "$file"
    cat "src/$file"
    printf '\n'
  done >"$prefix/licenses/$name.txt"
}

# Applies windows/uxplay/patches/NAME/*.patch to the source in the current
# folder's src/.
apply_patches() {
  local patch
  [ -d "$repo/windows/uxplay/patches/$1" ] || return 0
  for patch in "$repo/windows/uxplay/patches/$1"/*.patch; do
    patch -d src -p1 --forward <"$patch"
  done
}

# A folder holding winpthread's static library under both its names, put
# first on the linker's path so that nothing links libwinpthread-1.dll.
static_pthread_dir() {
  local dir=$work/static-pthread lib
  lib=$("$triple-gcc-posix" -print-file-name=libwinpthread.a)
  mkdir -p "$dir"
  ln -sf "$lib" "$dir/libwinpthread.a"
  ln -sf "$lib" "$dir/libpthread.a"
  echo "$dir"
}

# meson_part PREFIX [OPTION...]: configures src/ with Meson for Windows into
# build/, builds it and installs it into PREFIX. The dependencies' prefixes
# (deps) go into a second cross file.
meson_part() {
  local prefix=$1 d libdirs="" pthread_dir
  shift
  pthread_dir=$(static_pthread_dir)
  for d in "${deps[@]}"; do libdirs+="'${prefix_of[$d]}/lib/pkgconfig', "; done
  cat >deps.meson <<MESON
[properties]
pkg_config_libdir = [${libdirs%, }]

[built-in options]
c_link_args = ['-L$pthread_dir', '-static-libgcc']
cpp_link_args = ['-L$pthread_dir', '-static-libgcc', '-static-libstdc++']
MESON
  nice -n 10 meson setup build src --cross-file "$repo/windows/uxplay/mingw-w64.meson" --cross-file deps.meson \
    --prefix "$prefix" --libdir lib --buildtype release --wrap-mode nodownload "$@"
  nice -n 10 ninja -C build -j "$jobs"
  meson install -C build --no-rebuild
}

# autotools_part PREFIX [CONFIGURE OPTION...]: configures src/ for Windows
# with its configure script, builds it and installs it into PREFIX; only
# the make targets in $build_targets and $install_targets when set.
autotools_part() {
  local prefix=$1
  shift
  (
    cd src
    nice -n 10 ./configure --host="$triple" --prefix="$prefix" --libdir="$prefix/lib" \
      CC="$triple-gcc-posix" CXX="$triple-g++-posix" AR="$triple-ar" RANLIB="$triple-ranlib" \
      CFLAGS="-O2" CXXFLAGS="-O2" "$@"
    # shellcheck disable=SC2086
    nice -n 10 make -j "$jobs" ${build_targets:-}
    # shellcheck disable=SC2086
    make ${install_targets:-install}
  )
}

# --- The libraries --------------------------------------------------------

build_zlib() {
  unpack_debian "$(pin_of zlib)" src
  keep_licenses "$1" zlib LICENSE debian/copyright
  (
    cd src
    CHOST=$triple CC="$triple-gcc-posix" AR="$triple-ar" RANLIB="$triple-ranlib" CFLAGS="-O2" \
      ./configure --static --prefix="$1"
    nice -n 10 make -j "$jobs" libz.a
    make install
  )
}

build_libffi() {
  unpack_debian "$(pin_of libffi)" src
  keep_licenses "$1" libffi LICENSE debian/copyright
  autotools_part "$1" --disable-shared --enable-static --disable-docs --disable-multi-os-directory
  # Debian's patch leaves the library's folder out of libffi.pc.
  sed -i 's|^Libs: -lffi|Libs: -L${libdir} -lffi|' "$1/lib/pkgconfig/libffi.pc"
}

build_pcre2() {
  unpack_debian "$(pin_of pcre2)" src
  keep_licenses "$1" pcre2 LICENCE debian/copyright
  # The library alone: its test programs do not link statically on Windows.
  local build_targets=libpcre2-8.la
  local install_targets="install-libLTLIBRARIES install-nodist_includeHEADERS install-pkgconfigDATA"
  autotools_part "$1" --disable-shared --enable-static --enable-pcre2-8 --disable-pcre2-16 --disable-pcre2-32 \
    --disable-pcre2grep-libz --disable-pcre2grep-libbz2 --disable-pcre2test-libedit --disable-pcre2test-libreadline
}

# GLib as DLLs, with zlib, libffi and pcre2 linked in, and GLib's own
# stand-in for libintl (which only passes the untranslated texts through).
build_glib() {
  unpack_debian "$(pin_of glib2.0)" src
  tar -xzf "$repo/$PROXY_LIBINTL_TARBALL" -C src/subprojects
  apply_patches glib
  keep_licenses "$1" glib COPYING debian/copyright
  keep_licenses "$1" proxy-libintl subprojects/proxy-libintl/COPYING
  meson_part "$1" -Ddefault_library=shared -Dproxy-libintl:default_library=static \
    -Dtests=false -Dinstalled_tests=false -Dnls=disabled -Dman=false -Dgtk_doc=false \
    -Dselinux=disabled -Dxattr=false -Dlibmount=disabled -Dsysprof=disabled -Dlibelf=disabled \
    -Ddtrace=false -Dsystemtap=false -Doss_fuzz=disabled
}

# GStreamer: every automatic feature off, only the plugins UxPlay needs on.
gst_options=(-Ddefault_library=shared -Dauto_features=disabled)

build_gstreamer() {
  unpack_debian "$(pin_of gstreamer1.0)" src
  apply_patches gstreamer
  keep_licenses "$1" gstreamer COPYING debian/copyright
  meson_part "$1" "${gst_options[@]}" -Dptp-helper-permissions=none
}

build_gst_base() {
  unpack_debian "$(pin_of gst-plugins-base1.0)" src
  apply_patches gst_base
  keep_licenses "$1" gst-plugins-base COPYING debian/copyright
  meson_part "$1" "${gst_options[@]}" -Dapp=enabled -Dplayback=enabled -Dtcp=enabled \
    -Daudioconvert=enabled -Daudioresample=enabled -Dvolume=enabled
}

build_gst_good() {
  unpack_debian "$(pin_of gst-plugins-good1.0)" src
  apply_patches gst_good
  keep_licenses "$1" gst-plugins-good COPYING debian/copyright
  meson_part "$1" "${gst_options[@]}" -Drtp=enabled -Dlevel=enabled -Dautodetect=enabled -Ddirectsound=enabled
}

build_gst_bad() {
  unpack_debian "$(pin_of gst-plugins-bad1.0)" src
  apply_patches gst_bad
  keep_licenses "$1" gst-plugins-bad COPYING debian/copyright
  meson_part "$1" "${gst_options[@]}" -Dvideoparsers=enabled -Dwasapi=enabled
}

# FFmpeg with the AAC and ALAC decoders only (LGPL: no --enable-gpl),
# static, for gst-libav. Its pkg-config files then name the libraries the
# static ones need, as a plain pkg-config query (Meson's) reads them.
build_ffmpeg() {
  unpack_debian "$(pin_of ffmpeg)" src
  keep_licenses "$1" ffmpeg LICENSE.md COPYING.LGPLv2.1 debian/copyright
  (
    cd src
    nice -n 10 ./configure --prefix="$1" --libdir="$1/lib" --enable-cross-compile --target-os=mingw32 --arch=x86_64 \
      --cross-prefix="$triple-" --cc="$triple-gcc-posix" --cxx="$triple-g++-posix" --pkg-config=pkg-config \
      --disable-everything --disable-autodetect --disable-programs --disable-doc --disable-debug \
      --disable-network --disable-avdevice --disable-swscale --disable-swresample --disable-postproc \
      --disable-x86asm --enable-w32threads --enable-static --disable-shared \
      --enable-decoder=aac,alac --enable-muxer=mp4 --enable-parser=h264 --enable-encoder=aac
    nice -n 10 make -j "$jobs"
    make install
  )
  local pc
  for pc in "$1"/lib/pkgconfig/*.pc; do
    awk '/^Libs.private:/ { private_libs = substr($0, 15); next }
         /^Requires.private:/ { private_requires = substr($0, 19); next }
         { lines[++n] = $0 }
         END { for (i = 1; i <= n; i++) {
                 line = lines[i]
                 if (line ~ /^Libs:/) line = line " " private_libs
                 if (line ~ /^Requires:/) { line = line (private_requires != "" ? ", " private_requires : ""); requires_done = 1 }
                 print line
               }
               if (!requires_done && private_requires != "") print "Requires: " private_requires }' "$pc" >"$pc.new"
    mv "$pc.new" "$pc"
  done
}

build_gst_libav() {
  tar -xzf "$repo/$GST_LIBAV_TARBALL"
  mv "gst-libav-$GST_LIBAV_VERSION" src
  apply_patches gst_libav
  keep_licenses "$1" gst-libav COPYING
  meson_part "$1" "${gst_options[@]}"
}

# libcrypto only, static. The compiler is given to Configure, not to make:
# make's CC= would drop the cross prefix.
build_openssl() {
  unpack_debian "$(pin_of openssl)" src
  keep_licenses "$1" openssl LICENSE.txt debian/copyright
  (
    cd src
    nice -n 10 ./Configure mingw64 --cross-compile-prefix="$triple-" CC=gcc-posix CXX=g++-posix \
      --prefix="$1" --libdir=lib no-shared no-module no-engine no-tests
    nice -n 10 make -j "$jobs" build_libs
    make install_dev
  )
  rm -f "$1"/lib/libssl.a "$1"/lib/pkgconfig/libssl.pc "$1"/lib/pkgconfig/openssl.pc
}

build_libplist() {
  unpack_debian "$(pin_of libplist)" src
  keep_licenses "$1" libplist COPYING.LESSER debian/copyright
  (cd src && autoreconf -fi)
  autotools_part "$1" --disable-shared --enable-static --without-cython
}

# UxPlay itself, against the libraries above. Its CMake looks for Bonjour's SDK
# (dns_sd.h and dnssd.lib): the header is enough, since UxPlay loads
# dnssd.dll itself, so the library is an empty archive. lib/srp.c includes
# <Windows.h> and <Wincrypt.h>, which mingw-w64 spells in lower case.
build_uxplay() {
  tar -xzf "$repo/$UXPLAY_TARBALL"
  mv "UxPlay-$UXPLAY_VERSION" src
  bash "$repo/third_party/uxplay/apply-patches.sh" src
  apply_patches uxplay
  keep_licenses "$1" uxplay LICENSE lib/llhttp/LICENSE-MIT lib/playfair/LICENSE.md
  mkdir -p case-shim bonjour/Include bonjour/Lib/x64
  echo '#include <windows.h>' >case-shim/Windows.h
  echo '#include <wincrypt.h>' >case-shim/Wincrypt.h
  cp "$repo/$DNS_SD_HEADER" bonjour/Include/dns_sd.h
  # dns_sd.h's licence is its opening comment.
  awk '{ print } /\*\// { exit }' bonjour/Include/dns_sd.h >"$1/licenses/dns_sd.h.txt"
  "$triple-ar" rc bonjour/Lib/x64/dnssd.lib
  local d roots=()
  for d in "${deps[@]}"; do roots+=("${prefix_of[$d]}"); done
  BONJOUR_SDK_HOME=$PWD/bonjour VISTREL_UXPLAY_PREFIXES=$(IFS=';'; echo "${roots[*]}") \
    nice -n 10 cmake -S src -B build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$repo/windows/uxplay/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DNO_MARCH_NATIVE=ON -DDNSSD_INCLUDE_DIR="$PWD/bonjour/Include" \
    -DOPENSSL_ROOT_DIR="${prefix_of[openssl]}" -DOPENSSL_USE_STATIC_LIBS=TRUE \
    -DCMAKE_C_FLAGS="-I$PWD/case-shim -DLIBPLIST_STATIC" -DCMAKE_CXX_FLAGS="-DLIBPLIST_STATIC"
  # (LIBPLIST_STATIC: libplist 2.3 and later declare their functions as DLL
  # imports without it.)
  nice -n 10 ninja -C build -j "$jobs"
  mkdir -p "$1/bin"
  cp build/uxplay.exe "$1/bin/"
}

# --- The build ------------------------------------------------------------

stage zlib zlib
stage libffi libffi
stage pcre2 pcre2
stage glib "glib2.0 proxy-libintl" zlib libffi pcre2
stage gstreamer gstreamer1.0 glib
stage gst_base gst-plugins-base1.0 gstreamer
stage gst_good gst-plugins-good1.0 gst_base
stage gst_bad gst-plugins-bad1.0 gst_base
stage ffmpeg ffmpeg
stage gst_libav gst-libav gst_base ffmpeg
stage openssl openssl
stage libplist libplist
stage uxplay "uxplay dns_sd" gst_base openssl libplist

# --- The bundle -----------------------------------------------------------

# The plugins UxPlay's pipelines and its start-up check need (wasapi2 is not
# among them: GStreamer 1.22 builds it with MSVC only).
plugins=(
  coreelements                                   # queue (GStreamer)
  app playback tcp audioconvert audioresample volume  # appsrc, tcpclientsink (base)
  rtp level autodetect directsound               # rtph264pay, rtpstreampay, autoaudiosink (good)
  videoparsersbad wasapi                         # h264parse (bad)
  libav                                          # avdec_aac, avdec_alac
)

# The DLLs a Windows program or library imports.
imports_of() { "$triple-objdump" -p "$1" | awk '/DLL Name:/ { print $3 }'; }

assemble() {
  local bundle=$1 name dll found d queue=() file
  mkdir -p "$bundle/lib/gstreamer-1.0" "$bundle/licenses"
  # No gst-plugin-scanner.exe: GStreamer 1.22 loads the plugins into the
  # program itself on Windows (gst/gstregistry.c turns its scanner off there).
  cp "${prefix_of[uxplay]}/bin/uxplay.exe" "$bundle/"
  for name in "${plugins[@]}"; do
    found=
    for d in gstreamer gst_base gst_good gst_bad gst_libav; do
      [ -f "${prefix_of[$d]}/lib/gstreamer-1.0/libgst$name.dll" ] && found=${prefix_of[$d]}/lib/gstreamer-1.0/libgst$name.dll
    done
    [ -n "$found" ] || { echo "error: the $name plugin was not built" >&2; exit 1; }
    cp "$found" "$bundle/lib/gstreamer-1.0/"
  done
  # Every DLL these import, found among the libraries' DLLs; the rest must be
  # Windows' own (a missing lib*.dll is a runtime the build should have
  # linked in).
  mapfile -t queue < <(find "$bundle" -name '*.exe' -o -name '*.dll')
  while [ "${#queue[@]}" -gt 0 ]; do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    while read -r dll; do
      [ -f "$bundle/$dll" ] && continue
      found=
      for d in "${!prefix_of[@]}"; do
        [ -f "${prefix_of[$d]}/bin/$dll" ] && found=${prefix_of[$d]}/bin/$dll
      done
      if [ -n "$found" ]; then
        cp "$found" "$bundle/"
        queue+=("$bundle/$dll")
      elif [[ $dll == lib* ]]; then
        echo "error: $(basename "$file") needs $dll, which is not in the bundle" >&2
        exit 1
      fi
    done < <(imports_of "$file")
  done
  find "$bundle" \( -name '*.exe' -o -name '*.dll' \) -exec "$triple-strip" --strip-unneeded {} +
  for d in "${!prefix_of[@]}"; do
    [ ! -d "${prefix_of[$d]}/licenses" ] || cp "${prefix_of[$d]}/licenses"/*.txt "$bundle/licenses/"
  done
  # The compiler's runtime linked into the programs: mingw-w64's start-up
  # code and winpthread, libgcc and libstdc++.
  cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$bundle/licenses/mingw-w64.txt"
  cp /usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright "$bundle/licenses/gcc-runtime.txt"
}

# FFmpeg's static libraries and headers, which vistrel.exe's recorder links
# (the MP4 muxer, the H.264 parser and the AAC encoder; windows/CMakeLists.txt
# takes the folder as VISTREL_WINDOWS_FFMPEG). Its source is in the archive.
ffmpeg_for_the_recorder() {
  mkdir -p "$1/lib"
  cp -a "${prefix_of[ffmpeg]}/include" "$1/"
  cp -a "${prefix_of[ffmpeg]}"/lib/lib{avformat,avcodec,avutil}.a "$1/lib/"
  cp -a "${prefix_of[ffmpeg]}/licenses" "$1/"
}

# Every source file the build used, and the build itself, as one tar.
source_archive() {
  local tree=$1.tree pin file
  rm -rf "$tree"
  mkdir -p "$tree/debian" "$tree/third_party" "$tree/build"
  for pin in "${DEBIAN_SOURCES[@]}"; do
    while read -r file; do ln -s "$file" "$tree/debian/"; done < <(debian_source_files "$pin")
  done
  for file in "$UXPLAY_TARBALL" "$GST_LIBAV_TARBALL" "$PROXY_LIBINTL_TARBALL" "$DNS_SD_HEADER"; do
    ln -s "$repo/$file" "$tree/third_party/"
  done
  for file in "${build_files[@]}"; do
    mkdir -p "$tree/build/$(dirname "$file")"
    ln -s "$repo/$file" "$tree/build/$file"
  done
  tar -C "$tree" -chf "$1" --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 .
  rm -rf "$tree"
}

rm -rf "$final.partial"
mkdir -p "$final.partial"
assemble "$final.partial/bundle"
source_archive "$final.partial/sources.tar"
ffmpeg_for_the_recorder "$final.partial/ffmpeg"
rm -rf "$final"
mv "$final.partial" "$final"
touch "$final/done"

# Libraries and bundles no build has used for 30 days go.
touch "${prefix_of[@]}"
find "$stages" -mindepth 1 -maxdepth 1 -type d ! -newermt '-30 days' -exec rm -rf {} +
find "$cache" -mindepth 1 -maxdepth 1 -type d -name "$(printf '[0-9a-f]%.0s' {1..20})" ! -newermt '-30 days' \
  -exec rm -rf {} +

echo "built in $(seconds_since "$started") s: $(find "$final/bundle" -type f | wc -l) files," \
  "$(du -sb "$final/bundle" | cut -f1) bytes"
deliver
