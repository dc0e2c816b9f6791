# Run by CPack on the staged files before it packs them: CPack's strip leaves the compiler's
# .comment and .note sections in the programs, which Debian's own tools remove.
file(GLOB programs ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/bin/*)
foreach(program IN LISTS programs)
  execute_process(COMMAND strip --remove-section=.comment --remove-section=.note ${program}
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
