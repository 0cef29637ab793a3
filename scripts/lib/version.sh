# The release number, from its one place (cmake/version.cmake).
project_version() {
  sed -n 's/^set(VISTREL_VERSION \([0-9][0-9.]*\))$/\1/p' cmake/version.cmake
}
