# Fuzzing of every reader of outside input: one target per reader, declared
# with svd_fuzz_target below. Target <Name>Fuzz has its entry <Name>FuzzOne
# in <Name>Fuzz.cpp (and its own checks there), a few hand-made seeds in
# seeds/<kind>/ and every input it ever failed on in regressions/<kind>/.
#
# Always: fuzz_<kind>_test runs the seeds (FuzzSeeds.<Name>) and the
# regressions (FuzzRegressions.<Name>) through the target's checks as plain
# tests. With SVD_FUZZ (clang only): the libFuzzer executables in
# <build>/fuzz/, and fuzz_smoke, which runs each target for a fixed number of
# inputs from its seeds and regressions (in parallel under make -j); a
# finding fails it and is left in <build>/fuzz-artifacts/<Name>Fuzz/ (fix it,
# then add it to regressions/<kind>/). New inputs go to a fresh working
# corpus under <build>/fuzz-corpus/, never into the checkout.
# scripts/fuzz-long.sh runs the targets for as long as asked; it finds them
# in <build>/fuzz/targets.txt (one line per target: name, max_len, corpus
# folders).
set(svd_fuzz_dir ${CMAKE_CURRENT_LIST_DIR})
set(svd_fuzz_bin ${CMAKE_BINARY_DIR}/fuzz)
set(svd_fuzz_work ${CMAKE_BINARY_DIR}/fuzz-corpus)
set(svd_fuzz_artifacts ${CMAKE_BINARY_DIR}/fuzz-artifacts)
set(svd_fuzz_targets_file ${svd_fuzz_bin}/targets.txt)
file(MAKE_DIRECTORY ${svd_fuzz_bin})
file(WRITE ${svd_fuzz_targets_file} "")

if(SVD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "SVD_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang")
  endif()
  set(svd_fuzz_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
endif()

# The targets' shared helpers: the working folder, the checks, the input's
# fields (support), and the data station's side of the exchange (station).
# They are POSIX code (working folders, the process's open files, the
# stand-in's pipe server), so on Windows only the targets without them build:
# the BMP reader's and the query tokeniser's kept inputs.
set(svd_fuzz_instrumented svd_vcl svd_win32 svd_common)
if(NOT WIN32)
  add_library(svd_fuzz_support STATIC ${svd_fuzz_dir}/FuzzSupport.cpp)
  target_link_libraries(svd_fuzz_support PUBLIC svd_common svd_vcl svd_win32)
  list(APPEND svd_fuzz_instrumented svd_fuzz_support)
endif()
if(TARGET svd_webcontrol AND TARGET svd_fuzz_support)
  add_library(svd_fuzz_station STATIC ${svd_fuzz_dir}/FuzzStation.cpp)
  target_link_libraries(svd_fuzz_station PUBLIC svd_fuzz_support svd_webcontrol)
  list(APPEND svd_fuzz_instrumented svd_fuzz_station svd_webcontrol svd_station svd_net svd_png)
endif()
if(TARGET svd_cgi)
  list(APPEND svd_fuzz_instrumented svd_cgi)
endif()
if(TARGET svdstation_units)
  list(APPEND svd_fuzz_instrumented svdstation_units)
endif()
if(SVD_FUZZ)
  # The code under test gets coverage instrumentation and the sanitizers.
  foreach(lib ${svd_fuzz_instrumented})
    target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link ${svd_fuzz_sanitizers})
  endforeach()
  add_custom_target(fuzz_smoke)
endif()

# svd_fuzz_target(<Name> KIND <kind> SOURCES <files> [LIBS <libs>]
#                 [DEFINES <defs>] [DEPENDS <targets>] [REQUIRES <targets>]
#                 [SEEDS <folders>] MAX_LEN <bytes> RUNS <inputs>)
# SEEDS defaults to seeds/<kind>; RUNS is the number of inputs fuzz_smoke
# tries. A target whose REQUIRES are not built is skipped.
function(svd_fuzz_target name)
  cmake_parse_arguments(F "" "KIND;MAX_LEN;RUNS" "SOURCES;LIBS;DEFINES;DEPENDS;REQUIRES;SEEDS" ${ARGN})
  foreach(req ${F_REQUIRES})
    if(NOT TARGET ${req})
      message(STATUS "fuzz target ${name}Fuzz skipped: ${req} is not built")
      return()
    endif()
  endforeach()
  if(NOT F_SEEDS)
    set(F_SEEDS ${svd_fuzz_dir}/seeds/${F_KIND})
  endif()
  set(regressions ${svd_fuzz_dir}/regressions/${F_KIND})
  set(corpus ${F_SEEDS})
  list(JOIN F_SEEDS "|" seed_text)

  # The plain tests of the kept inputs.
  set(test fuzz_${F_KIND}_test)
  svd_test(${test} SOURCES ${svd_fuzz_dir}/FuzzRegressionsTest.cpp ${F_SOURCES} LIBS ${F_LIBS} DEPENDS ${F_DEPENDS})
  target_compile_definitions(${test} PRIVATE ${F_DEFINES} SVD_FUZZ_ONE=${name}FuzzOne SVD_FUZZ_NAME=${name}
    SVD_FUZZ_SEEDS="${seed_text}")
  if(EXISTS ${regressions})
    target_compile_definitions(${test} PRIVATE SVD_FUZZ_REGRESSIONS="${regressions}")
    list(APPEND corpus ${regressions})
  endif()

  if(NOT SVD_FUZZ)
    return()
  endif()
  set(fuzzer ${name}Fuzz)
  add_executable(${fuzzer} ${F_SOURCES})
  target_link_libraries(${fuzzer} PRIVATE ${F_LIBS})
  target_compile_definitions(${fuzzer} PRIVATE ${F_DEFINES} SVD_LIBFUZZER=1)
  target_compile_options(${fuzzer} PRIVATE -fsanitize=fuzzer ${svd_fuzz_sanitizers})
  target_link_options(${fuzzer} PRIVATE -fsanitize=fuzzer ${svd_fuzz_sanitizers})
  set_target_properties(${fuzzer} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${svd_fuzz_bin})
  if(F_DEPENDS)
    add_dependencies(${fuzzer} ${F_DEPENDS})
  endif()
  list(JOIN corpus " " corpus_text)
  file(APPEND ${svd_fuzz_targets_file} "${fuzzer} ${F_MAX_LEN} ${corpus_text}\n")

  # Each smoke run starts from a fresh, empty working corpus; the seeds and
  # regressions are only read. Its own temporary folders go under the build.
  set(work ${svd_fuzz_work}/smoke-${F_KIND})
  set(artifacts ${svd_fuzz_artifacts}/${fuzzer}/)
  add_custom_target(fuzz_smoke_${F_KIND}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${work} ${work}-tmp
    COMMAND ${CMAKE_COMMAND} -E make_directory ${work} ${work}-tmp ${artifacts}
    COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${work}-tmp
            $<TARGET_FILE:${fuzzer}> -runs=${F_RUNS} -seed=1 -timeout=10 -rss_limit_mb=2048
            -max_len=${F_MAX_LEN} -print_final_stats=1 -artifact_prefix=${artifacts} ${work} ${corpus}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${work}-tmp
    DEPENDS ${fuzzer} VERBATIM)
  add_dependencies(fuzz_smoke fuzz_smoke_${F_KIND})
endfunction()

set(bmpsuite ${CMAKE_SOURCE_DIR}/tests/testdata/bmpsuite)

# Files the data station writes: the chromatogram BMP (the suite's largest
# file is 65 KB; mutations may grow a little).
svd_fuzz_target(Bmp KIND bmp SOURCES ${svd_fuzz_dir}/BmpFuzz.cpp LIBS svd_vcl
  SEEDS ${bmpsuite}/g ${bmpsuite}/q ${bmpsuite}/b MAX_LEN 70000 RUNS 100000)

# Text from the browser: the query tokeniser (a query reaches the library
# cut to 255 characters), and the whole road of a query to its page with the
# station's reply and channel list.
svd_fuzz_target(Query KIND query SOURCES ${svd_fuzz_dir}/QueryFuzz.cpp ${CMAKE_SOURCE_DIR}/webcontrol/AttrUtl.cpp
  LIBS svd_common svd_vcl MAX_LEN 512 RUNS 100000)
svd_fuzz_target(Page KIND page SOURCES ${svd_fuzz_dir}/PageFuzz.cpp LIBS svd_fuzz_station
  REQUIRES svd_fuzz_station MAX_LEN 2048 RUNS 3000)

# What the data station leaves for the library: the replies on the pipe and
# the shared block's contents.
svd_fuzz_target(Reply KIND reply SOURCES ${svd_fuzz_dir}/ReplyFuzz.cpp LIBS svd_fuzz_station
  REQUIRES svd_fuzz_station MAX_LEN 1024 RUNS 60000)
svd_fuzz_target(Block KIND block SOURCES ${svd_fuzz_dir}/BlockFuzz.cpp LIBS svd_fuzz_station
  REQUIRES svd_fuzz_station MAX_LEN 5645 RUNS 3000)

# What the data station reads from the library: its pipe requests and the
# message slots' queries, and the reply it forms.
svd_fuzz_target(Station KIND station SOURCES ${svd_fuzz_dir}/StationFuzz.cpp ${CMAKE_SOURCE_DIR}/webcontrol/AttrUtl.cpp
  LIBS svd_fuzz_support svdstation_units REQUIRES svd_fuzz_support svdstation_units MAX_LEN 1026 RUNS 100000)

# Settings files and their values: profile text, typed values, published
# properties; the hexadecimal text of the `h` values.
svd_fuzz_target(Ini KIND ini SOURCES ${svd_fuzz_dir}/IniFuzz.cpp LIBS svd_fuzz_station
  REQUIRES svd_fuzz_station MAX_LEN 4096 RUNS 1500)
svd_fuzz_target(Hex KIND hex SOURCES ${svd_fuzz_dir}/HexFuzz.cpp LIBS svd_fuzz_support
  REQUIRES svd_fuzz_support MAX_LEN 512 RUNS 300000)

# The gateway's request: CGI environment, body, test-mode command line, one
# whole gateway run per input against a stand-in SvdWeb.
if(TARGET svd_cgi AND TARGET svd_fuzz_support AND EXISTS ${CMAKE_SOURCE_DIR}/cgigate/SvdCGIu.cpp)
  set(svd_fuzz_svdweb_dir ${CMAKE_BINARY_DIR}/tests/fuzz-svdweb)
  add_library(fuzz_svdweb SHARED ${svd_fuzz_dir}/FuzzSvdWeb.cpp)
  set_target_properties(fuzz_svdweb PROPERTIES PREFIX "" OUTPUT_NAME SvdWeb
    LIBRARY_OUTPUT_DIRECTORY ${svd_fuzz_svdweb_dir})
  svd_fuzz_target(Cgi KIND cgi SOURCES ${svd_fuzz_dir}/CgiFuzz.cpp ${CMAKE_SOURCE_DIR}/cgigate/SvdCGIu.cpp
    LIBS svd_fuzz_support svd_cgi svd_common svd_vcl svd_win32 DEPENDS fuzz_svdweb
    DEFINES SVD_FUZZ_SVDWEB_DIR="${svd_fuzz_svdweb_dir}" MAX_LEN 2048 RUNS 12000)
endif()
