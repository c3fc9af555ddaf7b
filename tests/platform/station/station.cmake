svd_test(station_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/StationTest.cpp
  LIBS svd_station svd_common svd_vcl svd_win32 DEPENDS svdstation)
