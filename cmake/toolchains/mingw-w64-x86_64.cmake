# Cross build for 64-bit Windows with MinGW-w64 (Debian's g++-mingw-w64-x86-64). Which Wine runs
# the tests is chosen in tests/e2e/CMakeLists.txt.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(P2P_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

