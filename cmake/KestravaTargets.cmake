# Settings of every target Kestrava builds.  They are target properties, not
# directory options or CMAKE_* variables, so that none of them reaches a
# project that includes Kestrava with add_subdirectory, and none reaches the
# users of the installed libraries.

# Warnings: private to each target (BUILD_INTERFACE keeps this helper out of
# the exported link interface of the static archive).  -Werror only when asked
# for (KESTRAVA_WERROR; scripts/build.sh): a newer compiler's new warning must
# not break a user's build.
add_library(kestrava_warnings INTERFACE)
target_compile_options(kestrava_warnings INTERFACE -Wall -Wextra $<$<BOOL:${KESTRAVA_WERROR}>:-Werror>)

# Applies the settings to every library and executable defined in DIR and the
# directories below it, so a target added later gets them without asking.
# Targets marked KESTRAVA_THIRD_PARTY (TinyXML) keep their own warnings.
function(kestrava_apply_target_defaults dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(standard ${target} CXX_STANDARD)
    if(NOT standard)
      set_target_properties(${target} PROPERTIES CXX_STANDARD 17 CXX_STANDARD_REQUIRED ON
                                                 CXX_EXTENSIONS OFF)
    endif()
    # Only the calls the public header declares leave a shared library; the
    # same objects go into the shared library and the static archive.
    set_target_properties(${target} PROPERTIES
      C_VISIBILITY_PRESET hidden
      CXX_VISIBILITY_PRESET hidden
      VISIBILITY_INLINES_HIDDEN ON
      POSITION_INDEPENDENT_CODE ON)
    get_target_property(third_party ${target} KESTRAVA_THIRD_PARTY)
    if(NOT third_party)
      target_link_libraries(${target} PRIVATE $<BUILD_INTERFACE:kestrava_warnings>)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    kestrava_apply_target_defaults("${sub}")
  endforeach()
endfunction()

# Sets OUT to the project's static and object libraries among TARGETS and
# the libraries they link, transitively, in the order found.
function(kestrava_internal_libraries out)
  set(found "")
  set(queue ${ARGN})
  while(queue)
    list(POP_FRONT queue t)
    if(t IN_LIST found OR NOT TARGET ${t})
      continue()
    endif()
    get_target_property(imported ${t} IMPORTED)
    get_target_property(type ${t} TYPE)
    if(imported OR NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    list(APPEND found ${t})
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(links ${t} ${property})
      if(links)
        foreach(link IN LISTS links)
          # $<LINK_ONLY:x> and $<BUILD_INTERFACE:x> name a target x too.
          string(REGEX REPLACE "^\\$<(LINK_ONLY|BUILD_INTERFACE):(.*)>$" "\\2" link "${link}")
          list(APPEND queue ${link})
        endforeach()
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
