# gst-libav (avdec_aac, avdec_alac) against the static FFmpeg, from the
# release kept in third_party/ (the suite's mirror serves none).
sources=(gst-libav)
depends=(gst_base ffmpeg)
licenses=("gst-libav: COPYING")
plugins=(libav)

unpack() {
  tar -xzf "$repo/$GST_LIBAV_TARBALL"
  mv "gst-libav-$GST_LIBAV_VERSION" src
}

build() {
  meson_part "${gst_options[@]}"
}
