# UxPlay itself, the pinned release with the fixes carried for it, against
# the libraries above. Its CMake looks for Bonjour's SDK (dns_sd.h and
# dnssd.lib): the header is enough, since UxPlay loads dnssd.dll itself, so
# the library is an empty archive. lib/srp.c includes <Windows.h> and
# <Wincrypt.h>, which mingw-w64 spells in lower case.
sources=(uxplay dns_sd)
depends=(gst_base openssl libplist)
inputs=(third_party/uxplay/apply-patches.sh third_party/uxplay/patches)
licenses=("uxplay: LICENSE lib/llhttp/LICENSE-MIT lib/playfair/LICENSE.md")
programs=(uxplay.exe)

unpack() {
  tar -xzf "$repo/$UXPLAY_TARBALL"
  mv "UxPlay-$UXPLAY_VERSION" src
  bash "$repo/third_party/uxplay/apply-patches.sh" src
}

build() {
  mkdir -p case-shim bonjour/Include bonjour/Lib/x64
  echo '#include <windows.h>' >case-shim/Windows.h
  echo '#include <wincrypt.h>' >case-shim/Wincrypt.h
  cp "$repo/$DNS_SD_HEADER" bonjour/Include/dns_sd.h
  # dns_sd.h's licence is its opening comment.
  awk '{ print } /\*\// { exit }' bonjour/Include/dns_sd.h >"$prefix/licenses/dns_sd.h.txt"
  "$triple-ar" rc bonjour/Lib/x64/dnssd.lib
  local d roots=()
  for d in "${deps[@]}"; do roots+=("${prefix_of[$d]}"); done
  # LIBPLIST_STATIC: libplist 2.3 and later declare their functions as DLL
  # imports without it.
  BONJOUR_SDK_HOME=$PWD/bonjour VISTREL_UXPLAY_PREFIXES=$(IFS=';'; echo "${roots[*]}") \
    cmake -S src -B build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$repo/windows/uxplay/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DNO_MARCH_NATIVE=ON -DDNSSD_INCLUDE_DIR="$PWD/bonjour/Include" \
    -DOPENSSL_ROOT_DIR="${prefix_of[openssl]}" -DOPENSSL_USE_STATIC_LIBS=TRUE \
    -DCMAKE_C_FLAGS="-I$PWD/case-shim -DLIBPLIST_STATIC" -DCMAKE_CXX_FLAGS="-DLIBPLIST_STATIC"
  ninja -C build -j "$jobs"
  mkdir -p "$prefix/bin"
  cp build/uxplay.exe "$prefix/bin/"
}
