# The shared library must export exactly the names of the module definition
# (COUNT of them, 45 unless told), and need nothing but the C library.
if(NOT DEFINED COUNT)
  set(COUNT 45)
endif()
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[ \t][A-Za-z] ([A-Za-z_][A-Za-z0-9_]*)" lines "${symbols}")
set(exported)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[ \t][A-Za-z] " "" name "${line}")
  list(APPEND exported ${name})
endforeach()
# Version nodes and linker-defined markers are not exports.
list(FILTER exported EXCLUDE REGEX "^(_init|_fini|_edata|_end|__bss_start)$")
list(SORT exported)

include(${CMAKE_CURRENT_LIST_DIR}/read_def.cmake)
kavrel_read_def(expected ${DEF_FILE})
list(TRANSFORM expected REPLACE "@[0-9]+$" "")
list(SORT expected)

list(LENGTH expected count)
if(NOT exported STREQUAL expected OR NOT count EQUAL COUNT)
  message(FATAL_ERROR "exports differ from the module definition:\n got: ${exported}\n want: ${expected}")
endif()

# Shared libraries it needs: the C library and the dynamic loader only (so the
# two modules, libkavrel.so and libkavrel-decode.so, never need each other).
execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "NEEDED[ \t]+[^\n]+" needed "${dump}")
list(TRANSFORM needed REPLACE "NEEDED[ \t]+" "")
set(foreign ${needed})
if(needed MATCHES "lib(a|ub|t|l)san\\.so")
  # A sanitizer build links the sanitizers' runtimes (and the C++ runtime
  # they use); it still needs neither Kavrel module.
  list(FILTER foreign INCLUDE REGEX "^libkavrel")
endif()
list(FILTER foreign EXCLUDE REGEX "^(libc\\.so\\.6|libm\\.so\\.6|ld-linux[-a-z0-9_.]*\\.so\\.[0-9]+)$")
if(foreign)
  message(FATAL_ERROR "${LIBRARY} needs more than the C library: ${foreign}")
endif()
message(STATUS "${LIBRARY} exports exactly the ${count} names; needs ${needed}")
