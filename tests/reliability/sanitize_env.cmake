# Included by tests/CMakeLists.txt in the sanitizer build, before any test
# is defined, so that every test process runs under the sanitizers: the
# test programs are instrumented themselves; tclsh is not, so the runtime
# is preloaded into it and the instrumented packages it loads report
# through it. The allocation shim lets the sanitizer see Tcl's own blocks
# (see tcl_alloc_shim.c).
execute_process(
  COMMAND ${CMAKE_C_COMPILER} -print-file-name=libasan.so
  OUTPUT_VARIABLE DREMLIN_ASAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT EXISTS "${DREMLIN_ASAN_RUNTIME}")
  message(FATAL_ERROR "the sanitizer build needs libasan.so, not found by ${CMAKE_C_COMPILER}")
endif()

set(DREMLIN_SANITIZE_DIR ${CMAKE_BINARY_DIR}/sanitize)
add_library(tcl_alloc_shim SHARED ${CMAKE_CURRENT_LIST_DIR}/tcl_alloc_shim.c)
# Its functions must be exported to replace Tcl's: the project's default of
# hidden symbols would leave the shim loaded and doing nothing.
set_target_properties(tcl_alloc_shim PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${DREMLIN_SANITIZE_DIR} OUTPUT_NAME tclallocshim
  C_VISIBILITY_PRESET default)

list(APPEND DREMLIN_TEST_ENV
  "LD_PRELOAD=${DREMLIN_ASAN_RUNTIME}:${DREMLIN_SANITIZE_DIR}/libtclallocshim.so"
  "ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=0:strict_string_checks=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp:print_suppressions=0"
  "DREMLIN_SANITIZED=1")
