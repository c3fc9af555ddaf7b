# The chromatogram's way from BMP bytes to a PNG file: decoding with TBitmap,
# and SaveBitmapAsPng against libpng's default settings and a few others.
if(benchmark_FOUND)
  add_executable(png_bench ${CMAKE_CURRENT_LIST_DIR}/PngBench.cpp)
  target_link_libraries(png_bench PRIVATE svd_png svd_vcl benchmark::benchmark)
endif()
