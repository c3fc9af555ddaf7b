# The web control library: query parsing, web clients and settings, the
# exchange with the data station, the control page, and the loaded library
# SvdWeb.so with its export and its unload.
set(_web ${CMAKE_CURRENT_LIST_DIR})
svd_test(webcontrol_query_test SOURCES ${_web}/QueryTest.cpp ${_web}/PipePeer.cpp LIBS svd_webcontrol)
svd_test(webcontrol_clients_test SOURCES ${_web}/ClientsTest.cpp ${_web}/PipePeer.cpp LIBS svd_webcontrol)
svd_test(webcontrol_exchange_test SOURCES ${_web}/ExchangeTest.cpp ${_web}/PipePeer.cpp LIBS svd_webcontrol
  DEPENDS svdstation)
svd_test(webcontrol_page_test SOURCES ${_web}/PageTest.cpp ${_web}/PipePeer.cpp LIBS svd_webcontrol
  DEPENDS svdstation)
svd_test(webcontrol_export_test SOURCES ${_web}/ExportTest.cpp ${_web}/PipePeer.cpp LIBS svd_station svd_common svd_net svd_win32
  DEPENDS SvdWeb svdstation)

# Real gateways (SvdCGI with SvdWeb.so and svdstation), some held or killed
# at one point of their request by the StopShim preload. The preload is built
# without the sanitizers (it is loaded before their runtime). It is a POSIX
# shared object that stops its process with SIGSTOP: Windows has neither,
# and only the cases without it run there.
if(NOT WIN32)
  add_library(svd_stop_shim MODULE ${_web}/StopShim.c)
  set_target_properties(svd_stop_shim PROPERTIES PREFIX "" OUTPUT_NAME StopShim SUFFIX ".so"
    COMPILE_OPTIONS "-Wall;-Wextra" LINK_OPTIONS ""
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/shim)
  target_link_libraries(svd_stop_shim PRIVATE ${CMAKE_DL_LIBS})
endif()
if(TARGET SvdCGI)
  svd_test(webcontrol_gateway_requests_test SOURCES ${_web}/GatewayRequestsTest.cpp
    DEPENDS SvdCGI SvdWeb svdstation)
  if(TARGET svd_stop_shim)
    add_dependencies(webcontrol_gateway_requests_test svd_stop_shim)
    target_compile_definitions(webcontrol_gateway_requests_test PRIVATE STOP_SHIM="$<TARGET_FILE:svd_stop_shim>")
  endif()
endif()
