# Installs the desktop entry (included by the install script). Its Exec names
# the installed program by its full path under the prefix of this
# installation, so the entry is written for each prefix, in a staging
# directory of that prefix's own: installations from one build tree into
# several prefixes at once never share a file. Expects vesk_bindir and
# vesk_datadir (CMAKE_INSTALL_BINDIR and CMAKE_INSTALL_DATADIR, relative or
# absolute), vesk_entry_template and vesk_entry_staging.
function(vesk_installed_path out dir)
    if(IS_ABSOLUTE "${dir}")
        set(${out} "${dir}" PARENT_SCOPE)
    else()
        set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
    endif()
endfunction()

vesk_installed_path(bindir "${vesk_bindir}")
vesk_installed_path(datadir "${vesk_datadir}")
set(program "${bindir}/vesk-messenger")
if(program MATCHES "^[A-Za-z0-9/._+-]+$")
    set(vesk_exec "${program}")
else()
    # A quoted argument: \, ", ` and $ escaped inside the quotes, then every
    # backslash doubled for the entry's string value; % doubled for Exec.
    string(REGEX REPLACE "([\\\\\"`$])" "\\\\\\1" quoted "${program}")
    string(REPLACE "\\" "\\\\" quoted "${quoted}")
    string(REPLACE "%" "%%" quoted "${quoted}")
    set(vesk_exec "\"${quoted}\"")
endif()
string(MD5 installation "${CMAKE_INSTALL_PREFIX}|${datadir}|$ENV{DESTDIR}")
set(staged "${vesk_entry_staging}/${installation}/org.vesk.messenger.desktop")
configure_file("${vesk_entry_template}" "${staged}" @ONLY)
file(INSTALL DESTINATION "${datadir}/applications" TYPE FILE FILES "${staged}")
