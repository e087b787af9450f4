# Manual pages: kestrava(1) and kestrava-import-tier-list(1), written at build
# time by help2man from each program's own --help (cmake/make_manual.py), so
# that the help text, written once with the program, is the manual too.
# Installed with the rest; without help2man the build says so and leaves
# them out.
find_program(KESTRAVA_HELP2MAN help2man)
if(NOT KESTRAVA_HELP2MAN)
  message(STATUS "help2man not found: the manual pages are not built (scripts/install-deps.sh man)")
  return()
endif()

set(kestrava_man_dir ${PROJECT_BINARY_DIR}/man)
# help2man writes into it; Ninja makes an output's folder, Make does not.
file(MAKE_DIRECTORY ${kestrava_man_dir})
set(kestrava_make_manual ${CMAKE_COMMAND} -E env HELP2MAN=${KESTRAVA_HELP2MAN}
    ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/make_manual.py)
add_custom_command(OUTPUT ${kestrava_man_dir}/kestrava.1
  COMMAND ${kestrava_make_manual} ${kestrava_man_dir}/kestrava.1 kestrava ${PROJECT_VERSION}
          -- $<TARGET_FILE:kestrava>
  DEPENDS kestrava ${PROJECT_SOURCE_DIR}/cmake/make_manual.py
  COMMENT "Writing the manual page kestrava(1) from kestrava --help"
  VERBATIM)
file(GLOB kestrava_importer_sources ${PROJECT_SOURCE_DIR}/tools/*.py ${PROJECT_SOURCE_DIR}/tables/*.py)
add_custom_command(OUTPUT ${kestrava_man_dir}/kestrava-import-tier-list.1
  COMMAND ${kestrava_make_manual} ${kestrava_man_dir}/kestrava-import-tier-list.1 kestrava-import-tier-list
          ${PROJECT_VERSION} -- ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/import_tier_list.py
  DEPENDS ${kestrava_importer_sources} ${PROJECT_SOURCE_DIR}/cmake/make_manual.py
  COMMENT "Writing the manual page kestrava-import-tier-list(1) from its --help"
  VERBATIM)
add_custom_target(kestrava_manuals ALL
  DEPENDS ${kestrava_man_dir}/kestrava.1 ${kestrava_man_dir}/kestrava-import-tier-list.1)

if(KESTRAVA_INSTALL)
  install(FILES ${kestrava_man_dir}/kestrava.1 ${kestrava_man_dir}/kestrava-import-tier-list.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
