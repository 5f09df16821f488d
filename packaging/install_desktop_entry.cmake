# Run at install time (`cmake --install`, cpack): writes the desktop entry with
# the installed program's absolute path. A desktop passes over an entry whose
# program it cannot find on its PATH, and a user's ~/.local/bin is often not on
# it until the next login: an absolute path makes the orrimba: handler work as
# soon as it is installed.
#
# Set by the caller: ORRIMBA_DESKTOP_TEMPLATE (the entry with @...@ fields),
# ORRIMBA_STAGING_DIR (a folder of the build tree), ORRIMBA_BINDIR and
# ORRIMBA_APPLICATIONS_DIR (relative to the prefix, or absolute).

# The string escapes of a desktop entry value.
function(orrimba_desktop_string out value)
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\n" "\\n" value "${value}")
    string(REPLACE "\t" "\\t" value "${value}")
    string(REPLACE "\r" "\\r" value "${value}")
    set(${out} "${value}" PARENT_SCOPE)
endfunction()

# One argument of an Exec key: in double quotes when it holds a reserved
# character, with ", `, $ and \ escaped inside them; % doubled everywhere (it
# starts a field code). The string escapes come on top of that.
function(orrimba_desktop_exec_argument out value)
    if(value MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`]")
        string(REPLACE "\\" "\\\\" value "${value}")
        string(REPLACE "\"" "\\\"" value "${value}")
        string(REPLACE "`" "\\`" value "${value}")
        string(REPLACE "$" "\\$" value "${value}")
        set(value "\"${value}\"")
    endif()
    string(REPLACE "%" "%%" value "${value}")
    orrimba_desktop_string(value "${value}")
    set(${out} "${value}" PARENT_SCOPE)
endfunction()

# A relative prefix is taken from the folder `cmake --install` runs in, as the
# files themselves are.
cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_PREFIX NORMALIZE OUTPUT_VARIABLE orrimba_prefix)
cmake_path(ABSOLUTE_PATH ORRIMBA_BINDIR BASE_DIRECTORY "${orrimba_prefix}" NORMALIZE
           OUTPUT_VARIABLE orrimba_bindir)
cmake_path(APPEND orrimba_bindir orrimba OUTPUT_VARIABLE orrimba_program)
cmake_path(ABSOLUTE_PATH ORRIMBA_APPLICATIONS_DIR BASE_DIRECTORY "${orrimba_prefix}" NORMALIZE
           OUTPUT_VARIABLE orrimba_applications)

orrimba_desktop_exec_argument(ORRIMBA_DESKTOP_EXEC "${orrimba_program}")
orrimba_desktop_string(ORRIMBA_DESKTOP_TRYEXEC "${orrimba_program}")

# One staging folder per destination, so installs to different places never
# share a file.
string(SHA256 orrimba_key "$ENV{DESTDIR}\n${orrimba_program}")
string(SUBSTRING "${orrimba_key}" 0 16 orrimba_key)
set(orrimba_staged "${ORRIMBA_STAGING_DIR}/${orrimba_key}/com.orrimba.launcher.desktop")
configure_file("${ORRIMBA_DESKTOP_TEMPLATE}" "${orrimba_staged}" @ONLY)
# file(INSTALL) adds DESTDIR and records the file in the install manifest.
file(INSTALL DESTINATION "${orrimba_applications}" TYPE FILE FILES "${orrimba_staged}")
