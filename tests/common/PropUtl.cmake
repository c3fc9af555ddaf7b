# Settings in INI files (PropUtl): the gateway's typed values and the
# library's published-property settings, with a helper process that runs the
# settings under another locale.
svd_test(proputl_typed_values_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PropUtlTypedValuesTest.cpp
  LIBS svd_common svd_vcl svd_win32)

add_executable(PropUtlLocaleProbe ${CMAKE_CURRENT_LIST_DIR}/PropUtlLocaleProbe.cpp)
target_link_libraries(PropUtlLocaleProbe PRIVATE svd_common svd_vcl svd_win32)

svd_test(proputl_settings_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PropUtlSettingsTest.cpp
  LIBS svd_common svd_vcl svd_win32
  DEPENDS PropUtlLocaleProbe)
target_compile_definitions(proputl_settings_test PRIVATE
  PROPUTL_LOCALE_PROBE="$<TARGET_FILE:PropUtlLocaleProbe>")
