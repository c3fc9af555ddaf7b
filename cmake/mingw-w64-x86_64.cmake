# Cross build for Windows (x86_64) with Debian's mingw-w64 compilers (the
# posix thread model, which gives std::thread and std::mutex). Select it with
#   cmake -S . -B build-win64 --toolchain cmake/mingw-w64-x86_64.cmake
# The deliverables are then SvdWeb.dll, SvdCGI.exe and svdstation.exe.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(SVD_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${SVD_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SVD_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${SVD_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${SVD_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
