# What `cmake --install` puts under the prefix, and the release archives
# `cpack` makes of it.
#
#   include/kavrel.h                      the C interface
#   lib/libkavrel.so.1.0.0 (+ .so.1, .so) the shared library, SONAME libkavrel.so.1
#   bin/Kavrel.dll, lib/Kavrel.dll.a      the same on Windows, with lib/kavrel.def
#   include/kavrel_decode.h               the decoder module's C interface
#   lib/libkavrel-decode.so.1.0.0 (+ ...) the decoder module, SONAME libkavrel-decode.so.1
#   bin/KavrelDecode.dll, lib/KavrelDecode.dll.a, lib/kavrel_decode.def  on Windows
#   bin/kavrel, bin/kavrel.exe            the command-line tool, when it is built
#   lib/cmake/Kavrel/                     find_package(Kavrel) -> Kavrel::kavrel, Kavrel::decode
#   lib/pkgconfig/kavrel.pc, kavrel-decode.pc   pkg-config kavrel / kavrel-decode
#   share/doc/kavrel/                     README.md, protocols.md
#
# The static core is not installed: its interface is the C++ headers under
# src/, which are internal and change with the encoders.
# Hosts get the 45 C exports of the shared library, the decoder module's C
# interface, and nothing else.

include(CMakePackageConfigHelpers)

set(KAVREL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Kavrel)
set(KAVREL_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/kavrel)

install(TARGETS kavrel kavrel_decode_module EXPORT KavrelTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/kavrel.h ${PROJECT_SOURCE_DIR}/include/kavrel_decode.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(WIN32)
  # Beside the import libraries, for hosts that make their own (lib /def:kavrel.def).
  install(FILES ${PROJECT_SOURCE_DIR}/src/exports/kavrel.def
    ${PROJECT_SOURCE_DIR}/src/decode/kavrel_decode.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${KAVREL_DOC_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/protocols.md DESTINATION ${KAVREL_DOC_DIR} OPTIONAL)

# CMake package: find_package(Kavrel 1.0 REQUIRED) gives Kavrel::kavrel and
# Kavrel::decode.
install(EXPORT KavrelTargets NAMESPACE Kavrel:: DESTINATION ${KAVREL_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/KavrelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/KavrelConfig.cmake INSTALL_DESTINATION ${KAVREL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KavrelConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KavrelConfig.cmake ${PROJECT_BINARY_DIR}/KavrelConfigVersion.cmake
  DESTINATION ${KAVREL_CMAKE_DIR})

# pkg-config file, relocatable: every path is taken from where the file lies.
set(KAVREL_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
foreach(dir PREFIX LIBDIR INCLUDEDIR)
  if(dir STREQUAL "PREFIX")
    set(full ${CMAKE_INSTALL_PREFIX})
  else()
    set(full ${CMAKE_INSTALL_FULL_${dir}})
  endif()
  file(RELATIVE_PATH rel ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${full})
  string(REGEX REPLACE "/$" "" KAVREL_PC_${dir} "\${pcfiledir}/${rel}")
endforeach()
if(WIN32)
  set(KAVREL_PC_LIBNAME Kavrel)
  set(KAVREL_DECODE_PC_LIBNAME KavrelDecode)
else()
  set(KAVREL_PC_LIBNAME kavrel)
  set(KAVREL_DECODE_PC_LIBNAME kavrel-decode)
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/kavrel.pc.in ${PROJECT_BINARY_DIR}/kavrel.pc @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/kavrel-decode.pc.in ${PROJECT_BINARY_DIR}/kavrel-decode.pc
  @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kavrel.pc ${PROJECT_BINARY_DIR}/kavrel-decode.pc
  DESTINATION ${KAVREL_PC_DIR})

# The tool may be defined anywhere in the tree, before or after this file is
# read, so its rule and the archive settings that depend on it are added once
# the top directory has been processed. The first of these targets that
# exists is the tool.
set(KAVREL_TOOL_TARGETS kavrel_cli kavrel_tool kavrel_cmd)
function(kavrel_install_tool)
  foreach(tool IN LISTS KAVREL_TOOL_TARGETS)
    if(TARGET ${tool})
      get_target_property(type ${tool} TYPE)
      if(type STREQUAL "EXECUTABLE")
        # Finds libkavrel.so.1 in the prefix it was installed to, wherever that is.
        get_target_property(libraries ${tool} LINK_LIBRARIES)
        if(NOT WIN32 AND "kavrel" IN_LIST libraries)
          set_property(TARGET ${tool} PROPERTY INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
        endif()
        install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
        set(KAVREL_TOOL ${tool} PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
endfunction()

# Release archives: `cmake --build --preset release --target package` (or
# `cmake --workflow --preset package`) writes them into the build folder.
macro(kavrel_release_archives)
  set(CPACK_PACKAGE_NAME kavrel)
  set(CPACK_PACKAGE_VENDOR "Kavrel maintainers")
  set(CPACK_PACKAGE_CONTACT "Kavrel maintainers")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "PTZ decoder protocol frames for 30 serial camera protocols")
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME kavrel-${PROJECT_VERSION}-win32)
  else()
    set(CPACK_GENERATOR TGZ DEB)
    set(CPACK_PACKAGE_FILE_NAME kavrel-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_NAME kavrel)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Kavrel maintainers")
    set(CPACK_DEBIAN_PACKAGE_SECTION libs)
    set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "Kavrel turns pan, tilt, zoom, focus, iris, preset and switch requests into\nthe byte frames of 30 serial PTZ decoder protocols, through 45 flat C\nexports. It keeps no state, allocates nothing and does no I/O.\nlibkavrel-decode reads the frames of a line back: streaming decoders and\nprotocol detection behind a C interface of their own.")
    find_program(KAVREL_DPKG_SHLIBDEPS dpkg-shlibdeps)
    mark_as_advanced(KAVREL_DPKG_SHLIBDEPS)
    if(KAVREL_DPKG_SHLIBDEPS)
      set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    else()
      # Without dpkg-shlibdeps: the C library of the build machine, and the
      # C++ runtime too when the tool is in the package (libkavrel.so.1
      # itself needs only the C library). Never too old, if perhaps too new.
      find_program(KAVREL_DPKG_QUERY dpkg-query)
      mark_as_advanced(KAVREL_DPKG_QUERY)
      set(CPACK_DEBIAN_PACKAGE_DEPENDS)
      set(runtimes libc6)
      if(KAVREL_TOOL)
        list(APPEND runtimes libstdc++6)
      endif()
      foreach(runtime IN LISTS runtimes)
        set(installed)
        if(KAVREL_DPKG_QUERY)
          execute_process(COMMAND ${KAVREL_DPKG_QUERY} -W -f=\${Version} ${runtime}
            OUTPUT_VARIABLE installed ERROR_QUIET)
          string(REGEX MATCH "^[0-9]+(\\.[0-9]+)*" installed "${installed}")
        endif()
        if(installed)
          list(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS "${runtime} (>= ${installed})")
        else()
          list(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ${runtime})
        endif()
      endforeach()
      list(JOIN CPACK_DEBIAN_PACKAGE_DEPENDS ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
    endif()
    # Declares libkavrel.so.1 and libkavrel-decode.so.1 to packages built
    # against this one.
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  endif()
  include(CPack)
endmacro()

function(kavrel_finish_packaging)
  kavrel_install_tool()
  kavrel_release_archives()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL kavrel_finish_packaging)
