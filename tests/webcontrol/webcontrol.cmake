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
