# Cross toolchain for the STM32F103xB firmware: Debian's gcc-arm-none-eabi
# with newlib-nano (libnewlib-arm-none-eabi, libstdc++-arm-none-eabi-newlib).
#
# Cortex-M3, Thumb-2, optimised for size. Every function and object gets its
# own section so the link drops what is unused. C++ without exceptions and
# RTTI; no heap (the linker script refuses an image that pulls in malloc).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
find_program(CMAKE_OBJCOPY arm-none-eabi-objcopy REQUIRED)
find_program(CMAKE_OBJDUMP arm-none-eabi-objdump)
find_program(CMAKE_SIZE arm-none-eabi-size REQUIRED)

# There is no operating system to run test programs on: try_compile links
# static libraries only.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(INKPANEL_ARM_CPU_FLAGS "-mcpu=cortex-m3 -mthumb")
set(INKPANEL_ARM_COMMON_FLAGS "${INKPANEL_ARM_CPU_FLAGS} --specs=nano.specs -Os -ffunction-sections -fdata-sections")

set(CMAKE_C_FLAGS_INIT "${INKPANEL_ARM_COMMON_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${INKPANEL_ARM_COMMON_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit")
set(CMAKE_ASM_FLAGS_INIT "${INKPANEL_ARM_CPU_FLAGS}")
# The platform's start-up replaces crt0: no start files. (The compile flags,
# which the link line repeats, already carry --specs=nano.specs.)
set(CMAKE_EXE_LINKER_FLAGS_INIT "${INKPANEL_ARM_CPU_FLAGS} -nostartfiles -Wl,--gc-sections")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
