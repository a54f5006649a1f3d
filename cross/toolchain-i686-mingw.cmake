# Debian's mingw-w64 cross compiler for 32-bit Windows (i686). The win32
# thread model variant is chosen where it exists, so that nothing links the
# POSIX thread emulation DLL.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(JEX_MINGW_PREFIX i686-w64-mingw32)

find_program(JEX_MINGW_CXX NAMES ${JEX_MINGW_PREFIX}-g++-win32 ${JEX_MINGW_PREFIX}-g++ REQUIRED)
find_program(JEX_MINGW_CC NAMES ${JEX_MINGW_PREFIX}-gcc-win32 ${JEX_MINGW_PREFIX}-gcc REQUIRED)
set(CMAKE_C_COMPILER ${JEX_MINGW_CC})
set(CMAKE_CXX_COMPILER ${JEX_MINGW_CXX})
set(CMAKE_RC_COMPILER ${JEX_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${JEX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
