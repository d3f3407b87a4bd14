# The loadable module of a package: its core static library linked whole
# into a shared module that tclsh loads, laid out under DIR.
#
# tclsh is a C program: it does not link the C++ runtime. A module that
# needs libstdc++.so makes the dynamic linker find, map and relocate it
# (and libgcc_s and libm) in every process that loads the package, about a
# millisecond, several times what the package's own code costs to load. So
# normal builds link the runtime into the module and keep its symbols, and
# every C++ symbol of the module, private: the dynamic linker then binds
# nothing but the module's calls into libc, and two modules in one process
# (the compiler and the loader) each keep their own copy without meeting.
# Only the C entry points that the sources mark for export stay visible.
#
# The sanitizer build keeps the shared runtime: the sanitizers replace
# operator new and the exception entry points of the shared one, which a
# private copy would go around.
#
# Unused functions are dropped from the module (the core libraries put each
# in its own section), which keeps less code to map.
function(dremlin_package_module target core dir)
  add_library(${target} MODULE ${CMAKE_SOURCE_DIR}/src/common/module.c)
  target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${core}>")
  target_compile_options(${core} PRIVATE -ffunction-sections -fdata-sections)
  set(private_archives libtclstub8.6.a)
  if(NOT DREMLIN_SANITIZE)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    list(APPEND private_archives libstdc++.a libgcc.a libgcc_eh.a)
  endif()
  list(JOIN private_archives : private_archives)
  set(exports ${CMAKE_SOURCE_DIR}/cmake/package_exports.map)
  target_link_options(${target} PRIVATE -Wl,-z,defs -Wl,--gc-sections
    -Wl,--exclude-libs,${private_archives} -Wl,--version-script=${exports})
  set_target_properties(${target} PROPERTIES
    PREFIX "lib" OUTPUT_NAME ${target} LINKER_LANGUAGE CXX
    LIBRARY_OUTPUT_DIRECTORY ${dir} LINK_DEPENDS ${exports})
endfunction()
