# What the mingw-w64 toolchain files (mingw-w64-<processor>.cmake) share:
# the compilers of SVD_MINGW_TRIPLE, which each of them sets first, and the
# search of its libraries and headers in that target's own tree only.
set(CMAKE_C_COMPILER ${SVD_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SVD_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${SVD_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${SVD_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
