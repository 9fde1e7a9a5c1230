# Cross-compiles for 32-bit Windows with Debian's mingw-w64 i686 toolchain
# (g++-mingw-w64-i686, binutils-mingw-w64-i686) and runs the results under
# Wine (wine, wine32:i386).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(KAVREL_MINGW_TRIPLET i686-w64-mingw32)

# The posix threading variant: GoogleTest needs std::mutex, which the win32
# variant of g++ 12 lacks. Its winpthread runtime is linked in statically.
find_program(CMAKE_C_COMPILER NAMES ${KAVREL_MINGW_TRIPLET}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${KAVREL_MINGW_TRIPLET}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${KAVREL_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KAVREL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs carry the C and C++ runtimes inside them, so Wine needs no DLLs
# from the cross toolchain.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under Wine in a throwaway prefix inside the build tree.
find_program(KAVREL_WINE NAMES wine)
if(KAVREL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${CMAKE_CURRENT_LIST_DIR}/wine-run ${CMAKE_BINARY_DIR}/wineprefix ${KAVREL_WINE})
endif()
