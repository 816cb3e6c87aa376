# Run by `cmake --install`: writes the desktop entry for the prefix of this installation. The entry
# names the program by its full path, so that a menu starts it also when the prefix's bin/ is not on
# PATH.
if(IS_ABSOLUTE "${VARNEX_INSTALL_BINDIR}")
    set(program "${VARNEX_INSTALL_BINDIR}/varnex")
else()
    set(program "${CMAKE_INSTALL_PREFIX}/${VARNEX_INSTALL_BINDIR}/varnex")
endif()
if(program MATCHES "[\r\n\t]")
    message(FATAL_ERROR "a desktop entry cannot name a program path with a line break or tab: ${program}")
endif()

# Exec holds the path as one quoted argument: inside the quotes \ " ` $ take a backslash, a per cent
# sign is doubled (field codes), and then every backslash is doubled once more, as in any string
# value of the entry. TryExec is a plain string value.
set(quoted "${program}")
foreach(c IN ITEMS "\\" "\"" "`" "$")
    string(REPLACE "${c}" "\\${c}" quoted "${quoted}")
endforeach()
string(REPLACE "%" "%%" quoted "${quoted}")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
set(VARNEX_DESKTOP_EXEC "\"${quoted}\"")
string(REPLACE "\\" "\\\\" VARNEX_DESKTOP_TRYEXEC "${program}")
set(VARNEX_WM_CLASS Varnex)
configure_file("${VARNEX_DESKTOP_TEMPLATE}" "${VARNEX_DESKTOP_STAGED}" @ONLY)
