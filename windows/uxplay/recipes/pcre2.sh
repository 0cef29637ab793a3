# PCRE2's 8-bit library, static, linked into GLib.
sources=(pcre2)
licenses=("pcre2: LICENCE debian/copyright")

build() {
  # The library alone: its test programs do not link statically on Windows.
  local build_targets=libpcre2-8.la
  local install_targets="install-libLTLIBRARIES install-nodist_includeHEADERS install-pkgconfigDATA"
  autotools_part --disable-shared --enable-static --enable-pcre2-8 --disable-pcre2-16 --disable-pcre2-32 \
    --disable-pcre2grep-libz --disable-pcre2grep-libbz2 --disable-pcre2test-libedit --disable-pcre2test-libreadline
}
