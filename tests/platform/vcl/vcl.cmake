svd_test(vcl_classes_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ClassesTest.cpp LIBS svd_vcl)
