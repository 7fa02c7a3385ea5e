# Cross build for 32-bit hard-float ARM (armhf): a Raspberry Pi's 32-bit
# system and boards like it.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(QUILM_ARM_TRIPLET arm-linux-gnueabihf)
set(QUILM_ARM_DEBARCH armhf)
set(QUILM_ARM_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/arm-cross.cmake)
