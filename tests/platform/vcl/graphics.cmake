svd_test(vcl_graphics_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/GraphicsTest.cpp LIBS svd_vcl)
