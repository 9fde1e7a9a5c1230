cmake_minimum_required(VERSION 3.25)
# Every include of a library folder names a folder at its own level or below:
#   core < frame < protocols < exports, decode < tool
# (exports and decode stand side by side: neither includes the other).
#   cmake -DSRC=<source dir>/src -P layers.cmake
set(allowed_core core)
set(allowed_frame core frame)
set(allowed_protocols core frame protocols)
set(allowed_exports core frame protocols exports)
set(allowed_decode core frame protocols decode)
set(allowed_tool core frame protocols decode tool)

set(bad "")
foreach(layer core frame protocols exports decode tool)
  file(GLOB_RECURSE sources "${SRC}/${layer}/*.hpp" "${SRC}/${layer}/*.cpp" "${SRC}/${layer}/*.h"
       "${SRC}/${layer}/*.c")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" includes REGEX "^#include \"")
    foreach(line IN LISTS includes)
      string(REGEX MATCH "^#include \"([^\"/]+)/" found "${line}")
      if(NOT found)
        # Only the public headers and test helpers may be named bare.
        if(NOT line MATCHES "\"kavrel[a-z_]*\\.h\"" AND NOT source MATCHES "/tests/")
          list(APPEND bad "${source}: ${line} (spell it from src/)")
        endif()
        continue()
      endif()
      set(target "${CMAKE_MATCH_1}")
      if(NOT target IN_LIST allowed_${layer})
        list(APPEND bad "${source}: ${line} (${layer}/ may not include ${target}/)")
      endif()
    endforeach()
  endforeach()
endforeach()

if(bad)
  list(JOIN bad "\n" text)
  message(FATAL_ERROR "includes against the layers:\n${text}")
endif()
message(STATUS "layers: every include points downwards")
