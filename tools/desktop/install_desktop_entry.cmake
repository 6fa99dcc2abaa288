# Writes the desktop entry for the prefix of this install step, which may differ from the one
# configured (cmake --install --prefix), and installs it. Expects PX_DESKTOP_TEMPLATE,
# PX_DESKTOP_OUT and PX_DESKTOP_DEST.
#
# Exec holds the executable's path in double quotes, so that any character in the prefix is
# taken literally: within the quotes ", `, $ and \ take a backslash; the value's own escaping
# then doubles every backslash, and % is written %%.
set(exec "${CMAKE_INSTALL_PREFIX}/bin/pxdavurezida")
string(REPLACE "\\" "\\\\" exec "${exec}")
string(REPLACE "\"" "\\\"" exec "${exec}")
string(REPLACE "`" "\\`" exec "${exec}")
string(REPLACE "$" "\\$" exec "${exec}")
set(exec "\"${exec}\"")
string(REPLACE "\\" "\\\\" exec "${exec}")
string(REPLACE "%" "%%" PX_DESKTOP_EXEC "${exec}")

file(READ "${PX_DESKTOP_TEMPLATE}" template)
string(CONFIGURE "${template}" entry @ONLY)
file(WRITE "${PX_DESKTOP_OUT}" "${entry}")
file(INSTALL "${PX_DESKTOP_OUT}" DESTINATION "${CMAKE_INSTALL_PREFIX}/${PX_DESKTOP_DEST}")
