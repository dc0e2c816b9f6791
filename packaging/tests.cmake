# The packaging's tests, in the trees that build the window tests (the release tree of the
# test command): the validators, the page's glyphs, the .deb built from this tree with its
# contents, dependencies and programs, and its menu entry starting the program in a window.
if(NOT "window" IN_LIST ORVALIS_TEST_GROUPS)
  return()
endif()
set(ORVALIS_PACKAGING_TESTS ${CMAKE_CURRENT_LIST_DIR}/tests)
find_package(GTest REQUIRED)

find_program(DESKTOP_FILE_VALIDATE desktop-file-validate REQUIRED)
find_program(APPSTREAMCLI appstreamcli REQUIRED)
# Hints fail too: a category hint means the entry may land outside the menu's sections.
add_test(NAME Packaging.DesktopEntryValid
  COMMAND sh -c "report=$(\"$0\" \"$1\") && [ -z \"$report\" ] || { echo \"$report\"; exit 1; }"
          ${DESKTOP_FILE_VALIDATE} ${CMAKE_CURRENT_LIST_DIR}/${ORVALIS_APP_ID}.desktop)
add_test(NAME Packaging.AppStreamMetadataValid
  COMMAND ${APPSTREAMCLI} validate --no-net ${ORVALIS_METAINFO})

file(GLOB ORVALIS_PAGE_FILES ${CMAKE_SOURCE_DIR}/gui/page/*)
add_test(NAME Packaging.PageGlyphsHaveAFont
  COMMAND ${ORVALIS_PACKAGING_TESTS}/check_page_glyphs.sh ${ORVALIS_PAGE_FILES})

# The .deb of this tree, made once for the tests that read it and removed after them.
set(ORVALIS_DEB_WORK ${CMAKE_BINARY_DIR}/package-test)
set(ORVALIS_DEB_ROOT ${ORVALIS_DEB_WORK}/root)
set(check_package ${ORVALIS_PACKAGING_TESTS}/check_package.sh)
add_test(NAME Packaging.DebBuilds COMMAND ${check_package} build ${CMAKE_BINARY_DIR} ${ORVALIS_DEB_WORK})
add_test(NAME Packaging.DebCleanup COMMAND ${check_package} clean ${ORVALIS_DEB_WORK})
set_tests_properties(Packaging.DebBuilds PROPERTIES FIXTURES_SETUP orvalis_deb)
set_tests_properties(Packaging.DebCleanup PROPERTIES FIXTURES_CLEANUP orvalis_deb)

set(ORVALIS_DEB_PATHS
  ./usr/bin/orvalis-gui
  ./usr/bin/orvalis-relay-sim
  ./usr/share/applications/${ORVALIS_APP_ID}.desktop
  ./usr/share/metainfo/${ORVALIS_APP_ID}.metainfo.xml
  ./usr/share/icons/hicolor/scalable/apps/${ORVALIS_APP_ID}.svg
  ./usr/share/man/man1/orvalis-gui.1.gz
  ./usr/share/man/man1/orvalis-relay-sim.1.gz
  ./usr/share/doc/orvalis/copyright
  ./usr/share/doc/orvalis/changelog.gz)
foreach(size IN LISTS ORVALIS_ICON_SIZES)
  list(APPEND ORVALIS_DEB_PATHS ./usr/share/icons/hicolor/${size}x${size}/apps/${ORVALIS_APP_ID}.png)
endforeach()
add_test(NAME Packaging.DebContents COMMAND ${check_package} contents ${ORVALIS_DEB_WORK} ${ORVALIS_DEB_PATHS})
# The window and its webview, the page's font, and the libraries found by dpkg-shlibdeps.
add_test(NAME Packaging.DebDependencies COMMAND ${check_package} control ${ORVALIS_DEB_WORK}
  ${PROJECT_VERSION} libwebkit2gtk-4.1-0 libgtk-3-0 fonts-symbola libssl3)
# No lintian error or warning (this tree is not hardened: the hardening tags are only
# information here; scripts/package.sh builds with the flags).
find_program(LINTIAN lintian REQUIRED)
add_test(NAME Packaging.DebLintianClean COMMAND ${check_package} lintian ${ORVALIS_DEB_WORK})
add_test(NAME Packaging.DebProgramsRun
  COMMAND ${check_package} programs ${ORVALIS_DEB_WORK} ${PROJECT_VERSION})
set_tests_properties(Packaging.DebContents Packaging.DebDependencies Packaging.DebLintianClean
  Packaging.DebProgramsRun PROPERTIES FIXTURES_REQUIRED orvalis_deb)

# The menu entry of the unpacked package started under Xvfb, with the window tests' harness.
add_executable(orvalis_package_window_test ${ORVALIS_PACKAGING_TESTS}/installed_window_test.cpp)
target_link_libraries(orvalis_package_window_test PRIVATE
  orvalis GTest::gtest_main orvalis_window_harness)
target_compile_definitions(orvalis_package_window_test PRIVATE
  ORVALIS_PACKAGE_ROOT="${ORVALIS_DEB_ROOT}"
  ORVALIS_APP_ID="${ORVALIS_APP_ID}")
add_test(NAME InstalledPackage.MenuEntryOpensTheWindow COMMAND orvalis_package_window_test)
set_tests_properties(InstalledPackage.MenuEntryOpensTheWindow PROPERTIES
  FIXTURES_REQUIRED orvalis_deb LABELS window)

get_property(packaging_tests DIRECTORY PROPERTY TESTS)
set_tests_properties(${packaging_tests} PROPERTIES TIMEOUT 300)
set_property(TEST ${packaging_tests} APPEND PROPERTY LABELS packaging)
