# `cmake --install <build> --prefix <prefix>`: the program in bin/, its desktop entry (named after the
# application id, as desktops look it up) in share/applications/, its icons in the hicolor theme.
include(GNUInstallDirs)

# The application id of manifest/context.cpp: it names the desktop entry and the icon.
set(VARNEX_APP_ID dev.varnex.desktop.screen.answers)

install(TARGETS varnex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

foreach(icon IN ITEMS "32x32.png;32x32" "128x128.png;128x128" "128x128@2x.png;256x256")
    list(GET icon 0 file)
    list(GET icon 1 size)
    install(FILES ${CMAKE_SOURCE_DIR}/icons/${file}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
            RENAME ${VARNEX_APP_ID}.png)
endforeach()

# The entry is written at install time: it names the program by its path under the prefix given then.
set(VARNEX_DESKTOP_STAGED ${CMAKE_BINARY_DIR}/install/${VARNEX_APP_ID}.desktop)
install(CODE "
    set(VARNEX_APP_ID [[${VARNEX_APP_ID}]])
    set(VARNEX_INSTALL_BINDIR [[${CMAKE_INSTALL_BINDIR}]])
    set(VARNEX_DESKTOP_TEMPLATE [[${CMAKE_SOURCE_DIR}/cmake/varnex.desktop.in]])
    set(VARNEX_DESKTOP_STAGED [[${VARNEX_DESKTOP_STAGED}]])
")
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/desktop-entry.cmake)
install(FILES ${VARNEX_DESKTOP_STAGED} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
