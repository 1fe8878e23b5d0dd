# Helpers shared by every target of the project.

# The warnings of our own code, errors where KELVO_WERROR says so.
function(kelvo_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic $<$<BOOL:${KELVO_WERROR}>:-Werror>
    $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local> -Wimplicit-fallthrough)
endfunction()

# kelvo_library(NAME [STATIC|SHARED|MODULE] SOURCES ... [LIBS ...])
function(kelvo_library name kind)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;PUBLIC_LIBS" ${ARGN})
  add_library(${name} ${kind} ${A_SOURCES})
  # Its family for the shared precompiled headers, once its folder is read
  # (cmake/KelvoPrecompiled.cmake).
  cmake_language(EVAL CODE "cmake_language(DEFER CALL kelvo_src_precompiled_note [[${name}]])")
  kelvo_warnings(${name})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  if(A_LIBS)
    target_link_libraries(${name} PRIVATE ${A_LIBS})
  endif()
  if(A_PUBLIC_LIBS)
    target_link_libraries(${name} PUBLIC ${A_PUBLIC_LIBS})
  endif()
endfunction()

# The unit test programs and everything they need: the sanitizer build runs only
# these, so it builds this target instead of the whole tree. A unit test that
# loads another program or module at run time names it with add_dependencies.
if(NOT TARGET kelvo_unit_tests)
  add_custom_target(kelvo_unit_tests)
endif()

# Test programs are not optimised, whatever the code they test is (in the
# sanitizer build too, whose flags the caller may set): their expanded
# assertion macros compile faster at -O0 than at -O1 (a tenth on average, a third
# on the heaviest units), and they spend their time waiting on the code under
# test, not in themselves.
# Where the build carries line tables only (KELVO_DEBUG_INFO's default, as in
# CI), the test programs' own code carries none, a seventh of their compile:
# a failing case names its file and line itself, and a backtrace still names
# the functions. The sanitizer builds keep them for their reports.
function(kelvo_test_flags target)
  target_compile_options(${target} PRIVATE -O0)
  if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo" AND KELVO_DEBUG_INFO STREQUAL "lines"
     AND NOT (KELVO_SANITIZE OR KELVO_FUZZ OR KELVO_TSAN))
    target_compile_options(${target} PRIVATE -g0)
  endif()
endfunction()

# The suites that run longest in CI, in the storm run of the sanitizer build
# above all (about two minutes each on two cores, where most take seconds).
# ctest starts the tests of the highest COST first when it has no times of
# its own, as on a fresh clone: started in their turn, these ended the run
# alone on one core for a minute and a half.
set(KELVO_LONG_SUITES kelvo_main_login_test kelvo_roomchat_server_test kelvo_rooms_server_test
  kelvo_chatform_files_server_test rezavoz_room_server_test kelvo_history_test)
set(KELVO_LONG_SUITE_COST 100)

# kelvo_test(NAME LABEL unit|integration|gui SOURCES ... [LIBS ...] [ENV ...] [SHARDS n]
#            [APART Suite.Case... [APART_TIMEOUT seconds]])
# Each test program runs with its own temporary HOME and XDG folders, and
# links KELVO_TEST_LIBS as well when the calling folder sets it.
# SHARDS n: a program whose cases together run long is n CTest entries,
# NAME.1ofn to NAME.nofn, each running every n-th case (GoogleTest's
# sharding: GTEST_TOTAL_SHARDS and GTEST_SHARD_INDEX), so that no entry
# comes near its time-out on a busy machine and they run side by side.
# APART Suite.Case...: a case that runs long by itself (no shard can cut it)
# is an entry of its own, NAME.Suite.Case, with APART_TIMEOUT if given; the
# other entries leave it out (GTEST_FILTER).
# Properties set after the call go to every entry through kelvo_test_entries.
function(kelvo_test name)
  cmake_parse_arguments(A "" "LABEL;TIMEOUT;SHARDS;APART_TIMEOUT" "SOURCES;LIBS;ENV;APART" ${ARGN})
  if(NOT A_LABEL)
    set(A_LABEL unit)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  add_executable(${name} ${A_SOURCES})
  # Its units compile in batches as src/'s do: a test unit spends most of its
  # time in the program's own headers (the PCH holds only the common ones),
  # which a batch reads once. Names local to a unit stay unique within the
  # program.
  if(KELVO_UNITY_BUILD)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
    endif()
  endif()
  # Its links are whole once its folder is read (a deferred call reads its
  # arguments when it runs, hence the name written into it now).
  cmake_language(EVAL CODE "cmake_language(DEFER CALL kelvo_test_precompiled_header [[${name}]])")
  kelvo_warnings(${name})
  kelvo_test_flags(${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${A_LIBS} ${KELVO_TEST_LIBS} kelvo_testmain GTest::gtest GTest::gmock)
  if(TARGET kelvo_storm AND A_LABEL MATCHES "^(gui|integration)$")
    target_link_libraries(${name} PRIVATE kelvo_storm)
  endif()
  if(A_LABEL STREQUAL "unit" AND NOT KELVO_UNIT_TESTS)
    # Still a target (built when asked), but neither built by default nor run.
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  set(entries ${name})
  if(A_SHARDS GREATER 1)
    set(entries "")
    foreach(shard RANGE 1 ${A_SHARDS})
      list(APPEND entries ${name}.${shard}of${A_SHARDS})
    endforeach()
  endif()
  set(index 0)
  foreach(entry ${entries})
    add_test(NAME ${entry} COMMAND ${name})
    set_tests_properties(${entry} PROPERTIES LABELS ${A_LABEL} TIMEOUT ${A_TIMEOUT}
      ENVIRONMENT "${A_ENV}")
    if(A_SHARDS GREATER 1)
      set_property(TEST ${entry} APPEND PROPERTY ENVIRONMENT GTEST_TOTAL_SHARDS=${A_SHARDS} GTEST_SHARD_INDEX=${index})
      math(EXPR index "${index} + 1")
    endif()
    if(A_APART)
      list(JOIN A_APART ":" apart)
      set_property(TEST ${entry} APPEND PROPERTY ENVIRONMENT GTEST_FILTER=-${apart})
    endif()
  endforeach()
  if(NOT A_APART_TIMEOUT)
    set(A_APART_TIMEOUT ${A_TIMEOUT})
  endif()
  foreach(case ${A_APART})
    add_test(NAME ${name}.${case} COMMAND ${name})
    set_tests_properties(${name}.${case} PROPERTIES LABELS ${A_LABEL} TIMEOUT ${A_APART_TIMEOUT}
      ENVIRONMENT "${A_ENV};GTEST_FILTER=${case}")
    list(APPEND entries ${name}.${case})
  endforeach()
  set_property(GLOBAL PROPERTY KELVO_TEST_ENTRIES_${name} ${entries})
  # A suite against the harness's server logs in the accounts the harness
  # keeps for it: two of its entries at once would take over each other's
  # logins, so its entries take turns (beside every other suite). A lock set
  # later is appended to this one (kelvo_test_lock).
  list(LENGTH entries count)
  if(count GREATER 1 AND A_ENV MATCHES "KELVO_XMPP_HARNESS=")
    set_tests_properties(${entries} PROPERTIES RESOURCE_LOCK ${name})
  endif()
  if(name IN_LIST KELVO_LONG_SUITES)
    set_tests_properties(${entries} PROPERTIES COST ${KELVO_LONG_SUITE_COST})
  endif()
  if(A_LABEL STREQUAL "unit")
    add_dependencies(kelvo_unit_tests ${name})
  endif()
endfunction()

# kelvo_test_entries(NAME OUT): the CTest entries of the test program NAME
# (NAME itself, or its shards), for properties set after kelvo_test.
function(kelvo_test_entries name out)
  get_property(entries GLOBAL PROPERTY KELVO_TEST_ENTRIES_${name})
  if(NOT entries)
    set(entries ${name})
  endif()
  set(${out} ${entries} PARENT_SCOPE)
endfunction()

# kelvo_test_lock(NAME RESOURCE...): every entry of NAME takes these locks
# too (it keeps the lock its own entries share).
function(kelvo_test_lock name)
  kelvo_test_entries(${name} entries)
  set_property(TEST ${entries} APPEND PROPERTY RESOURCE_LOCK ${ARGN})
endfunction()

# Integration tests share one throw-away ejabberd per ctest run (tests/harness/ejabberd.sh),
# started by the ejabberd_start fixture with this folder for its ports.env.
set(KELVO_XMPP_HARNESS_DIR ${CMAKE_BINARY_DIR}/ejabberd-harness)

# kelvo_integration_test(NAME SOURCES ... [LIBS ...] [ENV ...] [TIMEOUT seconds] [SHARDS n] [APART Suite.Case...])
# A test against that server: labelled integration, run inside the ejabberd fixture,
# finding the server through KELVO_XMPP_HARNESS (tests/support/XmppServer.h reads it).
function(kelvo_integration_test name)
  cmake_parse_arguments(A "" "TIMEOUT;SHARDS" "SOURCES;LIBS;ENV;APART" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  kelvo_test(${name} LABEL integration TIMEOUT ${A_TIMEOUT} SHARDS "${A_SHARDS}" APART ${A_APART} SOURCES ${A_SOURCES} LIBS ${A_LIBS}
    ENV ${A_ENV} KELVO_XMPP_HARNESS=${KELVO_XMPP_HARNESS_DIR})
  kelvo_test_entries(${name} entries)
  set_tests_properties(${entries} PROPERTIES FIXTURES_REQUIRED ejabberd)
endfunction()

# GUI tests that need a real X11 display share one throw-away Xvfb per ctest run
# (tests/harness/xvfb.sh), started by the xvfb fixture with this folder for its display.env.
set(KELVO_XVFB_HARNESS_DIR ${CMAKE_BINARY_DIR}/xvfb-harness)

# kelvo_own_display(NAME): the X11 test NAME types, clicks, stacks windows or
# reads the screen, all of which a display holds once for every client: it gets
# an Xvfb of its own (tests/support/TestMain.cpp starts it), so it runs beside
# the others and none of theirs lands in its way.
function(kelvo_own_display name)
  kelvo_test_entries(${name} entries)
  set_property(TEST ${entries} APPEND PROPERTY ENVIRONMENT KELVO_XVFB_OWN=${PROJECT_SOURCE_DIR}/tests/harness/xvfb.sh)
endfunction()

# kelvo_gui_test(NAME [X11] SOURCES ... [LIBS ...] [ENV ...] [TIMEOUT seconds] [SHARDS n] [APART Suite.Case...])
# Labelled gui. Qt runs on the offscreen platform; with X11 on the xcb platform
# against the fixture's Xvfb (tests/support/TestMain.cpp takes its DISPLAY),
# with any Wayland session of the caller hidden.
function(kelvo_gui_test name)
  cmake_parse_arguments(A "X11" "TIMEOUT;SHARDS" "SOURCES;LIBS;ENV;APART" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  if(A_X11)
    kelvo_test(${name} LABEL gui TIMEOUT ${A_TIMEOUT} SHARDS "${A_SHARDS}" APART ${A_APART} SOURCES ${A_SOURCES} LIBS ${A_LIBS}
      ENV QT_QPA_PLATFORM=xcb KELVO_XVFB_HARNESS=${KELVO_XVFB_HARNESS_DIR} WAYLAND_DISPLAY= XDG_SESSION_TYPE=x11
        ${A_ENV})
    kelvo_test_entries(${name} entries)
    set_tests_properties(${entries} PROPERTIES FIXTURES_REQUIRED xvfb)
  else()
    kelvo_test(${name} LABEL gui TIMEOUT ${A_TIMEOUT} SHARDS "${A_SHARDS}" APART ${A_APART} SOURCES ${A_SOURCES} LIBS ${A_LIBS}
      ENV QT_QPA_PLATFORM=offscreen ${A_ENV})
  endif()
endfunction()

# The test programs read the same heavy headers (GoogleTest, the standard
# library, Qt Widgets), which took some two fifths of compiling a test unit.
# Two host programs compile them once, one with Qt Widgets and one without,
# and every test program reuses the one that fits its links. A compiler takes a
# precompiled header only if every macro it was made with is defined alike and
# no macro it tested is defined otherwise, so the hosts carry only the
# definitions every program of their kind has, and a unit that could not use
# it says so (-Winvalid-pch, CMake's; an error in CI's builds) before it reads
# the headers again.
option(KELVO_TEST_PCH "Compile the headers the test programs share once (precompiled)" ON)

# kelvo_target_closure(TARGET USAGE|LINK OUT): the targets reached from TARGET
# through its links. USAGE: those whose usage requirements it takes (its links,
# the public links of those, and so on, imported targets included). LINK: those
# whose code it takes in when linked (private links too, as a static library
# passes them on; imported targets end the walk).
function(kelvo_target_closure target mode out)
  set(queue ${target})
  set(seen "")
  while(queue)
    list(POP_FRONT queue t)
    get_target_property(aliased ${t} ALIASED_TARGET)
    if(aliased)
      set(t ${aliased})
    endif()
    if(t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(imported ${t} IMPORTED)
    get_target_property(type ${t} TYPE)
    if(mode STREQUAL "LINK" AND imported)
      continue()
    elseif(t STREQUAL target OR (mode STREQUAL "LINK" AND NOT type STREQUAL "INTERFACE_LIBRARY"))
      get_target_property(libs ${t} LINK_LIBRARIES)
    else()
      get_target_property(libs ${t} INTERFACE_LINK_LIBRARIES)
    endif()
    foreach(lib ${libs})
      # $<LINK_ONLY:x> carries no usage requirements, but x's code is linked.
      if(mode STREQUAL "LINK" AND lib MATCHES "^\\$<LINK_ONLY:(.+)>$")
        set(lib ${CMAKE_MATCH_1})
      endif()
      if(TARGET "${lib}")
        list(APPEND queue ${lib})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# ccache passes a unit that reads a precompiled header to the compiler
# uncached unless told to overlook what such a header may hide (the macros
# it was made with, the time macros); told so, it hashes the header itself.
function(kelvo_precompiled_launcher target)
  foreach(lang C CXX)
    if(CMAKE_${lang}_COMPILER_LAUNCHER MATCHES "ccache")
      set_property(TARGET ${target} PROPERTY ${lang}_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${CMAKE_${lang}_COMPILER_LAUNCHER})
    endif()
  endforeach()
endfunction()

# The two programs that compile the shared headers, made before the test
# folders are read (tests/CMakeLists.txt).
# The thread sanitizer build includes its own header before every other one,
# which a precompiled header must be: it reads the headers as they are.
function(kelvo_test_precompiled_hosts)
  if(NOT KELVO_TEST_PCH OR KELVO_TSAN)
    return()
  endif()
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  foreach(kind plain widgets)
    set(host kelvo_test_pch_${kind})
    add_executable(${host} EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/tests/support/PrecompiledMain.cpp)
    kelvo_warnings(${host})
    kelvo_test_flags(${host})
    target_include_directories(${host} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${host} PRIVATE GTest::gtest GTest::gmock)
    # clang writes the headers' times into a precompiled header unless told
    # not to: every build's header then differs, and ccache reuses no unit
    # that reads it.
    target_compile_options(${host} PRIVATE
      $<$<AND:$<CXX_COMPILER_ID:Clang>,$<COMPILE_LANGUAGE:CXX>>:SHELL:-Xclang -fno-pch-timestamp>)
    kelvo_precompiled_launcher(${host})
  endforeach()
  target_link_libraries(kelvo_test_pch_widgets PRIVATE Qt6::Widgets)
  target_precompile_headers(kelvo_test_pch_plain PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${PROJECT_SOURCE_DIR}/tests/support/PrecompiledTest.h>)
  target_precompile_headers(kelvo_test_pch_widgets PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${PROJECT_SOURCE_DIR}/tests/support/PrecompiledWidgetsTest.h>)
endfunction()

# Run at the end of the folder that defines `program`, where its links and
# the imported targets they name are known. It takes the headers of widgets
# if it uses Qt Widgets, the plain ones if it uses no Qt at all; one that uses
# Qt without its widgets is compiled position-independent as Qt asks, unlike
# the hosts, and one whose libraries define _REENTRANT changes what the C
# library's headers say: neither takes a precompiled header.
function(kelvo_test_precompiled_header program)
  get_target_property(no_header ${program} DISABLE_PRECOMPILE_HEADERS)
  if(NOT TARGET kelvo_test_pch_plain OR no_header)
    return()
  endif()
  kelvo_target_closure(${program} USAGE closure)
  set(kind plain)
  if(Qt6::Widgets IN_LIST closure)
    set(kind widgets)
  elseif(Qt6::Core IN_LIST closure)
    set(kind "")
  endif()
  foreach(t ${closure})
    get_target_property(options ${t} INTERFACE_COMPILE_OPTIONS)
    get_target_property(definitions ${t} INTERFACE_COMPILE_DEFINITIONS)
    if("${options};${definitions}" MATCHES "_REENTRANT")
      set(kind "")
    endif()
  endforeach()
  if(kind)
    target_precompile_headers(${program} REUSE_FROM kelvo_test_pch_${kind})
    kelvo_precompiled_launcher(${program})
  endif()
endfunction()
