# Cross-compiles the 64-bit Windows Kestrava.dll and kestrava.exe with
# Debian's MinGW-w64 toolchain (g++-mingw-w64-x86-64):
#   cmake -S . -B build-win64 -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake \
#         -DKESTRAVA_TINYXML_SOURCE_DIR=<unpacked tinyxml source package>
# windows/build-x64.sh does all of it, TinyXML included.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KESTRAVA_MINGW_PREFIX x86_64-w64-mingw32)
# The posix-threads variant: the tool's worker threads use std::thread, which
# GCC 12's win32-threads variant does not provide.  Its thread library
# (winpthread) is linked in statically below, like the GCC runtimes.
find_program(CMAKE_C_COMPILER NAMES ${KESTRAVA_MINGW_PREFIX}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${KESTRAVA_MINGW_PREFIX}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${KESTRAVA_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KESTRAVA_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Neither binary may need a MinGW runtime DLL on the user's machine: -static
# links libgcc, libstdc++ and winpthread in, so only system DLLs remain in
# the import tables (checked by windows/check-x64.sh).  -s: shipped without
# the symbol table, which only a debugger would read.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -s")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -s")
