# A module (Kavrel.dll unless MODULE says otherwise) must be a PE32 i386 DLL
# that exports exactly the COUNT names (45 unless told) of the module
# definition under its ordinals, and imports only from the system: KERNEL32
# and the C runtime (so neither of the two modules imports the other).
if(NOT DEFINED MODULE)
  set(MODULE Kavrel.dll)
endif()
if(NOT DEFINED COUNT)
  set(COUNT 45)
endif()
string(REPLACE "." "\\." module_pattern "${MODULE}")
execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${LIBRARY}")
endif()
if(NOT dump MATCHES "file format pei-i386" OR NOT dump MATCHES "Magic[ \t]+010b[ \t]+\\(PE32\\)"
   OR NOT dump MATCHES "\n[ \t]+DLL\n")
  message(FATAL_ERROR "${LIBRARY} is not a 32-bit i386 DLL")
endif()

# The export directory: module name, ordinal base, then "[index] name" rows
# after the name table heading (ordinal = base + index).
if(NOT dump MATCHES "\nName[ \t]+[0-9a-f]+ ${module_pattern}\n")
  message(FATAL_ERROR "the export directory does not name ${MODULE}")
endif()
if(NOT dump MATCHES "\nOrdinal Base[ \t]+([0-9]+)\n")
  message(FATAL_ERROR "no export table in ${LIBRARY}")
endif()
set(base ${CMAKE_MATCH_1})
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" at)
string(SUBSTRING "${dump}" ${at} -1 names_part)
string(REGEX REPLACE "\n\n.*" "" names_part "${names_part}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [A-Za-z_][A-Za-z0-9_]*" rows "${names_part}")
set(exported)
foreach(row IN LISTS rows)
  string(REGEX MATCH "\\[ *([0-9]+)\\] (.*)" _ "${row}")
  math(EXPR ordinal "${base} + ${CMAKE_MATCH_1}")
  list(APPEND exported "${CMAKE_MATCH_2}@${ordinal}")
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/read_def.cmake)
kavrel_read_def(expected ${DEF_FILE})

list(LENGTH exported count)
if(NOT exported STREQUAL expected OR NOT count EQUAL COUNT)
  message(FATAL_ERROR
    "exports differ from the module definition:\n got: ${exported}\n want: ${expected}")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
set(foreign)
foreach(import IN LISTS imports)
  string(REPLACE "DLL Name: " "" dll "${import}")
  string(TOLOWER "${dll}" dll_lower)
  if(NOT dll_lower MATCHES "^(kernel32|msvcrt|ucrtbase|api-ms-win-crt-[a-z0-9-]+)\\.dll$")
    list(APPEND foreign ${dll})
  endif()
endforeach()
if(foreign)
  message(FATAL_ERROR "${LIBRARY} imports from non-system DLLs: ${foreign}")
endif()
string(REPLACE "DLL Name: " "" imports "${imports}")
message(STATUS "${LIBRARY} exports the ${count} names at their ordinals; imports ${imports}")
