# cmake -DGROFF=... -DPAGE=... -DVERSION=... -P check_page.cmake
# Fails on any warning of groff (all of them switched on) while it formats the page for a terminal,
# and when the page's title line does not name the version being built.
if(NOT GROFF)
  message("${PAGE}: skipped: groff is not installed (Debian package groff-base)")
  return()
endif()

execute_process(COMMAND ${GROFF} -man -Tutf8 -ww -z ${PAGE}
  RESULT_VARIABLE status ERROR_VARIABLE warnings OUTPUT_QUIET)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "${PAGE}: groff ended with ${status}:\n${warnings}")
endif()

# The page as man shows it, at 80 columns, where man is there: its own checks, as lintian runs them.
find_program(MAN man)
if(MAN)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 MANWIDTH=80
                          ${MAN} --warnings -E UTF-8 -l -Tutf8 -Z ${PAGE}
    RESULT_VARIABLE status ERROR_VARIABLE warnings OUTPUT_QUIET)
  if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "${PAGE}: man -l ended with ${status}:\n${warnings}")
  endif()
endif()

file(STRINGS ${PAGE} title REGEX "^\\.TH ")
if(NOT title MATCHES "\"quil ${VERSION}\"")
  message(FATAL_ERROR "${PAGE}: the title line does not name quil ${VERSION}: ${title}")
endif()
message("${PAGE}: no warning")
