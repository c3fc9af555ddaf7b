# Tests of the Windows-shaped file, path, module, environment and profile
# functions, and of TIniFile over them.
add_executable(ProfileProbe ${CMAKE_CURRENT_LIST_DIR}/ProfileProbe.cpp)
target_link_libraries(ProfileProbe PRIVATE svd_win32)

svd_test(win32_profile_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProfileTest.cpp LIBS svd_vcl svd_win32
  DEPENDS ProfileProbe)
target_compile_definitions(win32_profile_test PRIVATE PROFILE_PROBE="$<TARGET_FILE:ProfileProbe>")

svd_test(win32_files_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/WinFilesTest.cpp LIBS svd_win32)
