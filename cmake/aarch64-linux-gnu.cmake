# Cross build for 64-bit ARM (arm64): a Raspberry Pi's 64-bit system and
# today's handhelds.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(QUILM_ARM_TRIPLET aarch64-linux-gnu)
set(QUILM_ARM_DEBARCH arm64)
set(QUILM_ARM_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/arm-cross.cmake)
