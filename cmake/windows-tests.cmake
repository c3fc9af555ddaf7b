# The tests of the Windows build, run under Wine through CTest (the
# emulator is cmake/wine-run.sh, set in cmake/windows.cmake).
#
# The test programs that do not test the POSIX stand-ins' internals build
# here, svdstation's among them (against the system's pipe, mapping and
# window message): the stand-ins' own tests (tests/platform/win32, the
# exchange's pipe and mapping units against the stand-in's helpers) and
# those that reach into the POSIX loader or host name are left out. Test
# support has a Windows implementation of what starts and ends a child
# (tests/support/windows) beside the part both builds share (tests/support).
# On Windows the named objects are the system's:
# the test programs that meet the pipe, the shared block or the window
# message share one CTest resource lock, so they never meet each other.
set_property(TARGET svd_test_support PROPERTY SOURCES
  ${CMAKE_SOURCE_DIR}/tests/support/windows/TestMain.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/TestSupport.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/windows/TestSupport.cpp)

target_compile_options(svd_test_support PUBLIC
  "SHELL:-include ${CMAKE_SOURCE_DIR}/tests/support/windows/PosixEnv.h")

list(FILTER test_cmakes EXCLUDE REGEX "/tests/platform/(win32|net)/")
list(FILTER test_cmakes EXCLUDE REGEX "/tests/webcontrol/station/")

set(svd_windows_skipped_tests
  webcontrol_export_test    # the POSIX loader (dlopen) and its leak check
)
# Cases of a built program that do not run here, by program, with why.
# A page path past MAX_PATH (260) cannot be made with the ANSI file calls.
set(svd_windows_excluded_cases_cgigate_gateway_test GatewayTest.OverLongPagePathNamesNoFile)

set(svd_windows_locked_tests
  webcontrol_query_test webcontrol_clients_test webcontrol_page_test webcontrol_exchange_test
  cgigate_gateway_test cgigate_unit_test cgigate_dllutl_test station_test
  webcontrol_gateway_requests_test)

function(svd_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;DEPENDS" ${ARGN})
  if(name IN_LIST svd_windows_skipped_tests)
    # Kept as a target (its test file may set its properties), never built.
    add_executable(${name} EXCLUDE_FROM_ALL ${T_SOURCES})
    return()
  endif()
  # A test unit's Windows side, where it has one: windows/<same name>.
  foreach(src IN LISTS T_SOURCES)
    get_filename_component(dir ${src} DIRECTORY)
    get_filename_component(file ${src} NAME)
    if(EXISTS ${dir}/windows/${file})
      list(APPEND T_SOURCES ${dir}/windows/${file})
    endif()
  endforeach()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE svd_test_support ${T_LIBS})
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  set(props TIMEOUT 300)
  if(name IN_LIST svd_windows_locked_tests)
    list(APPEND props RESOURCE_LOCK svd_named_objects)
  endif()
  set(filter)
  if(svd_windows_excluded_cases_${name})
    list(JOIN svd_windows_excluded_cases_${name} ":" excluded)
    set(filter TEST_FILTER "-${excluded}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE POST_BUILD DISCOVERY_TIMEOUT 120 ${filter}
    PROPERTIES ${props})
endfunction()
