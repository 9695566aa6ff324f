# Every compile of every preset goes through ccache where it is installed
# (scripts/setup.sh installs it): its cache, ~/.cache/ccache, outlives the
# clone, so a fresh clone on a machine that built the tests before compiles
# little. A launcher set by the user (CMAKE_<LANG>_COMPILER_LAUNCHER) wins;
# -DINKPANEL_CCACHE=OFF compiles without it.
#   base_dir  the clone's absolute paths are given to the compiler relative
#             to the build folder, so clones at other paths share entries
#   depend    the compiler's own -MD list of headers is the check, so a
#             miss costs no extra preprocessing
# The debug information names the sources relative to the clone
# (-fdebug-prefix-map), the same in every clone, so an entry made in another
# clone points at this one's sources.
option(INKPANEL_CCACHE "Compile through ccache where it is installed" ON)
if(INKPANEL_CCACHE AND NOT CMAKE_C_COMPILER_LAUNCHER AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(INKPANEL_CCACHE_PROGRAM ccache)
  if(INKPANEL_CCACHE_PROGRAM)
    set(_inkpanel_ccache env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_DEPEND=true ${INKPANEL_CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${_inkpanel_ccache})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${_inkpanel_ccache})
    add_compile_options(-fdebug-prefix-map=${CMAKE_SOURCE_DIR}=.)
  endif()
endif()
