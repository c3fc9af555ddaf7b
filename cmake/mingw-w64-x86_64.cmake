# Cross build for Windows (x86_64) with Debian's mingw-w64 compilers (the
# posix thread model, which gives std::thread and std::mutex). Select it with
#   cmake -S . -B build-win64 --toolchain cmake/mingw-w64-x86_64.cmake
# The deliverables are then SvdWeb.dll, SvdCGI.exe and svdstation.exe.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(SVD_MINGW_TRIPLE x86_64-w64-mingw32)

include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
