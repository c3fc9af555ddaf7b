# Images alone, compiled into its test with the platform units it calls.
svd_test(webcontrol_images_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ImagesTest.cpp ${CMAKE_SOURCE_DIR}/webcontrol/Images.cpp
  LIBS svd_png svd_vcl svd_win32)
