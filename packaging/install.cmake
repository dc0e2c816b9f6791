# What `cmake --install` (and so the .deb) puts where, under the usual Linux prefixes; the
# Debian documentation files are in deb.cmake, the manual pages in manpages.cmake.
include(GNUInstallDirs)

set(ORVALIS_APP_ID com.quillmere.orvalis)  # the window's application id, the entry's name
# The release of this version, shown in the AppStream metadata and the Debian changelog:
# move it on with the version in the top-level CMakeLists.txt.
set(ORVALIS_RELEASE_DATE 2026-12-16)
# Every size of the hicolor theme a desktop asks for; gui/icons holds one NxN.png of each.
set(ORVALIS_ICON_SIZES 16 22 24 32 48 64 128 256 512)

install(TARGETS orvalis-gui orvalis-relay-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${CMAKE_CURRENT_LIST_DIR}/${ORVALIS_APP_ID}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

set(ORVALIS_ICON_DIR ${CMAKE_SOURCE_DIR}/gui/icons)
foreach(size IN LISTS ORVALIS_ICON_SIZES)
  install(FILES ${ORVALIS_ICON_DIR}/${size}x${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
    RENAME ${ORVALIS_APP_ID}.png)
endforeach()
install(FILES ${ORVALIS_ICON_DIR}/icon.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
  RENAME ${ORVALIS_APP_ID}.svg)

set(ORVALIS_METAINFO ${CMAKE_CURRENT_BINARY_DIR}/${ORVALIS_APP_ID}.metainfo.xml)
configure_file(${CMAKE_CURRENT_LIST_DIR}/${ORVALIS_APP_ID}.metainfo.xml.in ${ORVALIS_METAINFO} @ONLY)
install(FILES ${ORVALIS_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
