# Writes a C++ source that holds files as byte arrays, so the program carries them inside.
#
#   cmake -DOUTPUT=<file.cpp> -DFUNCTION=<name> -DHEADER=<include> -P embed_files.cmake
#         -- <name> <mime> <path> [<name> <mime> <path>]...
#
# The source defines `std::span<const orvalis_gui::PageFile> orvalis_gui::<FUNCTION>()`.
# A missing file fails the build. The output is only replaced when its content changes, so
# an unchanged page does not relink the program.

foreach(var OUTPUT FUNCTION HEADER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed_files.cmake: ${var} is not set")
  endif()
endforeach()

# Collect the arguments after "--".
set(entries)
set(after_separator FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE 0 ${last})
  if(after_separator)
    list(APPEND entries "${CMAKE_ARGV${i}}")
  elseif("${CMAKE_ARGV${i}}" STREQUAL "--")
    set(after_separator TRUE)
  endif()
endforeach()

list(LENGTH entries count)
math(EXPR remainder "${count} % 3")
if(NOT remainder EQUAL 0)
  message(FATAL_ERROR "embed_files.cmake: expected triples of name, mime type and path")
endif()

set(arrays "")
set(table "")
set(index 0)
while(entries)
  list(POP_FRONT entries name mime path)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "embed_files.cmake: ${path} does not exist")
  endif()
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  # One "0xNN," per byte; a trailing zero keeps empty files legal as arrays.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
  string(APPEND arrays "const unsigned char file_${index}[] = {\n${bytes}0x00};\n\n")
  string(APPEND table
    "    {\"${name}\", \"${mime}\", std::string_view(reinterpret_cast<const char*>(file_${index}), ${size})},\n")
  math(EXPR index "${index} + 1")
endwhile()

set(source "// Generated at build time; do not edit.
#include \"${HEADER}\"

namespace orvalis_gui {
namespace {

${arrays}}  // namespace

std::span<const PageFile> ${FUNCTION}() {
  static const PageFile files[] = {
${table}  };
  return files;
}

}  // namespace orvalis_gui
")

file(WRITE "${OUTPUT}.tmp" "${source}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
