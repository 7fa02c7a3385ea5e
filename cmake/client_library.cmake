# The client library: quilm_lib (static, libquilm.a) and, with QUILM_SHARED,
# quilm_lib_shared (libquilm.so), both from one set of objects.
file(GLOB_RECURSE QUILM_LIB_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/lib/*.cpp)
add_library(quilm_lib_objects OBJECT ${QUILM_LIB_SOURCES})
set_target_properties(quilm_lib_objects PROPERTIES POSITION_INDEPENDENT_CODE ON)
# As for the other libraries of the tree (cmake/quilm.cmake).
target_compile_options(quilm_lib_objects PRIVATE -Wshadow -Wmissing-declarations)
target_include_directories(quilm_lib_objects PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
target_link_libraries(quilm_lib_objects PUBLIC Threads::Threads Freetype::Freetype PNG::PNG)

set(QUILM_LIB_TARGETS quilm_lib)
if(QUILM_SHARED)
  list(APPEND QUILM_LIB_TARGETS quilm_lib_shared)
endif()
foreach(target ${QUILM_LIB_TARGETS})
  if(target STREQUAL quilm_lib)
    add_library(${target} STATIC $<TARGET_OBJECTS:quilm_lib_objects>)
    set_target_properties(${target} PROPERTIES EXPORT_NAME quilm_static)
  else()
    add_library(${target} SHARED $<TARGET_OBJECTS:quilm_lib_objects>)
    set_target_properties(${target} PROPERTIES EXPORT_NAME quilm
      VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
    # Everything the library calls must be in it or in what it links (the
    # sanitizers' and fuzzers' runtimes come with the program instead).
    if(NOT QUILM_SANITIZE AND NOT QUILM_FUZZ)
      target_link_options(${target} PRIVATE -Wl,--no-undefined)
    endif()
  endif()
  set_target_properties(${target} PROPERTIES OUTPUT_NAME quilm)
  # In the tree, modules include each other as "lib/x.h"; installed
  # programs see only <quilm/x.h>.
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}>
    $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:include>)
  target_link_libraries(${target} PUBLIC Threads::Threads Freetype::Freetype PNG::PNG)
endforeach()
