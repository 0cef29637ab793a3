# CMake toolchain of UxPlay in the Windows bundle
# (scripts/build-windows-uxplay.sh): the repository's mingw-w64 toolchain,
# which links libgcc, libstdc++ and winpthread statically, with the bundle's
# library prefixes (the CMake list in $VISTREL_UXPLAY_PREFIXES) added to the
# roots CMake finds libraries, headers and packages under. It is read again
# for each configure check, so the list comes from the environment.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/mingw-w64.cmake)
list(APPEND CMAKE_FIND_ROOT_PATH $ENV{VISTREL_UXPLAY_PREFIXES})
