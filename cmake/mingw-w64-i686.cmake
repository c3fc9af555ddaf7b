# Cross build for Windows (i686) with Debian's mingw-w64 compilers (the
# posix thread model, which gives std::thread and std::mutex). Select it with
#   cmake -S . -B build-win32 --toolchain cmake/mingw-w64-i686.cmake
# The deliverables are then SvdWeb.dll, SvdCGI.exe and svdstation.exe.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(SVD_MINGW_TRIPLE i686-w64-mingw32)

include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
