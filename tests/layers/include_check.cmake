# SPDX-License-Identifier: GPL-3.0-or-later
# Compiles one line that includes HEADER with the include folders INCLUDES of
# a layer's library (a list separated by "|"), and fails unless the outcome is
# EXPECT: "visible" (it compiles) or "hidden" (the header is not found).
#
#   cmake -DCOMPILER=... -DINCLUDES=a|b -DHEADER=console/screen.hpp -DEXPECT=hidden -P include_check.cmake
string(REPLACE "|" ";" dirs "${INCLUDES}")
set(args -std=c++20 -fsyntax-only -x c++)
foreach(d ${dirs})
  list(APPEND args -I${d})
endforeach()
file(WRITE ${WORK}/include_check.cpp "#include \"${HEADER}\"\n")
execute_process(COMMAND ${COMPILER} ${args} ${WORK}/include_check.cpp
  RESULT_VARIABLE result ERROR_VARIABLE errors OUTPUT_QUIET)
if(EXPECT STREQUAL "visible" AND NOT result EQUAL 0)
  message(FATAL_ERROR "${HEADER} should compile here:\n${errors}")
elseif(EXPECT STREQUAL "hidden")
  if(result EQUAL 0)
    message(FATAL_ERROR "${HEADER} is visible to a layer below it")
  elseif(NOT errors MATCHES "No such file|file not found")
    message(FATAL_ERROR "${HEADER} failed for another reason than not being found:\n${errors}")
  endif()
endif()
