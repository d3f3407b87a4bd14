# What both libFuzzer projects (fuzz/loader, fuzz/compiler) set up before
# their targets: clang, C++17, the project root and Tcl, and the
# sanitizers that every object and link of theirs takes.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "${PROJECT_NAME} needs clang (libFuzzer)")
endif()
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()

get_filename_component(DREMLIN_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
include(${DREMLIN_ROOT}/cmake/Tcl.cmake)

set(sanitizers -fsanitize=address,undefined -fno-sanitize-recover=undefined
  -fno-omit-frame-pointer)
add_compile_options(-Wall -Wextra ${sanitizers})
add_link_options(${sanitizers})
