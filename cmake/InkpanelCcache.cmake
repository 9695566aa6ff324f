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
    # In the flags of the language rather than the folder's options: some
    # targets start their options afresh (sim/user).
    string(APPEND CMAKE_C_FLAGS " -fdebug-prefix-map=${CMAKE_SOURCE_DIR}=.")
    string(APPEND CMAKE_CXX_FLAGS " -fdebug-prefix-map=${CMAKE_SOURCE_DIR}=.")
  endif()
endif()

# A compile definition that holds a path of this clone (a file of the tree or
# of the build, a target's file) makes every object that uses it this clone's
# own, which no other clone's cache entry serves: most test programs have one.
# inkpanel_relocatable_paths(), called once every target is made, turns each
# NAME="PATH" of a target's definitions into NAME=inkpanel_path_NAME, an array
# that a header forced into the target's files declares (the same text in
# every clone) and a small generated source of the target defines. The code
# that uses NAME as a string sees the same characters; only the build differs.
function(_inkpanel_targets_in dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _inkpanel_targets_in("${sub}" more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(inkpanel_relocatable_paths)
  if(NOT INKPANEL_CCACHE_PROGRAM OR NOT INKPANEL_CCACHE)
    return()
  endif()
  _inkpanel_targets_in("${CMAKE_SOURCE_DIR}" targets)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(defs ${t} COMPILE_DEFINITIONS)
    if(NOT defs)
      continue()
    endif()
    # A definition that a source joins to a string literal ("..." NAME or
    # NAME "...") stays as it is.
    get_target_property(sources ${t} SOURCES)
    get_target_property(source_dir ${t} SOURCE_DIR)
    set(text "")
    foreach(src ${sources})
      if(NOT IS_ABSOLUTE "${src}")
        set(src "${source_dir}/${src}")
      endif()
      if(EXISTS "${src}" AND NOT src MATCHES "\\$<")
        file(READ "${src}" one)
        string(APPEND text "${one}")
      endif()
    endforeach()
    set(kept "")
    set(names "")
    set(values "")
    foreach(d IN LISTS defs)
      if(d MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=(\".*\")$")
        set(name "${CMAKE_MATCH_1}")
        set(value "${CMAKE_MATCH_2}")
        string(FIND "${value}" "${CMAKE_SOURCE_DIR}" in_tree)
        string(FIND "${value}" "${CMAKE_BINARY_DIR}" in_build)
        string(FIND "${value}" "$<TARGET_FILE" target_file)
        if(text MATCHES "(\"[ \t]*${name}[^A-Za-z0-9_]|[^A-Za-z0-9_]${name}[ \t]*\")")
          set(joined 1)
        else()
          set(joined 0)
        endif()
        if(NOT joined AND (NOT in_tree EQUAL -1 OR NOT in_build EQUAL -1 OR NOT target_file EQUAL -1))
          list(APPEND kept "${name}=inkpanel_path_${name}")
          list(APPEND names "${name}")
          string(APPEND values "const char inkpanel_path_${name}[] = ${value};\n")
          continue()
        endif()
      endif()
      list(APPEND kept "${d}")
    endforeach()
    if(NOT names)
      continue()
    endif()
    set(header "// The paths of ${t}'s compile definitions (cmake/InkpanelCcache.cmake).\n#pragma once\n")
    string(APPEND header "#ifdef __cplusplus\nextern \"C\" {\n#endif\n")
    foreach(name ${names})
      string(APPEND header "extern const char inkpanel_path_${name}[];\n")
    endforeach()
    string(APPEND header "#ifdef __cplusplus\n}\n#endif\n")
    set(base "${CMAKE_BINARY_DIR}/inkpanel-paths/${t}")
    file(CONFIGURE OUTPUT "${base}.h" CONTENT "${header}")
    file(GENERATE OUTPUT "${base}.cpp" CONTENT "#include \"${t}.h\"\n${values}")
    set_property(TARGET ${t} PROPERTY COMPILE_DEFINITIONS "${kept}")
    target_sources(${t} PRIVATE "${base}.cpp")
    target_compile_options(${t} PRIVATE "SHELL:-include ${base}.h")
  endforeach()
endfunction()
