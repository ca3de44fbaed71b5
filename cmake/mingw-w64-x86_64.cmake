# Cross-compiling lexswap.exe for 64-bit Windows on Debian, with the MinGW-w64
# compiler of the package g++-mingw-w64-x86-64-posix:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# Everything is linked statically, so the exe runs alone. Where Wine is
# installed, the tests run under it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LEXSWAP_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LEXSWAP_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LEXSWAP_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${LEXSWAP_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${LEXSWAP_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(LEXSWAP_WINE NAMES wine wine64)
if(LEXSWAP_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LEXSWAP_WINE})
endif()
