# What both MinGW-w64 toolchains share, for the triple in P2P_MINGW_TRIPLE.
# The posix thread model: std::mutex, which the table of slabs takes, needs it; -static links
# its library into the program.
set(CMAKE_CXX_COMPILER ${P2P_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${P2P_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${P2P_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
