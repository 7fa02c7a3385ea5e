# Cross build for the console: 32-bit little-endian ARM, soft float (armel).
set(CMAKE_SYSTEM_PROCESSOR arm)
set(QUILM_ARM_TRIPLET arm-linux-gnueabi)
set(QUILM_ARM_DEBARCH armel)
set(QUILM_ARM_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/arm-cross.cmake)
