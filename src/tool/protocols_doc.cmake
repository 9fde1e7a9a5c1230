# Writes (MODE=write) or checks (MODE=check) docs/protocols.md against the
# tool's table of every protocol.
execute_process(COMMAND ${TOOL} table --all --markdown --address 0 --param 1
                OUTPUT_VARIABLE generated RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TOOL} table --all --markdown failed (${status})")
endif()
if(MODE STREQUAL "write")
  file(WRITE ${DOC} "${generated}")
  message(STATUS "wrote ${DOC}")
  return()
endif()
if(NOT EXISTS ${DOC})
  message(FATAL_ERROR "${DOC} is missing; generate it with: "
                      "cmake --build --preset release --target protocols-doc")
endif()
file(READ ${DOC} current)
if(NOT current STREQUAL generated)
  message(FATAL_ERROR "${DOC} differs from the encoders' frames; regenerate it with: "
                      "cmake --build --preset release --target protocols-doc")
endif()
message(STATUS "${DOC} matches the encoders")
