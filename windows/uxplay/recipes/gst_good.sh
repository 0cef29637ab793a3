# GStreamer's good plugins: only the ones UxPlay needs.
sources=(gst-plugins-good1.0)
depends=(gst_base)
licenses=("gst-plugins-good: COPYING debian/copyright")
plugins=(rtp level autodetect directsound) # rtph264pay, rtpstreampay, autoaudiosink

build() {
  meson_part "${gst_options[@]}" -Drtp=enabled -Dlevel=enabled -Dautodetect=enabled -Ddirectsound=enabled
}
