svd_test(png_unit_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/PngUnitTest.cpp LIBS svd_png svd_vcl)
