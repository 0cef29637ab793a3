# GStreamer's core. No gst-plugin-scanner.exe goes into the bundle:
# GStreamer 1.22 loads the plugins into the program itself on Windows
# (gst/gstregistry.c turns its scanner off there).
sources=(gstreamer1.0)
depends=(glib)
licenses=("gstreamer: COPYING debian/copyright")
plugins=(coreelements) # queue

build() {
  meson_part "${gst_options[@]}" -Dptp-helper-permissions=none
}
