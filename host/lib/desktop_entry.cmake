# Writes the desktop entry when installing (included by the install script):
# Exec names the installed program by its full path under the prefix of this
# installation. Expects vesk_bindir (CMAKE_INSTALL_BINDIR, relative or
# absolute), vesk_entry_template and vesk_entry_staged.
if(IS_ABSOLUTE "${vesk_bindir}")
    set(program "${vesk_bindir}/vesk-messenger")
else()
    set(program "${CMAKE_INSTALL_PREFIX}/${vesk_bindir}/vesk-messenger")
endif()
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
configure_file("${vesk_entry_template}" "${vesk_entry_staged}" @ONLY)
