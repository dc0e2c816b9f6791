# The .deb, built by CPack (scripts/package.sh): name, version and maintainer here, the
# runtime libraries found by dpkg-shlibdeps, and the two packages the libraries do not name.
set(ORVALIS_MAINTAINER "Orvalis developers <orvalis@quillmere.com>")

# Debian wants a copyright file and, for a package without a Debian revision, the
# changelog as changelog.gz in the package's documentation folder.
execute_process(COMMAND date -u -R -d ${ORVALIS_RELEASE_DATE}
  OUTPUT_VARIABLE ORVALIS_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
set(ORVALIS_CHANGELOG ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${ORVALIS_CHANGELOG} @ONLY)
execute_process(COMMAND gzip -9n -c ${ORVALIS_CHANGELOG}
  OUTPUT_FILE ${ORVALIS_CHANGELOG}.gz COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${ORVALIS_CHANGELOG}.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvalis)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Quillmere)
set(CPACK_PACKAGE_CONTACT ${ORVALIS_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Level II market depth viewer for one stock symbol")
# Lines of the long description stay under 80 columns (CPack indents each by one space).
set(CPACK_PACKAGE_DESCRIPTION
  "Orvalis shows the Level II market depth of one stock symbol in a single
window: an aggregated order-book ladder with the exchanges quoting at each
price, the best bid and ask with the spread, a Time & Sales tape, order-flow
statistics and the Limit Up-Limit Down price band. It is a client of a relay
server that streams the market data over WebSocket. The package also holds
orvalis-relay-sim, a simulated relay for trying it out.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/strip_notes.cmake)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # orvalis_<version>_<architecture>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Beyond the shared libraries: the font with the page's symbols that the default fonts lack
# (the eye of the API key toggle), and the certificate authorities that wss checks against.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-symbola")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates")
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

include(CPack)
