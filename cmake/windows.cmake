# The Windows build (selected by a mingw-w64 toolchain file, see
# cmake/mingw-w64-*.cmake): the same CMakeLists and sources, with
#  - platform/windows/ first on the include path: its win32/ headers give the
#    system's "win32/..." includes the real <windows.h>, and no stand-in code
#    of platform/win32/ is compiled;
#  - the other stand-ins' Windows implementation files, where a folder has
#    them: platform/windows/<folder>/X.cpp replaces platform/<folder>/X.cpp;
#  - libpng and GoogleTest built once for the target into <build>/deps
#    (scripts/windows-deps.sh), zlib from Debian's libz-mingw-w64-dev;
#  - the C++ run-time, libpng and zlib linked statically, so that SvdWeb.dll,
#    SvdCGI.exe and svdstation.exe need only system DLLs;
#  - the test programs run under Wine (cmake/wine-run.sh) through CTest.
if(NOT SVD_MINGW_TRIPLE)
  message(FATAL_ERROR "The Windows build needs a toolchain file of cmake/ (mingw-w64)")
endif()

set(SVD_WIN_DEPS_DIR ${CMAKE_BINARY_DIR}/deps CACHE PATH "libpng and GoogleTest built for the target")
if(NOT EXISTS ${SVD_WIN_DEPS_DIR}/.built)
  message(STATUS "Building libpng and GoogleTest for ${SVD_MINGW_TRIPLE} into ${SVD_WIN_DEPS_DIR}")
  execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/windows-deps.sh ${SVD_MINGW_TRIPLE} ${SVD_WIN_DEPS_DIR}
    RESULT_VARIABLE deps_result)
  if(NOT deps_result EQUAL 0)
    message(FATAL_ERROR "scripts/windows-deps.sh failed (${deps_result})")
  endif()
endif()
list(PREPEND CMAKE_FIND_ROOT_PATH ${SVD_WIN_DEPS_DIR})
set(ZLIB_LIBRARY /usr/${SVD_MINGW_TRIPLE}/lib/libz.a CACHE FILEPATH "static zlib of libz-mingw-w64-dev")
set(ZLIB_INCLUDE_DIR /usr/${SVD_MINGW_TRIPLE}/include CACHE PATH "")
set(PNG_LIBRARY ${SVD_WIN_DEPS_DIR}/lib/libpng16.a CACHE FILEPATH "static libpng")
set(PNG_PNG_INCLUDE_DIR ${SVD_WIN_DEPS_DIR}/include CACHE PATH "")

include_directories(BEFORE ${CMAKE_SOURCE_DIR}/platform/windows)
# Only what the system calls; no min/max macros to clash with std::min.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX)
add_link_options(-static -static-libgcc -static-libstdc++)

# A folder's library on Windows: platform/win32 is the pass-through
# (platform/windows/win32, and the errno table of platform/win32); elsewhere each file that has a Windows
# implementation of the same name takes it. The POSIX-only libraries (rt,
# the dynamic loader's) are dropped.
function(svd_folder_library name dir)
  set(libs ${ARGN})
  list(REMOVE_ITEM libs rt dl)
  if(dir STREQUAL "platform/net")
    list(APPEND libs ws2_32)
  endif()
  if(dir STREQUAL "platform/win32")
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/windows/win32/*.cpp)
    list(APPEND sources ${CMAKE_SOURCE_DIR}/platform/win32/errnomap.cpp)  # shared with the stand-in
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
    string(REGEX REPLACE "^platform/" "" sub ${dir})
    if(NOT sub STREQUAL dir)
      file(GLOB windows_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/windows/${sub}/*.cpp)
      foreach(w IN LISTS windows_sources)
        get_filename_component(base ${w} NAME)
        list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/${dir}/${base})
        list(APPEND sources ${w})
      endforeach()
    endif()
  endif()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC ${libs})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${libs})
  endif()
endfunction()

# Test programs and probes run under Wine, in a prefix of this build.
configure_file(${CMAKE_SOURCE_DIR}/cmake/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)

# Target settings that only the Windows linker needs, applied once every
# target exists (at the end of the top folder):
#  - a DLL is a run-time file there: it goes where the other platforms put the
#    shared library, and no import library is made (nothing links to it);
#  - SvdWeb.dll exports exactly what its module definition names.
function(svd_windows_targets)
  set(dirs ${CMAKE_SOURCE_DIR})
  set(i 0)
  list(LENGTH dirs n)
  while(i LESS n)
    list(GET dirs ${i} dir)
    get_property(sub DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${sub})
    list(LENGTH dirs n)
    math(EXPR i "${i} + 1")
  endwhile()
  foreach(dir IN LISTS dirs)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
        get_target_property(out ${t} LIBRARY_OUTPUT_DIRECTORY)
        if(out)
          set_target_properties(${t} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${out})
        endif()
        set_target_properties(${t} PROPERTIES ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/implib)
      endif()
    endforeach()
  endforeach()
  if(TARGET SvdWeb)
    target_sources(SvdWeb PRIVATE ${CMAKE_SOURCE_DIR}/webcontrol/SvdWeb.def)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL svd_windows_targets)
