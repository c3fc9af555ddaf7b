# Fuzzing of the two parsers of untrusted input: the BMP reader (files the
# data station writes) and the query tokeniser (text from the browser).
#
# Always: fuzz_regressions_test runs every kept regression input
# (regressions/bmp, regressions/query) through the fuzz targets' own checks
# as a plain test. With SVD_FUZZ (clang only): the libFuzzer targets
# BmpFuzz and QueryFuzz, and fuzz_smoke, which runs each for a fixed number
# of inputs from its seed corpus; a finding fails it and is left in
# <build>/fuzz-artifacts/ (add it to regressions/ once fixed).
set(svd_fuzz_dir ${CMAKE_CURRENT_LIST_DIR})
set(svd_attrutl ${CMAKE_SOURCE_DIR}/webcontrol/AttrUtl.cpp)

if(EXISTS ${svd_attrutl})
  svd_test(fuzz_regressions_test
    SOURCES ${svd_fuzz_dir}/FuzzRegressionsTest.cpp ${svd_fuzz_dir}/BmpFuzz.cpp
            ${svd_fuzz_dir}/QueryFuzz.cpp ${svd_attrutl}
    LIBS svd_common svd_vcl)
  target_compile_definitions(fuzz_regressions_test PRIVATE SVD_FUZZ_QUERY=1)
else()
  svd_test(fuzz_regressions_test
    SOURCES ${svd_fuzz_dir}/FuzzRegressionsTest.cpp ${svd_fuzz_dir}/BmpFuzz.cpp
    LIBS svd_vcl)
endif()

if(SVD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "SVD_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang")
  endif()
  set(svd_fuzz_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  # The code under test gets coverage instrumentation and the sanitizers.
  foreach(lib svd_vcl svd_win32 svd_common)
    if(TARGET ${lib})
      target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link ${svd_fuzz_sanitizers})
    endif()
  endforeach()

  function(svd_fuzzer name)
    add_executable(${name} ${ARGN})
    target_compile_definitions(${name} PRIVATE SVD_LIBFUZZER=1)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer ${svd_fuzz_sanitizers})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer ${svd_fuzz_sanitizers})
  endfunction()

  svd_fuzzer(BmpFuzz ${svd_fuzz_dir}/BmpFuzz.cpp)
  target_link_libraries(BmpFuzz PRIVATE svd_vcl)
  set(svd_fuzz_targets BmpFuzz)
  if(EXISTS ${svd_attrutl})
    svd_fuzzer(QueryFuzz ${svd_fuzz_dir}/QueryFuzz.cpp ${svd_attrutl})
    target_link_libraries(QueryFuzz PRIVATE svd_common svd_vcl)
    list(APPEND svd_fuzz_targets QueryFuzz)
  else()
    message(WARNING "webcontrol/AttrUtl.cpp is missing: QueryFuzz is not built")
  endif()

  # Each run starts from a fresh, empty working corpus (new inputs go there,
  # never into the checkout); the seeds and regressions are read only.
  set(svd_fuzz_runs 100000 CACHE STRING "Inputs each fuzz_smoke target tries")
  set(work ${CMAKE_BINARY_DIR}/fuzz-corpus)
  set(artifacts ${CMAKE_BINARY_DIR}/fuzz-artifacts/)
  set(bmpsuite ${CMAKE_SOURCE_DIR}/tests/testdata/bmpsuite)
  set(common_args -runs=${svd_fuzz_runs} -seed=1 -timeout=10 -rss_limit_mb=2048
      -print_final_stats=1 -artifact_prefix=${artifacts})
  set(smoke_commands
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${work}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${work}/bmp ${work}/query ${artifacts}
    # BMP: the suite's largest file is 65 KB; mutations may grow a little.
    COMMAND $<TARGET_FILE:BmpFuzz> ${common_args} -max_len=70000 ${work}/bmp
            ${bmpsuite}/g ${bmpsuite}/q ${bmpsuite}/b ${svd_fuzz_dir}/regressions/bmp)
  if(TARGET QueryFuzz)
    # A query reaches the library cut to 255 characters.
    list(APPEND smoke_commands
      COMMAND $<TARGET_FILE:QueryFuzz> ${common_args} -max_len=512 ${work}/query
              ${svd_fuzz_dir}/seeds/query ${svd_fuzz_dir}/regressions/query)
  endif()
  add_custom_target(fuzz_smoke ${smoke_commands} DEPENDS ${svd_fuzz_targets} VERBATIM)
endif()
