# GStreamer's base plugins and libraries: only the plugins UxPlay needs on.
sources=(gst-plugins-base1.0)
depends=(gstreamer)
licenses=("gst-plugins-base: COPYING debian/copyright")
plugins=(app playback tcp audioconvert audioresample volume) # appsrc, tcpclientsink

build() {
  meson_part "${gst_options[@]}" -Dapp=enabled -Dplayback=enabled -Dtcp=enabled \
    -Daudioconvert=enabled -Daudioresample=enabled -Dvolume=enabled
}
