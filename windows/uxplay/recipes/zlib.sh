# zlib, static, linked into GLib.
sources=(zlib)
licenses=("zlib: LICENSE debian/copyright")

build() {
  cd src
  CHOST=$triple CC="$triple-gcc-posix" AR="$triple-ar" RANLIB="$triple-ranlib" CFLAGS="-O2" \
    ./configure --static --prefix="$prefix"
  make -j "$jobs" libz.a
  make install
}
