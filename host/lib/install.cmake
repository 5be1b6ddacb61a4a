# Installation: the program, its desktop entry "org.vesk.messenger.desktop"
# and its icons in the hicolor theme.
#
#   program  bin/vesk-messenger
#   desktop  share/applications/org.vesk.messenger.desktop and
#            share/icons/hicolor/SIZExSIZE/apps/org.vesk.messenger.png
#
# The entry's Exec names the installed program by its full path, worked out
# when installing (desktop_entry.cmake), so `cmake --install DIR --prefix P`
# writes an entry for P.
# CMAKE_INSTALL_BINDIR and CMAKE_INSTALL_DATADIR may be absolute (scripts/run
# installs for the current user: ~/.local/bin and $XDG_DATA_HOME). The entry's
# StartupWMClass is the application identifier, which the windowing layer
# gives its windows as their class.
include(GNUInstallDirs)

install(TARGETS vesk-messenger RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)

install(CODE "
    set(vesk_bindir [[${CMAKE_INSTALL_BINDIR}]])
    set(vesk_datadir [[${CMAKE_INSTALL_DATADIR}]])
    set(vesk_entry_template [[${CMAKE_CURRENT_SOURCE_DIR}/org.vesk.messenger.desktop.in]])
    set(vesk_entry_staging [[${CMAKE_CURRENT_BINARY_DIR}/install]])
    include([[${CMAKE_CURRENT_SOURCE_DIR}/desktop_entry.cmake]])
    " COMPONENT desktop)
install(DIRECTORY ${VESK_ICON_DIR}/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons
    COMPONENT desktop)
