# The Windows package: `cpack -G ZIP` in the build folder makes
# kestran-<version>-win64.zip, one folder of that name holding the two
# programs, the read-me, the licence, the change log and the manual pages
# as plain text (UTF-8, no hyphenation, no overstrikes), named so that
# Windows opens each with a text editor.
find_program(GROFF_PROGRAM groff REQUIRED)

set(manual_texts "")
foreach(program ${PROGRAMS})
  set(page ${CMAKE_CURRENT_SOURCE_DIR}/man/${program}.1)
  set(text ${CMAKE_CURRENT_BINARY_DIR}/${program}.txt)
  add_custom_command(OUTPUT ${text}
    COMMAND ${GROFF_PROGRAM} -man -Tutf8 -P-cbou -rHY=0 ${page} > ${text}
    DEPENDS ${page} VERBATIM)
  list(APPEND manual_texts ${text})
endforeach()
add_custom_target(manual_texts ALL DEPENDS ${manual_texts})

install(TARGETS ${PROGRAMS} RUNTIME DESTINATION .)
install(FILES ${manual_texts} DESTINATION .)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/README.md DESTINATION .)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/CHANGELOG DESTINATION . RENAME CHANGELOG.txt)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME kestran)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME win64)
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "split LZH, ARJ, VEK and ZIP archives; edit VEK comments")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
