# GStreamer's bad plugins: only the ones UxPlay needs (wasapi2 is not among
# them: GStreamer 1.22 builds it with MSVC only).
sources=(gst-plugins-bad1.0)
depends=(gst_base)
licenses=("gst-plugins-bad: COPYING debian/copyright")
plugins=(videoparsersbad wasapi) # h264parse

build() {
  meson_part "${gst_options[@]}" -Dvideoparsers=enabled -Dwasapi=enabled
}
