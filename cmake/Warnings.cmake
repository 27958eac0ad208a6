# SPDX-License-Identifier: GPL-3.0-or-later
# The compiler warnings of this project's own code, set on each of its targets
# by ulvex_warnings(TARGET...) rather than for the whole folder, so that they
# reach nothing else the build may compile.
#
# The warnings are errors when ULVEX_WERROR is on, and in CI: when the
# environment of the configure run has CI=true, as CI's runners set it for
# .ci/run. The environment is read at every configure, so a build folder made
# by hand stays without -Werror however often it is configured again.
option(ULVEX_WERROR "Treat the compiler's warnings as errors (on by itself when CI=true)" OFF)

set(ULVEX_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wmissing-declarations)
# GCC 12 warns of an overlapping copy inside std::string whenever text is
# added in front of a temporary string in an optimised build ("a" + s), a
# false alarm of that compiler's that later ones no longer give.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND ULVEX_WARNINGS -Wno-restrict)
endif()
if(ULVEX_WERROR OR "$ENV{CI}" STREQUAL "true")
  list(APPEND ULVEX_WARNINGS -Werror)
  message(STATUS "Compiler warnings are errors (-Werror)")
endif()

function(ulvex_warnings)
  foreach(target ${ARGN})
    target_compile_options(${target} PRIVATE ${ULVEX_WARNINGS})
  endforeach()
endfunction()
