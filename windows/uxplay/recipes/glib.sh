# GLib as DLLs, with zlib, libffi and pcre2 linked in, and GLib's own
# stand-in for libintl (which only passes the untranslated texts through).
sources=(glib2.0 proxy-libintl)
depends=(zlib libffi pcre2)
licenses=(
  "glib: COPYING debian/copyright"
  "proxy-libintl: subprojects/proxy-libintl/COPYING"
)

unpack() {
  unpack_debian glib2.0
  tar -xzf "$repo/$PROXY_LIBINTL_TARBALL" -C src/subprojects
}

build() {
  meson_part -Ddefault_library=shared -Dproxy-libintl:default_library=static \
    -Dtests=false -Dinstalled_tests=false -Dnls=disabled -Dman=false -Dgtk_doc=false \
    -Dselinux=disabled -Dxattr=false -Dlibmount=disabled -Dsysprof=disabled -Dlibelf=disabled \
    -Ddtrace=false -Dsystemtap=false -Doss_fuzz=disabled
}
