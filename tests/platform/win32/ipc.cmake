# The IPC stand-ins (pipes, mappings, semaphores, window messages) against
# real second processes: ipc_helper, run as this test's user or, through
# setpriv, as a second local user (nobody), which must be able to run it.
add_executable(ipc_helper ${CMAKE_CURRENT_LIST_DIR}/IpcHelper.cpp)
target_link_libraries(ipc_helper PRIVATE svd_win32)

svd_test(win32_ipc_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ipcPipeTest.cpp ${CMAKE_CURRENT_LIST_DIR}/ipcObjectsTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ipcWindowTest.cpp ${CMAKE_CURRENT_LIST_DIR}/ipcAccessTest.cpp
  LIBS svd_win32
  DEPENDS ipc_helper)
target_compile_definitions(win32_ipc_test PRIVATE IPC_HELPER="$<TARGET_FILE:ipc_helper>")
