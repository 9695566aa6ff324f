# What `cmake --install` puts where, and the Debian packages CPack makes of it.
#
#   bin/inkpanel                          the command             (component command)
#   lib/.../libinkpanel.a                 the library             (component dev)
#   include/inkpanel/*.h                  its headers             (component dev)
#   lib/.../cmake/inkpanel/               find_package(inkpanel): target inkpanel::inkpanel
#   lib/.../pkgconfig/inkpanel.pc         pkg-config --cflags --libs inkpanel
#   lib/tmpfiles.d/inkpanel.conf          /run/inkpanel, root:spi 2770 (component command)
#
# The library is one archive of the driver (with the run-time pins), the
# canvas and panel session, the imaging library, the kernel I/O library, the
# virtual panel and the opener of lib/panel_access.h; where the build found
# FreeType and fontconfig (the Linux builds), FreeTypeFont of
# inkpanel/freetype_font.h too, and the library then needs both.
# The Pi builds make Debian packages: libraries in the multiarch folder.
if(NOT INKPANEL_TARGET STREQUAL "host" AND CMAKE_LIBRARY_ARCHITECTURE)
  set(CMAKE_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}" CACHE PATH "Object code libraries (lib/<multiarch>)")
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

find_package(PkgConfig REQUIRED)
pkg_check_modules(INKPANEL_TURBOJPEG REQUIRED libturbojpeg)

if(INKPANEL_TARGET STREQUAL "host")
  # The host's bcm2835 is the simulated one; it is not shipped.
  set(bcm2835_objects $<TARGET_OBJECTS:inkpanel_app_nobcm2835>)
  set(INKPANEL_PC_LIBS "")
  set(INKPANEL_WITH_BCM2835 OFF)
else()
  set(bcm2835_objects $<TARGET_OBJECTS:inkpanel_app_bcm2835>)
  set(INKPANEL_PC_LIBS "-lbcm2835")
  set(INKPANEL_WITH_BCM2835 ON)
endif()

set(INKPANEL_PC_REQUIRES "libpng libturbojpeg")
if(TARGET inkpanel_freetype_font)
  set(freetype_objects $<TARGET_OBJECTS:inkpanel_freetype_font>)
  set(INKPANEL_WITH_FREETYPE ON)
  string(APPEND INKPANEL_PC_REQUIRES " freetype2 fontconfig")
else()
  set(freetype_objects "")
  set(INKPANEL_WITH_FREETYPE OFF)
endif()

add_library(inkpanel_lib STATIC
  $<TARGET_OBJECTS:inkpanel_drive_app> $<TARGET_OBJECTS:inkpanel_app> ${bcm2835_objects}
  $<TARGET_OBJECTS:inkpanel_imaging> $<TARGET_OBJECTS:inkpanel_kernel_io>
  $<TARGET_OBJECTS:inkpanel_panel> $<TARGET_OBJECTS:inkpanel_wire> ${freetype_objects})
set_target_properties(inkpanel_lib PROPERTIES OUTPUT_NAME inkpanel EXPORT_NAME inkpanel LINKER_LANGUAGE CXX)
target_include_directories(inkpanel_lib INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
                                                  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/inkpanel>)
target_compile_features(inkpanel_lib INTERFACE cxx_std_17)

set(inkpanel_headers
  "${INKPANEL_ROOT}/canvas/include/inkpanel/canvas.h"
  "${INKPANEL_ROOT}/canvas/include/inkpanel/session.h"
  "${INKPANEL_ROOT}/canvas/include/inkpanel/font.h"
  "${INKPANEL_ROOT}/canvas/include/inkpanel/fonts.h"
  "${INKPANEL_ROOT}/imaging/include/inkpanel/imaging.h")
if(INKPANEL_WITH_FREETYPE)
  list(APPEND inkpanel_headers "${INKPANEL_ROOT}/canvas/include/inkpanel/freetype_font.h")
endif()
set(inkpanel_flat_headers
  "${INKPANEL_ROOT}/Inc/EPD_drive.h" "${INKPANEL_ROOT}/Inc/EPD_drive_gpio.h" "${INKPANEL_ROOT}/Inc/Display_Lib.h"
  "${INKPANEL_ROOT}/Inc/Display_Lib_fonts.h"
  "${INKPANEL_ROOT}/Inc/demo.h" "${CMAKE_CURRENT_SOURCE_DIR}/pins/EPD_pins.h"
  "${INKPANEL_ROOT}/linux/kernel_io.h"
  "${CMAKE_CURRENT_SOURCE_DIR}/lib/board.h" "${CMAKE_CURRENT_SOURCE_DIR}/lib/cache.h"
  "${CMAKE_CURRENT_SOURCE_DIR}/lib/lock.h"
  "${CMAKE_CURRENT_SOURCE_DIR}/lib/panel_access.h" "${CMAKE_CURRENT_SOURCE_DIR}/lib/signals.h"
  "${CMAKE_CURRENT_SOURCE_DIR}/lib/status.h" "${CMAKE_CURRENT_SOURCE_DIR}/lib/version.h")

install(TARGETS inkpanel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT command)
install(TARGETS inkpanel_lib EXPORT inkpanelTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(FILES ${inkpanel_headers} ${inkpanel_flat_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/inkpanel
        COMPONENT dev)

set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/inkpanel)
install(EXPORT inkpanelTargets NAMESPACE inkpanel:: DESTINATION ${cmake_dir} COMPONENT dev)
configure_package_config_file(cmake/inkpanelConfig.cmake.in "${CMAKE_CURRENT_BINARY_DIR}/inkpanelConfig.cmake"
                              INSTALL_DESTINATION ${cmake_dir})
write_basic_package_version_file("${CMAKE_CURRENT_BINARY_DIR}/inkpanelConfigVersion.cmake"
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/inkpanelConfig.cmake" "${CMAKE_CURRENT_BINARY_DIR}/inkpanelConfigVersion.cmake"
        DESTINATION ${cmake_dir} COMPONENT dev)

# pkg-config: the prefix is found from the file's own place, so an installed
# tree can be moved (and a test can install into a temporary prefix).
file(RELATIVE_PATH pc_to_prefix "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
set(INKPANEL_PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
configure_file(cmake/inkpanel.pc.in "${CMAKE_CURRENT_BINARY_DIR}/inkpanel.pc" @ONLY)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/inkpanel.pc" DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

install(FILES "${CMAKE_CURRENT_SOURCE_DIR}/README.md" DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT command)
# The shared runtime folder of the picture cache, as systemd-tmpfiles makes it.
install(FILES "${CMAKE_CURRENT_SOURCE_DIR}/packaging/inkpanel.tmpfiles" DESTINATION lib/tmpfiles.d
        RENAME inkpanel.conf COMPONENT command)

# ---- Debian packages (cpack in a Pi build folder) -------------------------
if(NOT INKPANEL_TARGET STREQUAL "host")
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(deb_arch arm64)
  else()
    set(deb_arch armhf)
  endif()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME inkpanel)
  set(CPACK_PACKAGE_VENDOR "inkpanel")
  set(CPACK_PACKAGE_CONTACT "inkpanel maintainers <maintainers@users.noreply.c-seed-5d39a483.example>")
  # No package-wide summary: CPack would put it above each package's own one.
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL command dev)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${deb_arch})
  set(CPACK_DEBIAN_PACKAGE_SECTION misc)
  set(CPACK_DEBIAN_COMMAND_PACKAGE_NAME inkpanel)
  set(CPACK_DEBIAN_COMMAND_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_COMMAND_DESCRIPTION
      "show pictures and text on a 2.13-inch e-paper panel\nThe inkpanel command shows PNG, JPEG, BMP and GIF pictures and text on a\n250 x 122 black-and-white e-paper panel wired to the SPI bus and three GPIO\nlines of a Raspberry Pi, over spidev and the GPIO character device (no root),\nor on a virtual panel that writes pictures into a folder.")
  # The command links the bcm2835 library statically (Debian ships no shared one).
  set(CPACK_DEBIAN_COMMAND_PACKAGE_DEPENDS
      "libc6 (>= 2.36), libgcc-s1 (>= 3.5), libstdc++6 (>= 12), libpng16-16 (>= 1.6.2), libturbojpeg0 (>= 1:2.1), libfreetype6 (>= 2.12), libfontconfig1 (>= 2.14)")

  set(CPACK_DEBIAN_DEV_PACKAGE_NAME libinkpanel-dev)
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEV_DESCRIPTION
      "C++ library and headers for a 2.13-inch e-paper panel\nlibinkpanel: canvas, panel session, picture conversion and the back ends\n(spidev + GPIO character device, bcm2835, virtual panel) of the inkpanel\ncommand, with a CMake package (find_package(inkpanel), which needs CMake\nalone) and a pkg-config file (pkg-config inkpanel).")
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libpng-dev (>= 1.6.2), libturbojpeg0-dev (>= 1:2.1), libbcm2835-dev (>= 1.52)")
  if(INKPANEL_WITH_FREETYPE)
    string(APPEND CPACK_DEBIAN_DEV_PACKAGE_DEPENDS ", libfreetype-dev (>= 2.12), libfontconfig-dev (>= 2.14)")
  endif()
  set(CPACK_DEBIAN_DEV_PACKAGE_RECOMMENDS "inkpanel, cmake (>= 3.25) | pkg-config")
  include(CPack)

  # The packages' contents and declared dependencies, against the lists in
  # packaging/ (@LIBDIR@ is the multiarch library folder).
  add_test(NAME inkpanel.deb_contents
           COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DOUT=${CMAKE_CURRENT_BINARY_DIR}/deb-check
                   -DEXPECTED=${CMAKE_CURRENT_SOURCE_DIR}/packaging -DARCH=${deb_arch}
                   -DLIBDIR=${CMAKE_INSTALL_LIBDIR} -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/CheckDebContents.cmake)
endif()
