# The walls between the host's folders (gui/host/<folder>), as the build keeps them: each
# folder's library puts on the include path only the folder itself and the folders it uses.
# For every folder this checks, with the very include path its sources build with, that
#   - the folders its path reaches are all declared before it: a folder uses only those
#     below it;
#   - every header of the folder builds there, so none, not even one that no source of the
#     folder includes, includes a folder it may not use;
#   - an include of any other host folder fails, however a host file could spell it.
# Run by ctest as `cmake -P` with CONFIG (the folders in the order declared and the include
# path of each, written by tests/CMakeLists.txt), COMPILER, HOST_DIR, INCLUDE_ROOT (where
# the folders' include paths are made) and WORK_DIR.
cmake_minimum_required(VERSION 3.25)
include(${CONFIG})
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# Preprocesses `text` with `includes` on the path (a missing include fails as in a build):
# the compiler's exit code into `code`, its messages into `messages`.
function(preprocess name text includes code messages)
  file(WRITE ${WORK_DIR}/${name}.cpp "${text}")
  list(TRANSFORM includes PREPEND -I)
  execute_process(
    COMMAND ${COMPILER} -std=c++20 -E -o ${WORK_DIR}/${name}.ii ${includes} ${WORK_DIR}/${name}.cpp
    RESULT_VARIABLE result ERROR_VARIABLE errors)
  set(${code} ${result} PARENT_SCOPE)
  set(${messages} "${errors}" PARENT_SCOPE)
endfunction()

set(failures "")
set(below "")
foreach(folder IN LISTS HOST_FOLDERS)
  set(includes ${HOST_INCLUDES_${folder}})
  set(reached "")
  foreach(other IN LISTS HOST_FOLDERS)
    if("${INCLUDE_ROOT}/${other}" IN_LIST includes)
      list(APPEND reached ${other})
    endif()
  endforeach()
  if(NOT folder IN_LIST reached)
    list(APPEND failures "${folder}/ is not on its own include path")
  endif()
  foreach(other IN LISTS reached)
    if(NOT other STREQUAL folder AND NOT other IN_LIST below)
      list(APPEND failures "${folder}/ uses ${other}/, which is not below it")
    endif()
  endforeach()

  file(GLOB headers RELATIVE ${HOST_DIR} ${HOST_DIR}/${folder}/*.hpp)
  set(text "")
  foreach(header IN LISTS headers)
    string(APPEND text "#include \"${header}\"\n")
  endforeach()
  preprocess(${folder} "${text}" "${includes}" code messages)
  if(NOT code EQUAL 0)
    list(APPEND failures "the headers of ${folder}/ do not build with its include path:\n${messages}")
  endif()

  foreach(other IN LISTS HOST_FOLDERS)
    if(other IN_LIST reached)
      continue()
    endif()
    file(GLOB other_headers RELATIVE ${HOST_DIR}/${other} ${HOST_DIR}/${other}/*.hpp)
    list(GET other_headers 0 header)
    foreach(spelling "${other}/${header}" "host/${other}/${header}" "gui/host/${other}/${header}")
      preprocess(${folder}_to_${other} "#include \"${spelling}\"\n" "${includes}" code messages)
      string(FIND "${messages}" "${spelling}" named)
      if(code EQUAL 0 OR named EQUAL -1)
        list(APPEND failures "${folder}/ reaches \"${spelling}\"")
      endif()
    endforeach()
  endforeach()
  list(APPEND below ${folder})
endforeach()

list(LENGTH HOST_FOLDERS count)
if(count LESS 2)
  list(APPEND failures "no host folders to check: ${HOST_FOLDERS}")
endif()
if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "${count} host folders, each reaching only those below it: ${HOST_FOLDERS}")
