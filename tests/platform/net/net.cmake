svd_test(net_ipwatch_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/IdIPWatchTest.cpp LIBS svd_net svd_vcl)
