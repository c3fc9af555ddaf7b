# The gateway's tests: stand-in libraries named SvdWeb.so (one folder per
# behaviour), a small program for the process-ending paths of DLLUtl, unit
# tests of DLLUtl and of the gateway's unit, and tests that run SvdCGI.
set(cgigate_testlib_dir ${CMAKE_BINARY_DIR}/tests/cgigate-libs)
set(cgigate_testlibs)
foreach(kind PAGE NOEXPORT NOFILE THROW THROWSTD LONGPATH)
  string(TOLOWER ${kind} lower)
  set(target cgigate_testlib_${lower})
  add_library(${target} SHARED ${CMAKE_CURRENT_LIST_DIR}/TestLib.cpp)
  target_compile_definitions(${target} PRIVATE SVD_TESTLIB_${kind})
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME SvdWeb
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${cgigate_testlib_dir}/${lower})
  target_link_libraries(${target} PRIVATE svd_vcl svd_win32)
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL -Wl,-Bsymbolic -Wl,--no-undefined)
  list(APPEND cgigate_testlibs ${target})
endforeach()

add_executable(cgigate_dllhaltprog ${CMAKE_CURRENT_LIST_DIR}/DLLHaltProg.cpp)
target_link_libraries(cgigate_dllhaltprog PRIVATE svd_common svd_vcl svd_win32)
set_target_properties(cgigate_dllhaltprog PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/cgigate-bin)

set(cgigate_defs CGIGATE_TESTLIB_DIR="${cgigate_testlib_dir}"
  CGIGATE_HALTPROG="${CMAKE_BINARY_DIR}/tests/cgigate-bin/cgigate_dllhaltprog")

svd_test(cgigate_dllutl_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/DLLUtlTest.cpp
  LIBS svd_common svd_vcl svd_win32 ${CMAKE_DL_LIBS}
  DEPENDS ${cgigate_testlibs} cgigate_dllhaltprog)
target_compile_definitions(cgigate_dllutl_test PRIVATE ${cgigate_defs})

svd_test(cgigate_unit_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/SvdCGIuTest.cpp
  ${CMAKE_SOURCE_DIR}/cgigate/SvdCGIu.cpp
  LIBS svd_cgi svd_common svd_vcl svd_win32)

if(TARGET SvdCGI)
  svd_test(cgigate_gateway_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/GatewayTest.cpp
    DEPENDS SvdCGI ${cgigate_testlibs})
  target_compile_definitions(cgigate_gateway_test PRIVATE ${cgigate_defs})
  # The tests against the real library and the data station stand-in skip
  # themselves while those are not built.
  foreach(peer SvdWeb svdstation)
    if(TARGET ${peer})
      add_dependencies(cgigate_gateway_test ${peer})
    endif()
  endforeach()
endif()
