# Helpers shared by the CMake files of the tree.

# quilm_glob_library(NAME DIR [EXCLUDE paths...]): a static library of every
# .cpp below DIR, so new modules need no CMake edit.
function(quilm_glob_library name dir)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  foreach(ex ${ARG_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/${ex}")
  endforeach()
  add_library(${name} STATIC ${srcs})
  quilm_strict_warnings(${name})
endfunction()

# quilm_strict_warnings(TARGET): the system's own code keeps these clean too
# (the tests' fixture macros would not), and with QUILM_WERROR they are
# fatal. Only here: the compiler's flow warnings inside the standard
# library's templates, which tests pull in, are not ours to mend.
function(quilm_strict_warnings target)
  target_compile_options(${target} PRIVATE -Wshadow -Wmissing-declarations)
  if(QUILM_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
