# What the ARM cross builds share: Debian's cross compiler for
# QUILM_ARM_TRIPLET, Debian's libraries of QUILM_ARM_DEBARCH unpacked by
# scripts/arm-sysroot.sh, executables that need no ARM root file system
# under qemu-user, and QUILM_ARM_QEMU to run the tests.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${QUILM_ARM_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QUILM_ARM_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${QUILM_ARM_TRIPLET})

if(NOT QUILM_ARM_SYSROOT)
  set(QUILM_ARM_SYSROOT ${CMAKE_CURRENT_LIST_DIR}/../build-sysroot-${QUILM_ARM_DEBARCH})
endif()
get_filename_component(QUILM_ARM_SYSROOT ${QUILM_ARM_SYSROOT} ABSOLUTE)
set(QUILM_ARM_SYSROOT ${QUILM_ARM_SYSROOT} CACHE PATH "Unpacked ${QUILM_ARM_DEBARCH} libraries")

set(CMAKE_FIND_ROOT_PATH /usr/${QUILM_ARM_TRIPLET} ${QUILM_ARM_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Host pkg-config must not offer host libraries (SDL2) to this build.
set(ENV{PKG_CONFIG_LIBDIR} ${QUILM_ARM_SYSROOT}/usr/lib/${QUILM_ARM_TRIPLET}/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${QUILM_ARM_SYSROOT})

set(QUILM_ARM_LIBDIRS ${QUILM_ARM_SYSROOT}/usr/lib/${QUILM_ARM_TRIPLET} ${QUILM_ARM_SYSROOT}/lib/${QUILM_ARM_TRIPLET})
if(EXISTS ${QUILM_ARM_SYSROOT}/usr/lib/${QUILM_ARM_TRIPLET}/libvncserver.so
   AND (NOT DEFINED QUILM_VNC OR QUILM_VNC))
  # Debian ships libvncserver only as a shared library: the executables load
  # it, its own dependencies and the C library at run time and link
  # everything else in. They find those in the sysroot (the run path, which
  # libvncserver's own dependencies follow too, unlike a RUNPATH) and in
  # the cross compiler's folder (qemu's -L below). -DQUILM_VNC=OFF builds
  # static executables without it.
  list(JOIN QUILM_ARM_LIBDIRS ":" dirs)
  set(link
      "-static-libgcc -static-libstdc++ -L${QUILM_ARM_SYSROOT}/usr/lib/${QUILM_ARM_TRIPLET} -Wl,--disable-new-dtags,-rpath,${dirs} -Wl,-rpath-link,${dirs}")
else()
  set(link "-static -L${QUILM_ARM_SYSROOT}/usr/lib/${QUILM_ARM_TRIPLET}")
endif()
# Not a cache entry: a build folder configured with the other sysroot
# follows this one.
set(CMAKE_EXE_LINKER_FLAGS ${link})
# Static FreeType needs its own dependencies after it on the link line;
# libatomic supplies the 64-bit atomics armel lacks (elsewhere it is unused).
set(CMAKE_CXX_STANDARD_LIBRARIES "-lpng16 -lbrotlidec -lbrotlicommon -lz -lm -latomic")
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/qemu-arm-run.sh ${QUILM_ARM_QEMU} /usr/${QUILM_ARM_TRIPLET})
