# The exchange units (Pipes, SharedMem, SvdSharedMemu) against real second
# processes: station_helper (library side) and ipc_helper (pipe server,
# plain mapping holder).
add_executable(station_helper ${CMAKE_CURRENT_LIST_DIR}/StationHelper.cpp)
target_link_libraries(station_helper PRIVATE svd_station svd_common svd_vcl svd_win32)

svd_test(webcontrol_station_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PipesTest.cpp ${CMAKE_CURRENT_LIST_DIR}/SharedMemTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SvdSharedMemuTest.cpp
  LIBS svd_station svd_common svd_vcl svd_win32
  DEPENDS station_helper ipc_helper)
target_compile_definitions(webcontrol_station_test PRIVATE
  IPC_HELPER="$<TARGET_FILE:ipc_helper>" STATION_HELPER="$<TARGET_FILE:station_helper>")
