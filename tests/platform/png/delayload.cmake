# libpng loaded at the first PNG write: the test program links PngUnit the
# way SvdWeb does (--as-needed, so no dependency on libpng is recorded) and
# loads SvdWeb.so itself. POSIX-only, as the delayed loading is: the Windows
# build links libpng into SvdWeb.dll.
if(NOT WIN32)
  svd_test(png_delayload_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/PngDelayLoadTest.cpp LIBS svd_png svd_vcl ${CMAKE_DL_LIBS}
    DEPENDS SvdWeb)
  target_link_options(png_delayload_test PRIVATE -Wl,--as-needed)
endif()
