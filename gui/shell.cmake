# The window shell and what the program carries inside it. Included from gui/CMakeLists.txt.
#   orvalis_page_assets   the page (gui/page) stored as bytes: orvalis_gui::page_files()
#   orvalis_shell         the GTK 3 + WebKitGTK 4.1 window, script bridge and async runtime
#   orvalis-icon-gen      draws the application icons; target orvalis-icons rewrites gui/icons
#   orvalis-shell-probe   a small program around the shell for the window tests
#   orvalis-gui           the program, once gui/main.cpp exists

find_package(PkgConfig REQUIRED)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)

set(ORVALIS_SHELL_DIR ${CMAKE_CURRENT_SOURCE_DIR}/shell)
set(ORVALIS_EMBED_SCRIPT ${ORVALIS_SHELL_DIR}/embed_files.cmake)

# orvalis_embed_files(<output.cpp> <function> <name> <mime> <path> [...]): generates, at
# build time, a source defining orvalis_gui::<function>() over the listed files. Files that
# do not exist yet are stored as stand-ins; the glob below re-runs CMake when they appear.
function(orvalis_embed_files output function)
  set(depends ${ORVALIS_EMBED_SCRIPT})
  set(entries ${ARGN})
  while(entries)
    list(POP_FRONT entries name mime path)
    if(EXISTS ${path})
      list(APPEND depends ${path})
    endif()
  endwhile()
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} -DFUNCTION=${function}
            -DHEADER=page_assets.hpp -P ${ORVALIS_EMBED_SCRIPT} -- ${ARGN}
    DEPENDS ${depends}
    COMMENT "Storing files for ${function}()"
    VERBATIM)
endfunction()

file(GLOB ORVALIS_PAGE_PRESENT CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/page/*)
set(ORVALIS_PAGE_CPP ${CMAKE_CURRENT_BINARY_DIR}/page_assets.cpp)
orvalis_embed_files(${ORVALIS_PAGE_CPP} page_files
  index.html text/html ${CMAKE_CURRENT_SOURCE_DIR}/page/index.html
  styles.css text/css ${CMAKE_CURRENT_SOURCE_DIR}/page/styles.css
  main.js text/javascript ${CMAKE_CURRENT_SOURCE_DIR}/page/main.js)
add_library(orvalis_page_assets STATIC ${ORVALIS_PAGE_CPP})
target_include_directories(orvalis_page_assets PUBLIC ${ORVALIS_SHELL_DIR})

set(ORVALIS_SHELL_RESOURCES_CPP ${CMAKE_CURRENT_BINARY_DIR}/shell_resources.cpp)
orvalis_embed_files(${ORVALIS_SHELL_RESOURCES_CPP} shell_resources
  bridge.js text/javascript ${ORVALIS_SHELL_DIR}/bridge.js
  icons/32x32.png image/png ${CMAKE_CURRENT_SOURCE_DIR}/icons/32x32.png
  icons/128x128.png image/png ${CMAKE_CURRENT_SOURCE_DIR}/icons/128x128.png
  icons/256x256.png image/png ${CMAKE_CURRENT_SOURCE_DIR}/icons/256x256.png)

file(GLOB ORVALIS_SHELL_SOURCES CONFIGURE_DEPENDS ${ORVALIS_SHELL_DIR}/*.cpp)
add_library(orvalis_shell STATIC ${ORVALIS_SHELL_SOURCES} ${ORVALIS_SHELL_RESOURCES_CPP})
target_include_directories(orvalis_shell PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${ORVALIS_SHELL_DIR})
# Same Boost configuration as the host, which shares the runtime's executor type.
target_compile_definitions(orvalis_shell PUBLIC
  $<TARGET_PROPERTY:orvalis,INTERFACE_COMPILE_DEFINITIONS>)
target_link_libraries(orvalis_shell
  PUBLIC Boost::headers Threads::Threads
  PRIVATE Boost::json PkgConfig::GTK3 PkgConfig::WEBKITGTK orvalis_version)

# Icons: the committed files in gui/icons are what the program uses; this rewrites them.
add_executable(orvalis-icon-gen ${CMAKE_CURRENT_SOURCE_DIR}/icons/generate_icons.cpp)
target_link_libraries(orvalis-icon-gen PRIVATE PkgConfig::CAIRO)
add_custom_target(orvalis-icons
  COMMAND orvalis-icon-gen ${CMAKE_CURRENT_SOURCE_DIR}/icons
  COMMENT "Drawing the application icons into gui/icons"
  VERBATIM)

if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  add_executable(orvalis-gui ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  target_link_libraries(orvalis-gui PRIVATE orvalis_gui_lib orvalis_shell orvalis_page_assets)
endif()

# The window tests drive the shell through a probe program of their own; it is attached
# to the test executable once tests/ has defined it.
if("window" IN_LIST ORVALIS_TEST_GROUPS)
  file(GLOB ORVALIS_PROBE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/window/probe/*.cpp)
  add_executable(orvalis-shell-probe ${ORVALIS_PROBE_SOURCES})
  target_link_libraries(orvalis-shell-probe PRIVATE orvalis_shell orvalis_page_assets Boost::json)

  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET GLOBAL x11)
  function(orvalis_attach_shell_probe)
    if(TARGET orvalis_window_tests)
      add_dependencies(orvalis_window_tests orvalis-shell-probe)
      target_compile_definitions(orvalis_window_tests PRIVATE
        ORVALIS_SHELL_PROBE_PATH="$<TARGET_FILE:orvalis-shell-probe>"
        ORVALIS_PAGE_DIR="${CMAKE_SOURCE_DIR}/gui/page"
        ORVALIS_TEST_ARTIFACTS_DIR="${CMAKE_BINARY_DIR}/test-artifacts")
      target_link_libraries(orvalis_window_tests PRIVATE Boost::json PkgConfig::X11)
    endif()
  endfunction()
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL orvalis_attach_shell_probe)
endif()
