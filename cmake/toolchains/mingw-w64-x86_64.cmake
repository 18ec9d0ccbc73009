# Cross build for 64-bit Windows with MinGW-w64 (Debian's g++-mingw-w64-x86-64). Tests run the
# executable under Wine when it is installed (Debian's wine64).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(P2P_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

# Debian keeps the wine64 loader in Wine's library folder, not on PATH.
find_program(P2P_WINE64 NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine NO_CACHE)
if(P2P_WINE64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${P2P_WINE64})
endif()
