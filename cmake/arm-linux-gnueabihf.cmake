# Raspberry Pi, 32-bit ARM hard-float, with Debian's cross compiler
# (g++-arm-linux-gnueabihf). Outside libraries come from Debian's multiarch
# armhf packages: libraries in /usr/lib/arm-linux-gnueabihf, headers in
# /usr/include. Pi programs run on the build machine under qemu-arm, so ctest
# can start them.
#
# The code is ARMv6 (the ARM1176JZF-S of the Pi Zero and Pi 1, ARM state,
# VFPv2), the baseline of 32-bit Raspberry Pi OS, so it runs on every Pi.
# Debian's armhf compiler defaults to ARMv7 Thumb-2, and so are its start
# files: those come from armv6/build_runtime.sh instead (built once into
# build/armv6-runtime/, then found there), given to the driver with -B.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

# The cross compiler's own tree, and the multiarch tree of the build machine
# (searched only through its armhf folders for libraries).
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_LIBRARY_PATH /usr/lib/arm-linux-gnueabihf)
# pkg-config finds the target's .pc files only (libturbojpeg, libpng).
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig")

set(CMAKE_CROSSCOMPILING_EMULATOR "qemu-arm;-L;/usr/arm-linux-gnueabihf")

set(INKPANEL_ARMV6_FLAGS "-marm -mcpu=arm1176jzf-s -mfpu=vfp -mfloat-abi=hard")
get_filename_component(_inkpanel_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(INKPANEL_ARMV6_RUNTIME "${_inkpanel_root}/build/armv6-runtime")
execute_process(COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/armv6/build_runtime.sh" "${INKPANEL_ARMV6_RUNTIME}"
                OUTPUT_QUIET RESULT_VARIABLE _inkpanel_rc)
if(NOT _inkpanel_rc EQUAL 0)
  message(FATAL_ERROR "the ARMv6 start files could not be built (cmake/armv6/build_runtime.sh, its message above)")
endif()
# -Wno-psabi: GCC's note that the passing of some aggregates changed in GCC 7.1
# concerns linking with code of older compilers, which nothing here does.
set(_inkpanel_compile "${INKPANEL_ARMV6_FLAGS} -Wno-psabi")
set(_inkpanel_link "-B${INKPANEL_ARMV6_RUNTIME}/")
# A new tree takes the flags from the _INIT values; a tree configured before
# they existed gets them put in front of its cached ones.
foreach(var C_FLAGS CXX_FLAGS EXE_LINKER_FLAGS SHARED_LINKER_FLAGS MODULE_LINKER_FLAGS)
  if(var MATCHES "LINKER")
    set(want "${_inkpanel_link}")
  else()
    set(want "${_inkpanel_compile}")
  endif()
  set(CMAKE_${var}_INIT "${want}")
  if(DEFINED CACHE{CMAKE_${var}})
    string(FIND " $CACHE{CMAKE_${var}} " " ${want} " at)
    if(at EQUAL -1)
      set_property(CACHE CMAKE_${var} PROPERTY VALUE "${want} $CACHE{CMAKE_${var}}")
    endif()
  endif()
endforeach()
