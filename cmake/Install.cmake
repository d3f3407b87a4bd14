# Installation: both packages where a tclsh 8.6 finds them, and the
# command line program in bin.
#
# A tclsh looks for packages in the folders one level below each directory
# of its auto_path. Debian's tclsh 8.6 has <prefix>/lib/tcltk on it for the
# prefixes /usr and /usr/local, so that is the default; with another prefix,
# put <prefix>/lib/tcltk on TCLLIBPATH.
set(DREMLIN_TCL_PACKAGE_DIR "lib/tcltk" CACHE STRING
  "Directory below the install prefix that holds the Tcl packages")

install(TARGETS dremlin
  LIBRARY DESTINATION ${DREMLIN_TCL_PACKAGE_DIR}/dremlin1.4)
install(FILES ${DREMLIN_PKG_DIR}/pkgIndex.tcl
  DESTINATION ${DREMLIN_TCL_PACKAGE_DIR}/dremlin1.4)
install(TARGETS mervane
  LIBRARY DESTINATION ${DREMLIN_TCL_PACKAGE_DIR}/mervane1.4)
install(FILES ${MERVANE_PKG_DIR}/pkgIndex.tcl
  DESTINATION ${DREMLIN_TCL_PACKAGE_DIR}/mervane1.4)
if(TARGET dremlin_tool)
  install(TARGETS dremlin_tool RUNTIME DESTINATION bin)
  # Written by tools/CMakeLists.txt from dremlin --help.
  install(FILES ${CMAKE_BINARY_DIR}/man/dremlin.1 DESTINATION share/man/man1)
  # dremlin --with-loader ships the loader installed beside it.
  target_compile_definitions(dremlin_tool PRIVATE
    DREMLIN_INSTALLED_PACKAGE_DIR="${DREMLIN_TCL_PACKAGE_DIR}")
endif()
