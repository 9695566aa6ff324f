# Raspberry Pi, 64-bit ARM (aarch64: 64-bit Raspberry Pi OS, Pi 3 to 5), with
# Debian's cross compiler (g++-aarch64-linux-gnu). Outside libraries come from Debian's multiarch
# arm64 packages: libraries in /usr/lib/aarch64-linux-gnu, headers in
# /usr/include (libbcm2835-dev:arm64). Pi programs run on the build machine
# under qemu-aarch64, so ctest can start them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# The cross compiler's own tree, and the multiarch tree of the build machine
# (searched only through its arm64 folders for libraries).
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_LIBRARY_PATH /usr/lib/aarch64-linux-gnu)
# pkg-config finds the target's .pc files only (libturbojpeg, libpng).
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")

set(CMAKE_CROSSCOMPILING_EMULATOR "qemu-aarch64;-L;/usr/aarch64-linux-gnu")
