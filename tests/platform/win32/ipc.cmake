# The IPC stand-ins (pipes, mappings, semaphores, window messages) against
# real second processes: ipc_helper, run as this test's user or, through
# setpriv, as a second local user (nobody), which must be able to run it.
add_executable(ipc_helper ${CMAKE_CURRENT_LIST_DIR}/IpcHelper.cpp)
target_link_libraries(ipc_helper PRIVATE svd_win32)

# Helpers held at one point of their namespace work by the IpcStopShim
# preload, built without the sanitizers (it is loaded before their runtime).
add_library(svd_ipc_stop_shim MODULE ${CMAKE_CURRENT_LIST_DIR}/IpcStopShim.c)
set_target_properties(svd_ipc_stop_shim PROPERTIES PREFIX "" OUTPUT_NAME IpcStopShim SUFFIX ".so"
  COMPILE_OPTIONS "-Wall;-Wextra" LINK_OPTIONS ""
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/shim)
target_link_libraries(svd_ipc_stop_shim PRIVATE ${CMAKE_DL_LIBS})

svd_test(win32_ipc_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ipcPipeTest.cpp ${CMAKE_CURRENT_LIST_DIR}/ipcObjectsTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ipcWindowTest.cpp ${CMAKE_CURRENT_LIST_DIR}/ipcAccessTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ipcSweepTest.cpp
  LIBS svd_win32
  DEPENDS ipc_helper svd_ipc_stop_shim)
target_compile_definitions(win32_ipc_test PRIVATE IPC_HELPER="$<TARGET_FILE:ipc_helper>"
  IPC_STOP_SHIM="$<TARGET_FILE:svd_ipc_stop_shim>")
