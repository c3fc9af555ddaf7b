# The programs that the benchmark scripts run (see README.md's Benchmarks):
# svd_convert_bench for png.sh (BmpFileToPngFile against ImageMagick and raw
# zlib), svd_http_loop for growth.sh (requests in a row on the loopback).
add_executable(svd_convert_bench ${CMAKE_CURRENT_LIST_DIR}/ConvertBench.cpp)
target_link_libraries(svd_convert_bench PRIVATE svd_webcontrol)
add_executable(svd_http_loop ${CMAKE_CURRENT_LIST_DIR}/HttpLoop.cpp)
set_target_properties(svd_convert_bench svd_http_loop PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
# The conversion's own process is set against ImageMagick's: linked as the
# deliverables are.
if(SVD_STATIC_RUNTIME)
  target_link_options(svd_convert_bench PRIVATE -static-libstdc++ -Wl,--as-needed)
endif()
