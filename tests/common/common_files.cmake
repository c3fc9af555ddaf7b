# Tests of the file helpers (Fileu, WinUtl) and the text helpers (TextToInt,
# BinHex, tokenisers, environment).
svd_test(common_text_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/TextHelpersTest.cpp LIBS svd_common)

add_executable(UniqueNameProbe ${CMAKE_CURRENT_LIST_DIR}/UniqueNameProbe.cpp)
target_link_libraries(UniqueNameProbe PRIVATE svd_common)

# Linked like SvdWeb.so: its own copy of the platform layer, bound to itself.
add_library(IniProbe MODULE ${CMAKE_CURRENT_LIST_DIR}/IniProbe.cpp)
set_target_properties(IniProbe PROPERTIES PREFIX "" SUFFIX ".so")
target_link_libraries(IniProbe PRIVATE svd_common)
target_link_options(IniProbe PRIVATE -Wl,--exclude-libs,ALL -Wl,-Bsymbolic)

svd_test(common_files_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/FilesTest.cpp LIBS svd_common
  DEPENDS UniqueNameProbe IniProbe)
target_compile_definitions(common_files_test PRIVATE
  UNIQUE_NAME_PROBE="$<TARGET_FILE:UniqueNameProbe>" INI_PROBE="$<TARGET_FILE:IniProbe>")
target_link_libraries(common_files_test PRIVATE ${CMAKE_DL_LIBS})
