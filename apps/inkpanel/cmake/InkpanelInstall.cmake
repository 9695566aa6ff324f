# What `cmake --install` puts where, and the Debian packages CPack makes of it.
#
#   bin/inkpanel                          the command             (component command)
#   lib/.../libinkpanel.a                 the library             (component dev)
#   lib/.../libinkpanel-virtual.a         the virtual panel       (component dev)
#   include/inkpanel/*.h                  the headers a program includes, as "inkpanel/canvas.h"
#   lib/.../cmake/inkpanel/               find_package(inkpanel [COMPONENTS virtual]): inkpanel::inkpanel
#   lib/.../pkgconfig/inkpanel.pc         pkg-config --cflags --libs inkpanel [inkpanel-virtual]
#   lib/tmpfiles.d/inkpanel.conf          /run/inkpanel, root:spi 2770 (component command)
#   lib/systemd/system/inkpanel.service   inkpanel serve, sandboxed, as the user inkpanel (component command)
#   lib/systemd/system/inkpanel.socket    its socket, /run/inkpanel/spidev0.0.sock (component command)
#   lib/systemd/system/inkpanel-mqtt@.service  inkpanel serve --mqtt for the panel NAME (component command)
#   lib/sysusers.d/inkpanel.conf          the system user inkpanel in spi and gpio (component command)
#
# libinkpanel.a is one archive of the driver (with the run-time pins), the
# canvas and panel session, the imaging library, the kernel I/O library and
# the opener of inkpanel/panel_access.h with the kernel and bcm2835 back
# ends; where the build found FreeType and fontconfig (the Linux builds),
# FreeTypeFont of inkpanel/freetype_font.h too, and the library then needs
# both. libinkpanel-virtual.a is the virtual panel (its back end and the
# controller model with its picture and trace writers): a program links it
# only when it asks for it; without it the opener chooses the kernel back
# end, and says the program was built without the virtual panel when one is
# asked for by name. The driver's own headers, its pins header
# and the board I/O contract stay inside the archive.
# The Pi builds make Debian packages: libraries in the multiarch folder.
if(NOT INKPANEL_TARGET STREQUAL "host" AND CMAKE_LIBRARY_ARCHITECTURE)
  set(CMAKE_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}" CACHE PATH "Object code libraries (lib/<multiarch>)")
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

find_package(PkgConfig REQUIRED)
pkg_check_modules(INKPANEL_TURBOJPEG REQUIRED libturbojpeg)

get_target_property(bcm2835_part_type inkpanel_app_bcm2835 TYPE)
if(INKPANEL_TARGET STREQUAL "host" OR NOT bcm2835_part_type STREQUAL "OBJECT_LIBRARY")
  # The host's bcm2835 is the simulated one; it is not shipped: no entry.
  set(bcm2835_objects "")
  set(INKPANEL_PC_LIBS "")
  set(INKPANEL_WITH_BCM2835 OFF)
else()
  # Its file is named by a link option, so its entry joins the table of
  # back ends from the archive.
  set(bcm2835_objects $<TARGET_OBJECTS:inkpanel_app_bcm2835>)
  set(INKPANEL_PC_LIBS "-Wl,--undefined=inkpanel_bcm2835_backend -lbcm2835")
  set(INKPANEL_WITH_BCM2835 ON)
endif()

set(INKPANEL_PC_REQUIRES "libpng libturbojpeg")
if(TARGET inkpanel_freetype_font)
  set(INKPANEL_WITH_FREETYPE ON)
  string(APPEND INKPANEL_PC_REQUIRES " freetype2 fontconfig")
else()
  set(INKPANEL_WITH_FREETYPE OFF)
endif()

# libinkpanel.a and libinkpanel-virtual.a: the objects of the library's parts
# (InkpanelLibrary.cmake), with the bcm2835 back end picked above.
set(core_objects "")
foreach(part ${inkpanel_core_parts})
  list(APPEND core_objects $<TARGET_OBJECTS:${part}>)
endforeach()
set(virtual_objects "")
foreach(part ${inkpanel_virtual_parts})
  list(APPEND virtual_objects $<TARGET_OBJECTS:${part}>)
endforeach()

add_library(inkpanel_lib STATIC ${core_objects} ${bcm2835_objects})
set_target_properties(inkpanel_lib PROPERTIES OUTPUT_NAME inkpanel EXPORT_NAME core LINKER_LANGUAGE CXX)
target_include_directories(inkpanel_lib INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_compile_features(inkpanel_lib INTERFACE cxx_std_17)
if(INKPANEL_WITH_BCM2835)
  target_link_options(inkpanel_lib INTERFACE "LINKER:--undefined=inkpanel_bcm2835_backend")
endif()

# The virtual panel: libinkpanel-virtual.a before libinkpanel.a, its back
# end's file linked whatever the program references yet (the symbol it
# defines for that), so its entry joins the table of back ends.
add_library(inkpanel_virtual_lib STATIC ${virtual_objects})
set_target_properties(inkpanel_virtual_lib PROPERTIES OUTPUT_NAME inkpanel-virtual EXPORT_NAME virtual
                                                      LINKER_LANGUAGE CXX)
target_link_libraries(inkpanel_virtual_lib INTERFACE inkpanel_lib)
target_link_options(inkpanel_virtual_lib INTERFACE "LINKER:--undefined=inkpanel_virtual_panel")

# What a program links: inkpanel::inkpanel, the library, and with
# find_package(inkpanel COMPONENTS virtual) the virtual panel too.
add_library(inkpanel_interface INTERFACE)
set_target_properties(inkpanel_interface PROPERTIES EXPORT_NAME inkpanel)
target_link_libraries(inkpanel_interface INTERFACE inkpanel_lib)

# The headers a program of one's own includes, all as "inkpanel/NAME.h":
# the canvas, text and session, pictures, and the panel's opener with what
# its header names (board, cache, lock, the kernel I/O settings). The
# canvas's public headers are every header of its include folder.
file(GLOB inkpanel_headers CONFIGURE_DEPENDS "${INKPANEL_ROOT}/canvas/include/inkpanel/*.h")
if(NOT INKPANEL_WITH_FREETYPE)
  list(FILTER inkpanel_headers EXCLUDE REGEX "/freetype_font\\.h$")
endif()
list(APPEND inkpanel_headers "${INKPANEL_ROOT}/imaging/include/inkpanel/imaging.h")
foreach(h board cache lock panel_access signals status version)
  list(APPEND inkpanel_headers "${CMAKE_CURRENT_SOURCE_DIR}/lib/include/inkpanel/${h}.h")
endforeach()
# The kernel I/O library's headers: kernel_io.h and the parts it includes.
file(GLOB kio_headers CONFIGURE_DEPENDS "${INKPANEL_ROOT}/linux/include/inkpanel/*.h")
list(APPEND inkpanel_headers ${kio_headers})
# The failure table they and status.h name.
list(APPEND inkpanel_headers "${INKPANEL_ROOT}/errors/include/inkpanel/failure.h")

# Everything `cmake --install` installs, built by one target; a component
# whose files are not built yet stops the install saying what to build,
# instead of CMake's "cannot find .../libinkpanel.a".
add_custom_target(inkpanel_installed)
add_dependencies(inkpanel_installed inkpanel inkpanel_lib inkpanel_virtual_lib)
function(inkpanel_install_needs component)
  set(code "set(missing \"\")\n")
  foreach(t ${ARGN})
    string(APPEND code "if(NOT EXISTS \"$<TARGET_FILE:${t}>\")\n  list(APPEND missing \"$<TARGET_FILE_NAME:${t}>\")\nendif()\n")
  endforeach()
  set(dir "${CMAKE_BINARY_DIR}")
  set(alone "")
  if(NOT component STREQUAL "command")
    set(alone "; the command alone: cmake --build ${dir} --target inkpanel && cmake --install ${dir} --component command")
  endif()
  string(APPEND code "if(missing)\n  list(JOIN missing \" and \" missing)\n"
         "  message(FATAL_ERROR \"inkpanel: \${missing} not built yet, so the component ${component} cannot be \"\n"
         "    \"installed. Build what cmake --install installs first: cmake --build ${dir} --target \"\n"
         "    \"inkpanel_installed (or the whole build)${alone}\")\nendif()\n")
  install(CODE "${code}" COMPONENT ${component})
endfunction()
inkpanel_install_needs(command inkpanel)
inkpanel_install_needs(dev inkpanel_lib inkpanel_virtual_lib)

install(TARGETS inkpanel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT command)
install(TARGETS inkpanel_lib inkpanel_virtual_lib inkpanel_interface EXPORT inkpanelTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(FILES ${inkpanel_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/inkpanel COMPONENT dev)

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
configure_file(cmake/inkpanel-virtual.pc.in "${CMAKE_CURRENT_BINARY_DIR}/inkpanel-virtual.pc" @ONLY)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/inkpanel.pc" "${CMAKE_CURRENT_BINARY_DIR}/inkpanel-virtual.pc"
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

install(FILES "${CMAKE_CURRENT_SOURCE_DIR}/README.md" DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT command)
# The shared runtime folder of the picture cache, as systemd-tmpfiles makes it.
install(FILES "${CMAKE_CURRENT_SOURCE_DIR}/packaging/inkpanel.tmpfiles" DESTINATION lib/tmpfiles.d
        RENAME inkpanel.conf COMPONENT command)
# inkpanel serve under systemd: the units and their system user.
install(FILES "${CMAKE_CURRENT_SOURCE_DIR}/packaging/inkpanel.service"
              "${CMAKE_CURRENT_SOURCE_DIR}/packaging/inkpanel.socket"
              "${CMAKE_CURRENT_SOURCE_DIR}/packaging/inkpanel-mqtt@.service" DESTINATION lib/systemd/system
        COMPONENT command)
install(FILES "${CMAKE_CURRENT_SOURCE_DIR}/packaging/inkpanel.sysusers" DESTINATION lib/sysusers.d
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
  # The system user of inkpanel.service and /run/inkpanel at installation.
  set(CPACK_DEBIAN_COMMAND_PACKAGE_CONTROL_EXTRA "${CMAKE_CURRENT_SOURCE_DIR}/packaging/postinst")
  set(CPACK_DEBIAN_COMMAND_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
  set(CPACK_DEBIAN_COMMAND_DESCRIPTION
      "show pictures and text on a 2.13-inch e-paper panel\nThe inkpanel command shows PNG, JPEG, BMP and GIF pictures and text on a\n250 x 122 black-and-white e-paper panel wired to the SPI bus and three GPIO\nlines of a Raspberry Pi, over spidev and the GPIO character device (no root),\nor on a virtual panel that writes pictures into a folder.")
  # The command links the bcm2835 library statically (Debian ships no shared one).
  set(CPACK_DEBIAN_COMMAND_PACKAGE_DEPENDS
      "libc6 (>= 2.36), libgcc-s1 (>= 3.5), libstdc++6 (>= 12), libpng16-16 (>= 1.6.2), libturbojpeg0 (>= 1:2.1), libfreetype6 (>= 2.12), libfontconfig1 (>= 2.14)")
  # The MQTT client library, where the build has it (--mqtt; Debian 12's is 2.0.11).
  set(mqtt_depends "")
  if(TARGET inkpanel_mqtt_client)
    set(mqtt_depends ", libmosquitto1 (>= 2.0)")
  endif()
  string(APPEND CPACK_DEBIAN_COMMAND_PACKAGE_DEPENDS "${mqtt_depends}")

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
                   -DLIBDIR=${CMAKE_INSTALL_LIBDIR} "-DMQTT_DEPENDS=${mqtt_depends}"
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/CheckDebContents.cmake)
endif()
