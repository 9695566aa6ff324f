# Raspberry Pi, 32-bit ARM hard-float, with Debian's cross compiler
# (g++-arm-linux-gnueabihf). Outside libraries come from Debian's multiarch
# armhf packages: libraries in /usr/lib/arm-linux-gnueabihf, headers in
# /usr/include (libbcm2835-dev:armhf). Pi programs run on the build machine
# under qemu-arm, so ctest can start them.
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
