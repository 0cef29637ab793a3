# UxPlay as the application brings it on Linux: the release pinned in
# third_party/uxplay/release.env, checked against its SHA-256, with the
# upstream fixes of third_party/uxplay/patches applied, built against this
# system's GStreamer, OpenSSL, libplist and Avahi's Bonjour compatibility
# library, and put where the host looks first: uxplay/uxplay beside the
# executable (installed: /usr/lib/vistrel/uxplay/uxplay).
#
# The build is redone only when the pin, a patch or the series changes;
# otherwise an ordinary rebuild finds it done.
include(ExternalProject)

set(VISTREL_UXPLAY_PIN ${CMAKE_SOURCE_DIR}/third_party/uxplay/release.env)
set(VISTREL_UXPLAY_PATCH_DIR ${CMAKE_SOURCE_DIR}/third_party/uxplay/patches)

# The pin's KEY=VALUE lines (the same file bash sources).
file(STRINGS ${VISTREL_UXPLAY_PIN} pin_lines REGEX "^UXPLAY_[A-Z0-9_]+=")
foreach(line IN LISTS pin_lines)
  string(REGEX MATCH "^([A-Z0-9_]+)=(.*)$" ignored "${line}")
  set(${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()
foreach(required UXPLAY_VERSION UXPLAY_TARBALL UXPLAY_SHA256)
  if(NOT ${required})
    message(FATAL_ERROR "${VISTREL_UXPLAY_PIN} does not set ${required}")
  endif()
endforeach()

# The patches in the series' order, as the script that applies them reads
# it. What decides the build: the pin, the series, the patches and that
# script; a change to any of them reconfigures and rebuilds.
set(uxplay_apply_patches ${CMAKE_SOURCE_DIR}/third_party/uxplay/apply-patches.sh)
execute_process(COMMAND bash ${uxplay_apply_patches} --list
  OUTPUT_VARIABLE uxplay_patches OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" uxplay_patches "${uxplay_patches}")
set(uxplay_series "")
if(EXISTS ${VISTREL_UXPLAY_PATCH_DIR}/series)
  set(uxplay_series ${VISTREL_UXPLAY_PATCH_DIR}/series)
endif()
set(uxplay_inputs ${VISTREL_UXPLAY_PIN} ${uxplay_apply_patches} ${uxplay_series})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${uxplay_inputs})

set(VISTREL_BUNDLED_UXPLAY ${CMAKE_BINARY_DIR}/uxplay/uxplay)
# -march=native off: the binary goes to other machines in the package. No
# X11: UxPlay never shows a window of its own here.
ExternalProject_Add(uxplay_build
  PREFIX ${CMAKE_BINARY_DIR}/uxplay-build
  URL ${CMAKE_SOURCE_DIR}/${UXPLAY_TARBALL}
  URL_HASH SHA256=${UXPLAY_SHA256}
  DOWNLOAD_EXTRACT_TIMESTAMP FALSE
  PATCH_COMMAND bash ${uxplay_apply_patches} <SOURCE_DIR>
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DNO_MARCH_NATIVE=ON -DNO_X11_DEPS=ON
  # The copy is part of the build step, whose by-product it is: what uses
  # the file (the package's stripped copy) is then redone when it changes.
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR>
        COMMAND ${CMAKE_COMMAND} -E copy <BINARY_DIR>/uxplay ${VISTREL_BUNDLED_UXPLAY}
  BUILD_BYPRODUCTS ${VISTREL_BUNDLED_UXPLAY}
  INSTALL_COMMAND ""
  LOG_CONFIGURE ON
  LOG_BUILD ON
  LOG_OUTPUT_ON_FAILURE ON)
# A changed patch, series or pin unpacks the release afresh before patching
# it again.
ExternalProject_Add_StepDependencies(uxplay_build download ${uxplay_patches} ${uxplay_inputs})

# The licence and the way to the source of the copy the package carries.
set(VISTREL_UXPLAY_SOURCE_FILES ${CMAKE_SOURCE_DIR}/${UXPLAY_TARBALL} ${uxplay_patches} ${uxplay_series})
