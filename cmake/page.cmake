# The page, built by Vite only when something under ui/ changes. Include with
# VISTREL_PAGE_ROOT set to the repository's root; sets VISTREL_UI_DIST (the
# built folder) and VISTREL_UI_STAMP (the output to depend on).
file(GLOB_RECURSE VISTREL_UI_SOURCES CONFIGURE_DEPENDS
  ${VISTREL_PAGE_ROOT}/ui/src/*
  ${VISTREL_PAGE_ROOT}/ui/wasm/*
  ${VISTREL_PAGE_ROOT}/ui/index.html
  ${VISTREL_PAGE_ROOT}/ui/package.json
  ${VISTREL_PAGE_ROOT}/ui/vite.config.ts
  ${VISTREL_PAGE_ROOT}/ui/tsconfig.json)
set(VISTREL_UI_DIST ${VISTREL_PAGE_ROOT}/ui/dist)
set(VISTREL_UI_STAMP ${CMAKE_BINARY_DIR}/ui-build.stamp)
add_custom_command(
  OUTPUT ${VISTREL_UI_STAMP}
  COMMAND npm run --silent build
  COMMAND ${CMAKE_COMMAND} -E touch ${VISTREL_UI_STAMP}
  WORKING_DIRECTORY ${VISTREL_PAGE_ROOT}/ui
  DEPENDS ${VISTREL_UI_SOURCES}
  COMMENT "Building the page with Vite"
  VERBATIM)
