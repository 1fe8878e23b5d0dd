# Configures the throw-away tree with CASE planted: EXPECTED empty, the step
# must pass; else it must fail and its message hold EXPECTED (CMake wraps
# long messages, so white space is compared loosely).
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${TREE} -B ${WORK} -DCASE=${CASE} -DLAYERS=${LAYERS}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(EXPECTED STREQUAL "")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "The tree without a planted include failed its layer check:\n${out}")
  endif()
  return()
endif()
if(rc EQUAL 0)
  message(FATAL_ERROR "The layer check let the planted ${CASE} pass:\n${out}")
endif()
string(REGEX REPLACE "[ \t\r\n]+" " " flat "${out}")
string(REGEX REPLACE "[ \t\r\n]+" " " expected "${EXPECTED}")
string(FIND "${flat}" "${expected}" at)
if(at LESS 0)
  message(FATAL_ERROR "The layer check failed on ${CASE} without naming \"${EXPECTED}\":\n${out}")
endif()
