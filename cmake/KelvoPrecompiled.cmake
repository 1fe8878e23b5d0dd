# Precompiled headers for the libraries and programs under src/.
#
# Each family of targets there reads the same heavy headers: the standard
# library alone, or with Qt Core, or with Qt Widgets. A host target per family
# compiles them once, and every target of the family reuses its header
# (REUSE_FROM). A compiler takes a precompiled header only if it was made with
# the flags of the unit that reads it: clang refuses one whose position
# independence (-fPIC against -fPIE) or sanitizers (the fuzzer's coverage)
# differ, and it takes one made with other macros without a word, though the C
# library's and Qt's headers read some of them. So a family is keyed by what
# sets those: the Qt modules' level, program or library, the target's own
# options, and the options and definitions of every imported target it takes
# its usage from; each key has a host of its own with the same, made only where
# at least two units of the tree read it (one would pay for its header alone).
#
# clang only (the compiler of every build but the thread sanitizer's, whose
# header included before all others a precompiled header would have to be).
#
# It pays in the sanitizer build only. Eleven batches of six libraries (the
# roster, forms, rooms, core, the rooms of the XMPP library, its stream),
# compiled from clean without ccache, in CPU seconds (user and system):
#   sanitizer build (-O1):     112 without, 81 with (+19 for its four headers)
#   RelWithDebInfo (-O2):      51 without, 53 with (+11 for its three headers)
# The batches of the unity build already read the headers once per eight
# units, and at -O2 the code generation outweighs them.
if(KELVO_SANITIZE OR KELVO_FUZZ)
  set(kelvo_src_pch_default ON)
else()
  set(kelvo_src_pch_default OFF)
endif()
option(KELVO_SRC_PCH "Compile the headers shared by the targets under src/ once per family (precompiled)"
  ${kelvo_src_pch_default})

# The target properties that become language options of its units.
set(KELVO_PCH_SETTINGS CXX_VISIBILITY_PRESET VISIBILITY_INLINES_HIDDEN POSITION_INDEPENDENT_CODE
  CXX_STANDARD CXX_EXTENSIONS)

# The units a target compiles, counting one per batch in a unity build.
function(kelvo_precompiled_units target out)
  get_property(sources TARGET ${target} PROPERTY SOURCES)
  set(count 0)
  foreach(source ${sources})
    if(source MATCHES "\\.(cpp|cc|cxx)$")
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
  get_target_property(unity ${target} UNITY_BUILD)
  if(unity)
    get_target_property(batch ${target} UNITY_BUILD_BATCH_SIZE)
    if(batch GREATER 0)
      math(EXPR count "(${count} + ${batch} - 1) / ${batch}")
    endif()
  endif()
  # The sources Qt's meta-object compiler writes land in one unit of their own.
  get_target_property(automoc ${target} AUTOMOC)
  if(automoc)
    math(EXPR count "${count} + 1")
  endif()
  set(${out} ${count} PARENT_SCOPE)
endfunction()

# The names a target's links give, generator expressions such as
# $<LINK_ONLY:x> reduced to the name inside.
function(kelvo_precompiled_link_names target which out)
  get_property(libs TARGET ${target} PROPERTY ${which})
  set(names "")
  foreach(lib ${libs})
    if(lib MATCHES "^\\$<LINK_ONLY:(.+)>$")
      set(lib ${CMAKE_MATCH_1})
    endif()
    list(APPEND names ${lib})
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# kelvo_src_precompiled_note(TARGET): run at the end of the folder that
# defines TARGET, where the imported targets its links name are known (a
# package found in a folder is imported there only): records the flags those
# give the units that take their usage, for kelvo_src_precompiled_headers.
function(kelvo_src_precompiled_note t)
  if(NOT KELVO_SRC_PCH OR KELVO_TSAN OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY KELVO_SRC_PCH_TARGETS ${t})
  kelvo_precompiled_link_names(${t} LINK_LIBRARIES own)
  kelvo_precompiled_link_names(${t} INTERFACE_LINK_LIBRARIES interface)
  foreach(lib ${own} ${interface})
    if(NOT TARGET "${lib}" OR lib MATCHES "^Qt6?::")
      continue()
    endif()
    get_target_property(imported ${lib} IMPORTED)
    if(NOT imported)
      continue()
    endif()
    get_property(o TARGET ${lib} PROPERTY INTERFACE_COMPILE_OPTIONS)
    get_property(d TARGET ${lib} PROPERTY INTERFACE_COMPILE_DEFINITIONS)
    if(NOT o AND NOT d)
      continue()
    endif()
    # One list element each: its own lists' separators stand as "@@".
    string(REPLACE ";" "@@" o "${o}")
    string(REPLACE ";" "@@" d "${d}")
    set_property(GLOBAL PROPERTY KELVO_PCH_IMPORT_${lib} "${o}|${d}")
  endforeach()
endfunction()

# The family of TARGET: its Qt level (plain, core or widgets) and what its
# imported targets, and those of every target it takes its usage from, put on
# its compile lines.
function(kelvo_precompiled_family target kind_out flags_out)
  set(queue ${target})
  set(seen "")
  set(kind plain)
  set(flags "")
  while(queue)
    list(POP_FRONT queue t)
    if(t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    if(t STREQUAL target)
      kelvo_precompiled_link_names(${t} LINK_LIBRARIES names)
    else()
      kelvo_precompiled_link_names(${t} INTERFACE_LINK_LIBRARIES names)
    endif()
    foreach(lib ${names})
      if(lib MATCHES "^Qt6?::Widgets$")
        set(kind widgets)
      elseif(lib MATCHES "^Qt6?::" AND kind STREQUAL "plain")
        set(kind core)
      endif()
      get_property(imported GLOBAL PROPERTY KELVO_PCH_IMPORT_${lib})
      if(imported)
        list(APPEND flags "${lib}=${imported}")
      endif()
      if(TARGET "${lib}")
        get_target_property(is_imported ${lib} IMPORTED)
        if(NOT is_imported)
          list(APPEND queue ${lib})
        endif()
      endif()
    endforeach()
  endwhile()
  list(REMOVE_DUPLICATES flags)
  list(SORT flags)
  set(${kind_out} ${kind} PARENT_SCOPE)
  set(${flags_out} "${flags}" PARENT_SCOPE)
endfunction()

# kelvo_src_precompiled_headers(): run once every target of the tree is known
# (the end of the top-level CMakeLists.txt), so that the options the fuzz
# build gives the libraries it instruments show.
function(kelvo_src_precompiled_headers)
  if(NOT KELVO_SRC_PCH OR KELVO_TSAN OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  get_property(targets GLOBAL PROPERTY KELVO_SRC_PCH_TARGETS)
  set(keys "")
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    get_target_property(no_header ${t} DISABLE_PRECOMPILE_HEADERS)
    get_target_property(own_header ${t} PRECOMPILE_HEADERS)
    if(no_header OR own_header OR type STREQUAL "INTERFACE_LIBRARY")
      continue()
    endif()
    kelvo_precompiled_units(${t} units)
    if(units EQUAL 0)
      continue()
    endif()
    kelvo_precompiled_family(${t} kind imported)
    set(class library)
    if(type STREQUAL "EXECUTABLE")
      set(class program)
    endif()
    get_property(own_options TARGET ${t} PROPERTY COMPILE_OPTIONS)
    set(options "")
    foreach(o ${own_options})
      # The warnings change no header's meaning; every host has them too.
      if(NOT o MATCHES "^-W")
        list(APPEND options ${o})
      endif()
    endforeach()
    # The target's own settings that reach the compiler's language options.
    set(settings "")
    foreach(p ${KELVO_PCH_SETTINGS})
      get_property(v TARGET ${t} PROPERTY ${p})
      list(APPEND settings "${v}")
    endforeach()
    # Its own definitions that the system's or Qt's headers read.
    get_property(own_definitions TARGET ${t} PROPERTY COMPILE_DEFINITIONS)
    set(definitions "")
    foreach(d ${own_definitions})
      if(d MATCHES "^(_|QT_)")
        list(APPEND definitions ${d})
      endif()
    endforeach()
    string(MD5 key "${kind}|${class}|${imported}|${options}|${settings}|${definitions}")
    string(SUBSTRING ${key} 0 8 key)
    set(key ${kind}_${class}_${key})
    if(NOT key IN_LIST keys)
      list(APPEND keys ${key})
      set(kind_${key} ${kind})
      set(class_${key} ${class})
      set(options_${key} ${options})
      set(definitions_${key} ${definitions})
      set(settings_${key} ${settings})
      foreach(entry ${imported})
        string(REGEX MATCH "^[^=]*=([^|]*)[|](.*)$" _ "${entry}")
        string(REPLACE "@@" ";" o "${CMAKE_MATCH_1}")
        string(REPLACE "@@" ";" d "${CMAKE_MATCH_2}")
        list(APPEND options_${key} ${o})
        list(APPEND definitions_${key} ${d})
      endforeach()
      set(users_${key} "")
      set(units_${key} 0)
    endif()
    list(APPEND users_${key} ${t})
    math(EXPR units_${key} "${units_${key}} + ${units}")
  endforeach()

  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  foreach(key ${keys})
    if(units_${key} LESS 2)
      continue()
    endif()
    set(host kelvo_src_pch_${key})
    if(class_${key} STREQUAL "program")
      add_executable(${host} EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/pch/PrecompiledMain.cpp)
    else()
      add_library(${host} STATIC EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/pch/PrecompiledMain.cpp)
    endif()
    kelvo_warnings(${host})
    set(i 0)
    foreach(p ${KELVO_PCH_SETTINGS})
      list(GET settings_${key} ${i} v)
      set_property(TARGET ${host} PROPERTY ${p} "${v}")
      math(EXPR i "${i} + 1")
    endforeach()
    # clang writes the headers' times into a precompiled header unless told
    # not to, and ccache then cannot reuse what reads it.
    target_compile_options(${host} PRIVATE ${options_${key}}
      $<$<COMPILE_LANGUAGE:CXX>:SHELL:-Xclang -fno-pch-timestamp>)
    if(definitions_${key})
      target_compile_definitions(${host} PRIVATE ${definitions_${key}})
    endif()
    if(kind_${key} STREQUAL "widgets")
      target_link_libraries(${host} PRIVATE Qt6::Widgets)
      set(header PrecompiledWidgets.h)
    elseif(kind_${key} STREQUAL "core")
      target_link_libraries(${host} PRIVATE Qt6::Core)
      set(header PrecompiledCore.h)
    else()
      set(header Precompiled.h)
    endif()
    set_target_properties(${host} PROPERTIES UNITY_BUILD OFF)
    target_precompile_headers(${host} PRIVATE
      $<$<COMPILE_LANGUAGE:CXX>:${PROJECT_SOURCE_DIR}/cmake/pch/${header}>)
    kelvo_precompiled_launcher(${host})
    foreach(t ${users_${key}})
      target_precompile_headers(${t} REUSE_FROM ${host})
      kelvo_precompiled_launcher(${t})
    endforeach()
    if(KELVO_PCH_REPORT)
      message(STATUS "precompiled ${header} for ${units_${key}} units: ${users_${key}}")
    endif()
  endforeach()
endfunction()
