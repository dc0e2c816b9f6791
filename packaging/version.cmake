# orvalis_version: an interface library whose header orvalis_version.hpp carries the project
# version into the code (the relay simulator's --version, the window shell's automation info).
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.hpp.in
  ${CMAKE_CURRENT_BINARY_DIR}/generated/orvalis_version.hpp @ONLY)
add_library(orvalis_version INTERFACE)
target_include_directories(orvalis_version INTERFACE ${CMAKE_CURRENT_BINARY_DIR}/generated)
