# svdstation as a real program, against real second processes: station_probe
# (idle pipe clients, a holder of the block's semaphore), and the gateway
# SvdCGI with the real SvdWeb.so where they are built.
add_executable(station_probe ${CMAKE_CURRENT_LIST_DIR}/StationProbe.cpp)
target_link_libraries(station_probe PRIVATE svd_station svd_common svd_vcl svd_win32)

svd_test(station_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/StationTest.cpp
  LIBS svdstation_units svd_station svd_common svd_vcl svd_win32 DEPENDS svdstation station_probe)
target_compile_definitions(station_test PRIVATE STATION_PROBE="$<TARGET_FILE:station_probe>")
foreach(peer SvdCGI SvdWeb)
  if(TARGET ${peer})
    add_dependencies(station_test ${peer})
  endif()
endforeach()
