# libffi, static, linked into GLib's GObject.
sources=(libffi)
licenses=("libffi: LICENSE debian/copyright")

build() {
  autotools_part --disable-shared --enable-static --disable-docs --disable-multi-os-directory
  # Debian's patch leaves the library's folder out of libffi.pc.
  sed -i 's|^Libs: -lffi|Libs: -L${libdir} -lffi|' "$prefix/lib/pkgconfig/libffi.pc"
}
