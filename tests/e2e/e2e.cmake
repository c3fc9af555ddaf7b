# Helper program of the end-to-end tests (tests/e2e/run-e2e.sh runs them;
# they are not CTest tests: they need root, port 80 and the web servers,
# and run on Debian only).
if(NOT WIN32)
  find_package(PNG REQUIRED)
  add_executable(e2e_pngcheck ${CMAKE_CURRENT_LIST_DIR}/PngCheck.cpp)
  target_link_libraries(e2e_pngcheck PRIVATE PNG::PNG)
  set_target_properties(e2e_pngcheck PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/e2e)
endif()
