# What the library is made of, once, for the build tree and the installed
# package alike:
#   inkpanel_core_parts     libinkpanel.a: the driver (its run-time default board),
#                           the canvas and panel session, panel access with the
#                           kernel back end (the table of back ends starts
#                           with it), the imaging and kernel I/O libraries,
#                           and FreeTypeFont where the build has FreeType
#   inkpanel_virtual_parts  libinkpanel-virtual.a: the virtual back end and the
#                           controller model with its picture and trace writers
# plus the bcm2835 back end of the build (InkpanelInstall.cmake picks the one
# it ships).
#
# inkpanel::inkpanel in the build tree is those parts with the build's own
# bcm2835 back end (the simulated library on the host) and the virtual panel:
# what the command and the Python module link. A test of one piece links that
# piece's own target instead.
set(inkpanel_core_parts inkpanel_drive_app inkpanel_epd_default inkpanel_epd_panel inkpanel_epd_session inkpanel_canvas inkpanel_app
                        inkpanel_imaging inkpanel_kernel_io inkpanel_errors inkpanel_wire inkpanel_files)
if(TARGET inkpanel_freetype_font)
  list(APPEND inkpanel_core_parts inkpanel_freetype_font)
endif()
set(inkpanel_virtual_parts inkpanel_app_virtual inkpanel_panel)

# Every part goes into the archives a user may link into a shared object of
# their own (and into the Python module).
set_target_properties(${inkpanel_core_parts} ${inkpanel_virtual_parts} PROPERTIES POSITION_INDEPENDENT_CODE ON)
get_target_property(bcm2835_part_type inkpanel_app_bcm2835 TYPE)
if(bcm2835_part_type STREQUAL "OBJECT_LIBRARY")
  set_target_properties(inkpanel_app_bcm2835 PROPERTIES POSITION_INDEPENDENT_CODE ON)
endif()

add_library(inkpanel_in_tree INTERFACE)
foreach(part ${inkpanel_core_parts} inkpanel_app_bcm2835 ${inkpanel_virtual_parts})
  target_link_libraries(inkpanel_in_tree INTERFACE ${part})
  # An object library's objects reach only the targets that link it
  # directly; through this interface they are the program's own sources.
  get_target_property(part_type ${part} TYPE)
  if(part_type STREQUAL "OBJECT_LIBRARY")
    target_sources(inkpanel_in_tree INTERFACE $<TARGET_OBJECTS:${part}>)
  endif()
endforeach()
# Link it into a program or a module: a static library that linked it would
# take in the object libraries' objects as its own.
add_library(inkpanel::inkpanel ALIAS inkpanel_in_tree)
