# The Windows package: `cpack -G ZIP` in the build folder makes
# kestran-<version>-win64.zip, one folder of that name holding the two
# programs, the read-me for Windows, the licence, the change log and the
# manual pages as plain text (UTF-8, no hyphenation, no overstrikes), every
# text with CR LF line ends and named so that Windows opens it with a text
# editor.
find_program(GROFF_PROGRAM groff REQUIRED)

set(package_dir ${CMAKE_CURRENT_BINARY_DIR}/package)
set(package_texts "")
foreach(program ${PROGRAMS})
  set(page ${CMAKE_CURRENT_SOURCE_DIR}/man/${program}.1)
  set(text ${CMAKE_CURRENT_BINARY_DIR}/${program}.txt)
  add_custom_command(OUTPUT ${package_dir}/${program}.txt
    COMMAND ${GROFF_PROGRAM} -man -Tutf8 -P-cbou -rHY=0 ${page} > ${text}
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${text} -DTARGET=${package_dir}/${program}.txt
            -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/crlf.cmake
    DEPENDS ${page} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/crlf.cmake VERBATIM)
  list(APPEND package_texts ${package_dir}/${program}.txt)
endforeach()
foreach(pair "packaging/windows/README.txt=README.txt" "LICENSE=LICENSE.txt"
             "CHANGELOG=CHANGELOG.txt")
  string(REPLACE "=" ";" pair ${pair})
  list(GET pair 0 source)
  list(GET pair 1 shipped)
  add_custom_command(OUTPUT ${package_dir}/${shipped}
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_CURRENT_SOURCE_DIR}/${source}
            -DTARGET=${package_dir}/${shipped} -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/crlf.cmake
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${source} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/crlf.cmake
    VERBATIM)
  list(APPEND package_texts ${package_dir}/${shipped})
endforeach()
add_custom_target(package_texts ALL DEPENDS ${package_texts})

install(TARGETS ${PROGRAMS} RUNTIME DESTINATION .)
install(FILES ${package_texts} DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME kestran)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME win64)
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "split LZH, ARJ, VEK and ZIP archives; edit VEK comments")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
