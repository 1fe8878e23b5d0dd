# cmake --install: the program keeps its read-only files beside itself, as in
# the build folder, in <prefix>/lib/kelvo/ (the program, its shared objects,
# Plugins/, Images/, Sounds/, Themes/, locale/); <prefix>/bin/kelvo links to
# it, so the program finds that folder from /proc/self/exe as it does in the
# build. The desktop entries (the program and the xmpp: handler it registers)
# and its icons go where desktops look for them.
include(GNUInstallDirs)

set(KELVO_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/kelvo CACHE STRING "The program's own folder, below the prefix")

# Installed objects find the shared objects beside them (the plugin one folder
# up), in the build's folder as where they are installed: they are built with
# that RUNPATH, so installing them changes none.
foreach(target kelvo kelvo-crashreport sharbox VxSDK kelvo_platform)
  if(TARGET ${target})
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN" BUILD_WITH_INSTALL_RPATH ON)
    install(TARGETS ${target} RUNTIME DESTINATION ${KELVO_INSTALL_DIR} LIBRARY DESTINATION ${KELVO_INSTALL_DIR})
  endif()
endforeach()
if(TARGET VxREZAVoz)
  set_target_properties(VxREZAVoz PROPERTIES INSTALL_RPATH "$ORIGIN/.." BUILD_WITH_INSTALL_RPATH ON)
  install(TARGETS VxREZAVoz LIBRARY DESTINATION ${KELVO_INSTALL_DIR}/Plugins)
endif()

# The read-only files the build lays out beside the program.
foreach(folder Images Sounds Themes locale Skins)
  install(DIRECTORY ${KELVO_BIN_DIR}/${folder} DESTINATION ${KELVO_INSTALL_DIR} OPTIONAL)
endforeach()

# <prefix>/bin/kelvo, relative so a staged install (DESTDIR) stays valid.
file(RELATIVE_PATH kelvo_bin_to_program ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${KELVO_INSTALL_DIR}/kelvo)
install(CODE "
  set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(MAKE_DIRECTORY \"\${bin}\")
  file(REMOVE \"\${bin}/kelvo\")
  file(CREATE_LINK \"${kelvo_bin_to_program}\" \"\${bin}/kelvo\" SYMBOLIC)
  message(STATUS \"Installing: \${bin}/kelvo -> ${kelvo_bin_to_program}\")
")

# Desktop entries and icons.
set(artwork ${PROJECT_SOURCE_DIR}/src/kelvo/skin/artwork)
install(FILES ${PROJECT_SOURCE_DIR}/src/kelvo/entry/desktop/kelvo.desktop
              ${PROJECT_SOURCE_DIR}/src/kelvo/entry/desktop/kelvo-xmpp.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 16 22 24 32 48 64 128 256)
  install(FILES ${artwork}/kelvo-${size}.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME kelvo.png)
endforeach()
install(FILES ${artwork}/kelvo.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
