# libplist, static, for UxPlay.
sources=(libplist)
licenses=("libplist: COPYING.LESSER debian/copyright")

build() {
  (cd src && autoreconf -fi)
  autotools_part --disable-shared --enable-static --without-cython
}
