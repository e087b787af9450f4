# cmake --install BUILD --prefix P: the public header, libKestrava.so with its
# SONAME links, the static archive libKestrava.a, the database library, the
# kestrava tool and the tier-list importer, a pkg-config file, a CMake
# package (find_package(Kestrava) gives Kestrava::Kestrava and
# Kestrava::Kestrava_static) and the licence files; the manual pages are
# installed by KestravaManuals.cmake.
include(CMakePackageConfigHelpers)

set(kestrava_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Kestrava)

# What a C program linking libKestrava.a needs besides it: the libraries the
# C++ driver adds and the C driver does not (stdc++ and m with GCC).
set(kestrava_cxx_runtime ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})
if(CMAKE_C_IMPLICIT_LINK_LIBRARIES)
  list(REMOVE_ITEM kestrava_cxx_runtime ${CMAKE_C_IMPLICIT_LINK_LIBRARIES})
endif()
list(REMOVE_DUPLICATES kestrava_cxx_runtime)
list(TRANSFORM kestrava_cxx_runtime PREPEND "-l" OUTPUT_VARIABLE kestrava_pc_libs_private)
list(JOIN kestrava_pc_libs_private " " kestrava_pc_libs_private)

install(FILES ${PROJECT_SOURCE_DIR}/include/kestrava.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The licence files: Kestrava's, and TinyXML's, which every library and
# program installed here carries compiled in.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/NOTICE ${PROJECT_SOURCE_DIR}/LICENSE-TinyXML
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set_target_properties(Kestrava_static PROPERTIES EXPORT_NAME Kestrava_static)
install(TARGETS Kestrava Kestrava_static EXPORT KestravaTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})

if(TARGET kestrava_db)
  install(TARGETS kestrava_db LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

if(TARGET kestrava)
  # Runs from the prefix without LD_LIBRARY_PATH whatever it links of ours.
  file(RELATIVE_PATH kestrava_bin_to_lib "/prefix/${CMAKE_INSTALL_BINDIR}"
       "/prefix/${CMAKE_INSTALL_LIBDIR}")
  set_target_properties(kestrava PROPERTIES INSTALL_RPATH "$ORIGIN/${kestrava_bin_to_lib}")
  install(TARGETS kestrava RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The tier-list importer, as the command kestrava-import-tier-list: the
# script under share/kestrava/tools, beside what it reads of tables/ (the
# generator's modules, and the data a list is checked against: the data
# this build was made from), and a launcher in bin.  Python on Linux only.
if(NOT WIN32)
  set(kestrava_share ${CMAKE_INSTALL_DATADIR}/kestrava)
  install(PROGRAMS ${PROJECT_SOURCE_DIR}/tools/import_tier_list.py DESTINATION ${kestrava_share}/tools)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/tier_list_pack.py DESTINATION ${kestrava_share}/tools)
  install(FILES ${PROJECT_SOURCE_DIR}/tables/gen_comorbidity.py ${PROJECT_SOURCE_DIR}/tables/structure.py
                ${PROJECT_SOURCE_DIR}/tables/tablegen.py
          DESTINATION ${kestrava_share}/tables)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/tables/data/ DESTINATION ${kestrava_share}/tables/data
          FILES_MATCHING PATTERN "*.tsv" PATTERN comorbidity EXCLUDE)
  install(DIRECTORY ${KESTRAVA_COMORBIDITY_DATA}/ DESTINATION ${kestrava_share}/tables/data/comorbidity
          FILES_MATCHING PATTERN "*.tsv")
  file(RELATIVE_PATH kestrava_bin_to_tools "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${kestrava_share}/tools")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/kestrava-import-tier-list.in
                 ${PROJECT_BINARY_DIR}/kestrava-import-tier-list @ONLY)
  install(PROGRAMS ${PROJECT_BINARY_DIR}/kestrava-import-tier-list DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# CMake package.  SameMajorVersion: the SONAME changes with the major number.
install(EXPORT KestravaTargets NAMESPACE Kestrava:: DESTINATION ${kestrava_cmake_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KestravaConfig.cmake.in
  ${PROJECT_BINARY_DIR}/KestravaConfig.cmake INSTALL_DESTINATION ${kestrava_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KestravaConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KestravaConfig.cmake ${PROJECT_BINARY_DIR}/KestravaConfigVersion.cmake
        DESTINATION ${kestrava_cmake_dir})

# pkg-config file, relocatable: its paths start from its own folder, so the
# prefix given to `cmake --install` at install time is the one it names.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(kestrava_pc_prefix "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH kestrava_pc_up "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/$" "" kestrava_pc_up "${kestrava_pc_up}")
  set(kestrava_pc_prefix "\${pcfiledir}/${kestrava_pc_up}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(kestrava_pc_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(kestrava_pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/kestrava.pc.in ${PROJECT_BINARY_DIR}/kestrava.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kestrava.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
