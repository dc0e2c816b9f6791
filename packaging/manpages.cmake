# The manual pages, written by help2man from each program's --help and completed by the
# include file beside it (description, files, environment, examples). The version comes
# from the project, so help2man never runs a program's --version (orvalis-gui has none);
# --help runs without a display, which the build hides from it.
find_program(HELP2MAN help2man REQUIRED)
find_program(GZIP gzip REQUIRED)

set(ORVALIS_MANPAGES)
# orvalis_manpage(<program target> <one-line description>)
function(orvalis_manpage program description)
  set(page ${CMAKE_CURRENT_BINARY_DIR}/man/${program}.1)
  set(include ${CMAKE_CURRENT_LIST_DIR}/${program}.h2m)
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY NO_COLOR=1
            ${HELP2MAN} --no-info --section=1 --version-string=${PROJECT_VERSION}
            --name=${description} --include=${include} --output=${page}
            $<TARGET_FILE:${program}>
    COMMAND ${GZIP} -9nf ${page}
    DEPENDS ${program} ${include}
    COMMENT "Writing the manual page of ${program}"
    VERBATIM)
  set(ORVALIS_MANPAGES ${ORVALIS_MANPAGES} ${page}.gz PARENT_SCOPE)
endfunction()

orvalis_manpage(orvalis-gui "Level II market depth viewer for one stock symbol")
orvalis_manpage(orvalis-relay-sim "simulated relay server for orvalis-gui")

add_custom_target(orvalis-manpages ALL DEPENDS ${ORVALIS_MANPAGES})
install(FILES ${ORVALIS_MANPAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
