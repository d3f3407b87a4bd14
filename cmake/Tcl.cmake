# Tcl 8.6: public and internal headers, the stubs library for the loadable
# packages, and the shared library for programs that create interpreters.
find_path(TCL_INCLUDE_DIR tcl.h PATHS /usr/include/tcl8.6 REQUIRED)
find_path(TCL_PRIVATE_GENERIC tclInt.h
  PATHS ${TCL_INCLUDE_DIR}/tcl-private/generic REQUIRED NO_DEFAULT_PATH)
find_path(TCL_PRIVATE_UNIX tclUnixPort.h
  PATHS ${TCL_INCLUDE_DIR}/tcl-private/unix REQUIRED NO_DEFAULT_PATH)
find_library(TCL_STUB_LIBRARY NAMES tclstub8.6 REQUIRED)
find_library(TCL_LIBRARY NAMES tcl8.6 REQUIRED)
find_program(TCLSH NAMES tclsh8.6 tclsh REQUIRED)

# Code of the packages: reaches Tcl through the stubs tables only.
add_library(tcl_stubs INTERFACE)
target_include_directories(tcl_stubs SYSTEM INTERFACE
  ${TCL_INCLUDE_DIR} ${TCL_PRIVATE_GENERIC} ${TCL_PRIVATE_UNIX})
target_compile_definitions(tcl_stubs INTERFACE USE_TCL_STUBS=1 HAVE_UNISTD_H=1)
target_link_libraries(tcl_stubs INTERFACE ${TCL_STUB_LIBRARY})

# Programs that create their own interpreter (tests, the command line tool).
add_library(tcl_embed INTERFACE)
target_include_directories(tcl_embed SYSTEM INTERFACE
  ${TCL_INCLUDE_DIR} ${TCL_PRIVATE_GENERIC} ${TCL_PRIVATE_UNIX})
target_compile_definitions(tcl_embed INTERFACE HAVE_UNISTD_H=1)
target_link_libraries(tcl_embed INTERFACE ${TCL_LIBRARY} ${TCL_STUB_LIBRARY} pthread dl m z)
