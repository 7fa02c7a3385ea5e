# Helpers shared by the CMake files of the tree.

# quilm_glob_library(NAME DIR [EXCLUDE paths...]): a static library of every
# .cpp below DIR, so new modules need no CMake edit.
function(quilm_glob_library name dir)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  foreach(ex ${ARG_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/${ex}")
  endforeach()
  if(NOT srcs)
    # A folder without modules yet still yields a linkable library.
    set(srcs ${CMAKE_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${srcs} "")
  endif()
  add_library(${name} STATIC ${srcs})
endfunction()
