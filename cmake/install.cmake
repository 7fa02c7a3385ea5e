# `cmake --install build --prefix P`: the client library (static and, when
# built, shared) with its public headers, pkg-config and CMake package files,
# bin/quilm and the share folder, laid out as the build folder is (P/bin
# beside P/share). Also the `docs` target: HTML from the public headers.
include(CMakePackageConfigHelpers)

install(TARGETS ${QUILM_LIB_TARGETS} EXPORT QuilmTargets
  ARCHIVE DESTINATION lib
  LIBRARY DESTINATION lib
  INCLUDES DESTINATION include)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/quilm DESTINATION include)
install(EXPORT QuilmTargets NAMESPACE Quilm:: DESTINATION lib/cmake/Quilm)

configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/QuilmConfig.cmake.in
  ${CMAKE_BINARY_DIR}/QuilmConfig.cmake INSTALL_DESTINATION lib/cmake/Quilm)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/QuilmConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/QuilmConfig.cmake ${CMAKE_BINARY_DIR}/QuilmConfigVersion.cmake
  DESTINATION lib/cmake/Quilm)

configure_file(${CMAKE_SOURCE_DIR}/cmake/quilm.pc.in ${CMAKE_BINARY_DIR}/quilm.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/quilm.pc DESTINATION lib/pkgconfig)

if(TARGET quilm)
  install(TARGETS quilm RUNTIME DESTINATION bin)
endif()
install(DIRECTORY ${QUILM_SHARE_DIR}/ DESTINATION share
  PATTERN CMakeFiles EXCLUDE PATTERN "*.cmake" EXCLUDE)

find_package(Doxygen QUIET)
if(DOXYGEN_FOUND)
  set(QUILM_DOCS_DIR ${CMAKE_BINARY_DIR}/docs)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/Doxyfile.in ${CMAKE_BINARY_DIR}/Doxyfile @ONLY)
  add_custom_target(docs
    COMMAND ${DOXYGEN_EXECUTABLE} ${CMAKE_BINARY_DIR}/Doxyfile
    COMMAND ${CMAKE_COMMAND} -E echo "API reference: ${QUILM_DOCS_DIR}/html/index.html"
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    COMMENT "Building the API reference from include/quilm/")
else()
  add_custom_target(docs
    COMMAND ${CMAKE_COMMAND} -E echo "docs: Doxygen is not installed (apt-get install doxygen)"
    COMMAND ${CMAKE_COMMAND} -E false)
endif()
