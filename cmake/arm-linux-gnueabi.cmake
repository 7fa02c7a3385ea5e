# Cross build for the console: 32-bit little-endian ARM (soft float), with
# Debian's cross compiler and Debian's armel libraries unpacked by
# scripts/arm-sysroot.sh. Executables are linked statically so that qemu-arm
# runs them without an ARM root file system.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabi)

if(NOT QUILM_ARM_SYSROOT)
  set(QUILM_ARM_SYSROOT ${CMAKE_CURRENT_LIST_DIR}/../build-sysroot-armel)
endif()
get_filename_component(QUILM_ARM_SYSROOT ${QUILM_ARM_SYSROOT} ABSOLUTE)
set(QUILM_ARM_SYSROOT ${QUILM_ARM_SYSROOT} CACHE PATH "Unpacked armel libraries")

set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabi ${QUILM_ARM_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Host pkg-config must not offer host libraries (SDL2) to this build.
set(ENV{PKG_CONFIG_LIBDIR} ${QUILM_ARM_SYSROOT}/usr/lib/arm-linux-gnueabi/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${QUILM_ARM_SYSROOT})

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -L${QUILM_ARM_SYSROOT}/usr/lib/arm-linux-gnueabi")
# Static FreeType needs its own dependencies after it on the link line;
# armel has no 64-bit atomic instructions, libatomic supplies them.
set(CMAKE_CXX_STANDARD_LIBRARIES "-lpng16 -lbrotlidec -lbrotlicommon -lz -lm -latomic")
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/qemu-arm-run.sh)
