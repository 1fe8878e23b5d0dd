# Precompiled headers shared by the project's targets.
#
# Most of a unit's compile time goes to parsing the standard library, Qt and
# GoogleTest headers again and again. Each kind of target reuses one header
# built once by a small host target with the same flags:
#   libraries (position-independent) and programs (PIE), each with or without
#   Qt Widgets, and test programs with GoogleTest, with or without Qt Widgets.
# Only system headers go in, never the project's own, so a header of ours that
# forgets an include still fails to build without KELVO_PCH (the fuzz build
# runs without). -Winvalid-pch turns a header GCC would silently refuse
# (flags that drifted apart) into a build error instead of a slow build.

option(KELVO_PCH "Precompiled headers for the project's targets" ON)

# libpulse's pkg-config flags define _REENTRANT for its users. Under g++ (which
# defines _GNU_SOURCE) it changes nothing in the C library's headers, but a
# macro of the system's that differs between a unit and its precompiled header
# makes GCC refuse the header: every unit defines it, so one header fits all.
if(KELVO_PCH)
  add_compile_definitions(_REENTRANT)
endif()

set(KELVO_PCH_STD
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstring> <deque> <filesystem>
  <functional> <map> <memory> <mutex> <optional> <set> <span> <string> <string_view>
  <thread> <tuple> <type_traits> <unordered_map> <unordered_set> <utility> <variant> <vector>)
# The Qt headers most of the program's units include (Core, Gui and Widgets only:
# the web engine's are left to the few units that show pages).
set(KELVO_PCH_QT
  <QAction> <QApplication> <QByteArray> <QCheckBox> <QComboBox> <QCoreApplication> <QEvent>
  <QFile> <QFileDialog> <QFrame> <QGroupBox> <QHBoxLayout> <QHeaderView> <QIcon> <QImage>
  <QKeyEvent> <QLabel> <QLineEdit> <QMenu> <QMouseEvent> <QObject> <QPainter> <QPixmap>
  <QPlainTextEdit> <QPointer> <QPushButton> <QScreen> <QString> <QStringList> <QTimer>
  <QToolButton> <QUrl> <QVBoxLayout> <QWidget>)
set(KELVO_PCH_TEST <gtest/gtest.h> <gmock/gmock.h>)

# GCC 12 forgets, in a precompiled header, the warning pragmas of the headers
# inside it: libstdc++ switches -Warray-bounds and -Wstringop-overflow/-overread
# off around its string copies (they give false warnings there), and from a
# precompiled header those warnings come back wherever a string operation is
# inlined into a unit. Units built with a shared header under GCC older than 13
# go without these three warnings; a build with KELVO_PCH=OFF keeps them.
set(KELVO_PCH_GCC12_OFF -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)

# How `target` compiles, from what it links: does it get Qt Widgets' headers
# (it links Qt Widgets, or a library that passes it on to its users: TRUE; Qt
# without Widgets: OTHER), and does
# anything it links define a reserved macro (_REENTRANT from pkg-config, say)
# that changes the system headers, so no shared header fits it? What a static
# library links only for the linker, $<LINK_ONLY:...>, passes on neither.
function(kelvo_pch_usage target qt_out fits_out)
  get_target_property(queue ${target} LINK_LIBRARIES)
  if(NOT queue)
    set(queue "")
  endif()
  set(seen "")
  set(qt FALSE)
  set(fits TRUE)
  get_target_property(defs ${target} COMPILE_DEFINITIONS)
  get_target_property(opts ${target} COMPILE_OPTIONS)
  set(flags "${defs};${opts}")
  while(queue)
    list(POP_FRONT queue lib)
    if(lib MATCHES "^\\$<LINK_ONLY:" OR lib IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${lib})
    if(lib MATCHES "^Qt6?::Widgets$")
      set(qt TRUE)
    elseif(lib MATCHES "^Qt6?::" AND NOT qt)
      set(qt OTHER)
    endif()
    if(NOT TARGET ${lib})
      continue()
    endif()
    get_target_property(iface ${lib} INTERFACE_LINK_LIBRARIES)
    if(iface)
      list(APPEND queue ${iface})
    endif()
    get_target_property(defs ${lib} INTERFACE_COMPILE_DEFINITIONS)
    get_target_property(opts ${lib} INTERFACE_COMPILE_OPTIONS)
    string(APPEND flags ";${defs};${opts}")
  endwhile()
  foreach(flag ${flags})
    if(flag MATCHES "^(-D)?_[A-Za-z0-9_]*(=.*)?$" AND NOT flag MATCHES "^(-D)?_REENTRANT$")
      set(fits FALSE)
    endif()
  endforeach()
  set(${qt_out} ${qt} PARENT_SCOPE)
  set(${fits_out} ${fits} PARENT_SCOPE)
endfunction()

# The host targets, made once GoogleTest and Qt are known.
function(kelvo_pch_hosts)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  set(anchor ${PROJECT_SOURCE_DIR}/cmake/pch/Anchor.cpp)
  set(main ${PROJECT_SOURCE_DIR}/cmake/pch/AnchorMain.cpp)
  add_library(kelvo_pch_lib STATIC ${anchor})
  target_precompile_headers(kelvo_pch_lib PRIVATE ${KELVO_PCH_STD})
  add_library(kelvo_pch_lib_qt STATIC ${anchor})
  target_link_libraries(kelvo_pch_lib_qt PRIVATE Qt6::Widgets)
  target_precompile_headers(kelvo_pch_lib_qt PRIVATE ${KELVO_PCH_STD} ${KELVO_PCH_QT})
  add_executable(kelvo_pch_exe ${main})
  target_precompile_headers(kelvo_pch_exe PRIVATE ${KELVO_PCH_STD})
  add_executable(kelvo_pch_exe_qt ${main})
  target_link_libraries(kelvo_pch_exe_qt PRIVATE Qt6::Widgets)
  target_precompile_headers(kelvo_pch_exe_qt PRIVATE ${KELVO_PCH_STD} ${KELVO_PCH_QT})
  set(hosts kelvo_pch_lib kelvo_pch_lib_qt kelvo_pch_exe kelvo_pch_exe_qt)
  if(TARGET GTest::gtest)
    add_executable(kelvo_pch_test ${main})
    target_link_libraries(kelvo_pch_test PRIVATE GTest::gtest GTest::gmock)
    target_precompile_headers(kelvo_pch_test PRIVATE ${KELVO_PCH_STD} ${KELVO_PCH_TEST})
    add_executable(kelvo_pch_test_qt ${main})
    target_link_libraries(kelvo_pch_test_qt PRIVATE GTest::gtest GTest::gmock Qt6::Widgets)
    target_precompile_headers(kelvo_pch_test_qt PRIVATE ${KELVO_PCH_STD} ${KELVO_PCH_TEST} ${KELVO_PCH_QT})
    list(APPEND hosts kelvo_pch_test kelvo_pch_test_qt)
    kelvo_test_flags(kelvo_pch_test)
    kelvo_test_flags(kelvo_pch_test_qt)
  endif()
  foreach(host ${hosts})
    kelvo_warnings(${host})
    set_target_properties(${host} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endforeach()
endfunction()

# Every C++ target made in `dir` and below it.
function(kelvo_pch_collect dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    kelvo_pch_collect(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Gives each of our targets its shared header. Targets with C sources, their own
# compile options (the fuzz targets' instrumentation), another visibility or an
# own header are left alone.
function(kelvo_pch_apply)
  if(NOT KELVO_PCH)
    return()
  endif()
  kelvo_pch_hosts()
  kelvo_pch_collect(${PROJECT_SOURCE_DIR} targets)
  foreach(t ${targets})
    if(t MATCHES "^kelvo_pch_")
      continue()
    endif()
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(sources ${t} SOURCES)
    set(cxx FALSE)
    set(c FALSE)
    foreach(s ${sources})
      if(s MATCHES "\\.c$")
        set(c TRUE)
      elseif(s MATCHES "\\.(cpp|cc|cxx)$")
        set(cxx TRUE)
      endif()
    endforeach()
    get_target_property(own ${t} PRECOMPILE_HEADERS)
    get_target_property(reuse ${t} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(options ${t} COMPILE_OPTIONS)
    get_target_property(visibility ${t} CXX_VISIBILITY_PRESET)
    if(NOT cxx OR c OR own OR reuse OR options MATCHES "sanitize=fuzzer" OR NOT visibility STREQUAL "hidden")
      continue()
    endif()
    kelvo_pch_usage(${t} qt fits)
    # Qt without Widgets: Qt's own flags (-fPIC in programs) fit none of the headers.
    if(NOT fits OR qt STREQUAL "OTHER")
      continue()
    endif()
    get_target_property(gtest ${t} LINK_LIBRARIES)
    if(type STREQUAL "EXECUTABLE" AND gtest MATCHES "GTest::gtest" AND options MATCHES "-O1")
      set(host kelvo_pch_test)
    elseif(type STREQUAL "EXECUTABLE")
      set(host kelvo_pch_exe)
    else()
      set(host kelvo_pch_lib)
    endif()
    if(qt)
      set(host ${host}_qt)
    endif()
    if(NOT TARGET ${host})
      continue()
    endif()
    target_precompile_headers(${t} REUSE_FROM ${host})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${t} PRIVATE ${KELVO_PCH_GCC12_OFF})
    endif()
  endforeach()
endfunction()
