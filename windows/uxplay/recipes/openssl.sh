# OpenSSL's libcrypto only, static, for UxPlay.
sources=(openssl)
licenses=("openssl: LICENSE.txt debian/copyright")

build() {
  # The compiler is given to Configure, not to make: make's CC= would drop
  # the cross prefix.
  (
    cd src
    ./Configure mingw64 --cross-compile-prefix="$triple-" CC=gcc-posix CXX=g++-posix \
      --prefix="$prefix" --libdir=lib no-shared no-module no-engine no-tests
    make -j "$jobs" build_libs
    make install_dev
  )
  rm -f "$prefix"/lib/libssl.a "$prefix"/lib/pkgconfig/libssl.pc "$prefix"/lib/pkgconfig/openssl.pc
}
