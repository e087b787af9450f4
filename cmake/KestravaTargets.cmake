# Settings of every target Kestrava builds: defaults of this directory and
# the ones below it, so every target defined there starts with them.  They
# are variables and directory options of Kestrava's own scope: none of them
# reaches a project that includes Kestrava with add_subdirectory, and none
# reaches the users of the installed libraries.
if(NOT DEFINED CMAKE_CXX_STANDARD)  # a parent project's newer standard stands
  set(CMAKE_CXX_STANDARD 17)
  set(CMAKE_CXX_STANDARD_REQUIRED ON)
  set(CMAKE_CXX_EXTENSIONS OFF)
endif()
# Only the calls the public header declares leave a shared library; the
# same objects go into the shared library and the static archive.
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
# Warnings.  -Werror only when asked for (KESTRAVA_WERROR; scripts/build.sh):
# a newer compiler's new warning must not break a user's build.  Third-party
# code (TinyXML) turns them off on its target (-w).
add_compile_options(-Wall -Wextra $<$<BOOL:${KESTRAVA_WERROR}>:-Werror>)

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
