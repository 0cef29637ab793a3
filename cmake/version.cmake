# The release, in one place: its number (both builds' project(), --version,
# the AppStream release and the package), its date and its notes (the
# AppStream release and the package's changelog). Notes are plain sentences
# without semicolons (CMake would split them).
set(VISTREL_VERSION 0.1.0)
set(VISTREL_RELEASE_DATE 2026-12-16)
set(VISTREL_RELEASE_NOTES
  "First release: an iPhone's mirrored screen, with its sound, shown live in a window through the distribution's UxPlay."
  "Settings: the name the iPhone shows, sound, 60 frames per second, starting the receiver with the app, light or dark appearance. Full screen and the receiver's log."
  "Browser mode (vistrel --serve) shows the same page in a browser on this computer.")
