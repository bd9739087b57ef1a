# Shared dependency targets and helpers for Morvink's modules.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
# Every target compiles with -pthread, which GTK's, WebKit's and JACK's
# compile flags carry: it defines _REENTRANT, and a header precompiled
# without it (the tests', below) is refused by every target that links one
# of them.
add_compile_options(-pthread)

macro(morvink_pkg target)
  if(NOT TARGET PkgConfig::${target})
    pkg_check_modules(${target} REQUIRED IMPORTED_TARGET ${ARGN})
  endif()
endmacro()

# Imported targets, each PkgConfig::<name>.
morvink_pkg(GTK gtk+-3.0)
morvink_pkg(WEBKIT webkit2gtk-4.1)
morvink_pkg(NOTIFY libnotify)
morvink_pkg(BROTLI libbrotlidec libbrotlienc)
morvink_pkg(SQLITE sqlite3)
morvink_pkg(SODIUM libsodium)
morvink_pkg(CURL libcurl)
morvink_pkg(FFMPEG libavformat libavcodec libswresample libavutil)
morvink_pkg(TAGLIB taglib)
morvink_pkg(RUBBERBAND rubberband)
morvink_pkg(SOXR soxr)
morvink_pkg(FFTW fftw3f fftw3)
morvink_pkg(EBUR128 libebur128)
morvink_pkg(PORTAUDIO portaudio-2.0)
morvink_pkg(RTMIDI rtmidi)

if(MORVINK_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  # GoogleTest, GoogleMock and the standard headers the tests use take most
  # of a test file's compile time; they are parsed once, into a precompiled
  # header every test binary reuses (the flags and definitions below must
  # stay those of morvink_tests, or GCC ignores the header and parses them
  # again).
  add_executable(morvink_test_pch EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/pch/test_pch_main.cpp)
  target_link_libraries(morvink_test_pch PRIVATE GTest::gtest GTest::gmock Threads::Threads)
  target_compile_definitions(morvink_test_pch PRIVATE
    MORVINK_SOURCE_DIR="${PROJECT_SOURCE_DIR}" MORVINK_BINARY_DIR="${PROJECT_BINARY_DIR}")
  target_precompile_headers(morvink_test_pch PRIVATE
    <gtest/gtest.h> <gmock/gmock.h>
    <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstdint> <cstring> <filesystem>
    <fstream> <functional> <future> <map> <memory> <mutex> <optional> <set> <span> <string>
    <string_view> <thread> <utility> <vector>)
endif()
if(MORVINK_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# The standard headers the product's sources use, parsed once into a
# precompiled header that every library and program of the product reuses
# (morvink_use_product_pch, called once all folders are added): parsing
# them took about a fifth of a product file's compile time. One header for
# the libraries (position-independent code) and one for the programs. It
# holds only standard headers, so it lets no target see another module's.
# (The list is cmake/pch/product_pch.hpp.)
add_library(morvink_pch STATIC ${PROJECT_SOURCE_DIR}/cmake/pch/product_pch.cpp)
target_precompile_headers(morvink_pch PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/product_pch.hpp)
add_executable(morvink_program_pch EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/pch/product_pch_main.cpp)
target_precompile_headers(morvink_program_pch PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/product_pch.hpp)

# GCC 12 loses the system-header mark of what it reads from a precompiled
# header, and then reports its false array-bounds warnings from inside
# std::string's inlined code; these files, where it does so, are compiled
# without the header.
set(MORVINK_PCH_SKIP
  platform/audio/testing/sound_servers.cpp library/tracks.cpp app/run.cpp)

# morvink_use_product_pch(DIR ...): every C++ library and program defined
# in DIR and its subfolders that has no precompiled header of its own (the
# tests have theirs) reuses the product's.
function(morvink_use_product_pch)
  foreach(dir IN LISTS ARGN)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t IN LISTS targets)
      if(t STREQUAL "morvink_pch" OR t STREQUAL "morvink_program_pch")
        continue()
      endif()
      get_target_property(type ${t} TYPE)
      get_target_property(own ${t} PRECOMPILE_HEADERS)
      get_target_property(reused ${t} PRECOMPILE_HEADERS_REUSE_FROM)
      get_target_property(sources ${t} SOURCES)
      if(own OR reused OR NOT sources)
        continue()
      endif()
      list(FILTER sources INCLUDE REGEX "\\.cpp$")
      if(NOT sources)
        continue()
      endif()
      if(type STREQUAL "STATIC_LIBRARY")
        target_precompile_headers(${t} REUSE_FROM morvink_pch)
      elseif(type STREQUAL "EXECUTABLE")
        target_precompile_headers(${t} REUSE_FROM morvink_program_pch)
      else()
        continue()
      endif()
      get_target_property(source_dir ${t} SOURCE_DIR)
      foreach(src IN LISTS sources)
        get_filename_component(src_path ${src} ABSOLUTE BASE_DIR ${source_dir})
        file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src_path})
        if(rel IN_LIST MORVINK_PCH_SKIP)
          set_source_files_properties(${src_path} TARGET_DIRECTORY ${t} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
        endif()
      endforeach()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    if(subdirs)
      morvink_use_product_pch(${subdirs})
    endif()
  endforeach()
endfunction()

# Module boundaries. Every include names its header from the source root
# ("audio/engine.hpp", "platform/core/json.hpp"), but no target sees the
# source root itself: each target gets a folder of its own in the build tree
# holding links to just its headers, and sees another module's headers only
# by linking that module. An include that runs against the arrows
# (platform -> audio -> control/library/models/... -> app) therefore fails to
# compile. See docs/architecture.md.

# morvink_headers(TARGET SCOPE DIR [HEADERS h ...]): links the headers of DIR
# (all *.hpp and *.h in it, or just HEADERS) into TARGET's include folder and
# puts that folder on TARGET's include path with SCOPE (PUBLIC, PRIVATE or
# INTERFACE).
function(morvink_headers target scope dir)
  cmake_parse_arguments(H "" "" "HEADERS" ${ARGN})
  if(H_HEADERS)
    list(TRANSFORM H_HEADERS PREPEND ${dir}/ OUTPUT_VARIABLE headers)
  else()
    file(GLOB headers CONFIGURE_DEPENDS ${dir}/*.hpp ${dir}/*.h)
  endif()
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  file(MAKE_DIRECTORY ${root}/${rel})
  foreach(h IN LISTS headers)
    get_filename_component(name ${h} NAME)
    file(CREATE_LINK ${h} ${root}/${rel}/${name} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${root})
endfunction()

# morvink_module(NAME SOURCES ... [DIR dir] [HEADERS h ...] DEPS ...): a static
# library morvink_NAME whose public headers are those of DIR (the current
# source folder unless given), included as "<path from the root>/x.hpp".
# DEPS are linked publicly: their headers are part of this module's view.
function(morvink_module name)
  cmake_parse_arguments(M "" "DIR" "SOURCES;DEPS;HEADERS" ${ARGN})
  if(NOT M_DIR)
    set(M_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  add_library(morvink_${name} STATIC ${M_SOURCES})
  if(M_HEADERS)
    morvink_headers(morvink_${name} PUBLIC ${M_DIR} HEADERS ${M_HEADERS})
  else()
    morvink_headers(morvink_${name} PUBLIC ${M_DIR})
  endif()
  target_link_libraries(morvink_${name} PUBLIC ${M_DEPS})
endfunction()

# morvink_test_support(NAME DIR DEPS ...): headers (and sources, if any) that
# tests of several modules share, as morvink_NAME: a fake, a rig, a server.
# Not defined in a build without the tests.
function(morvink_test_support name dir)
  if(NOT MORVINK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(S "" "" "SOURCES;DEPS" ${ARGN})
  if(S_SOURCES)
    add_library(morvink_${name} STATIC ${S_SOURCES})
    morvink_headers(morvink_${name} PUBLIC ${dir})
    target_link_libraries(morvink_${name} PUBLIC ${S_DEPS})
  else()
    add_library(morvink_${name} INTERFACE)
    morvink_headers(morvink_${name} INTERFACE ${dir})
    target_link_libraries(morvink_${name} INTERFACE ${S_DEPS})
  endif()
endfunction()

# morvink_tests(NAME SOURCES ... [ALONE ...] DEPS ... [LABELS ...]
# [COMPILE_OPTIONS ...] [SERIAL]): a GoogleTest binary morvink_NAME_tests
# registered with CTest; nothing in a build without the tests. SERIAL is for tests that
# start sound servers or follow a device's clock: they run one at a time
# (the resource lock sound_servers) and each takes two of CTest's slots, but
# they run beside the other tests. Running them with nothing else beside it
# (RUN_SERIAL) made CTest drain every slot before each of them, end-to-end
# runs included. Their cost starts them first, before the end-to-end runs
# of the same cost or less: one after the other they take three to four
# minutes, and started after those they were still running when every other
# test had ended.
function(morvink_tests name)
  if(NOT MORVINK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "SERIAL" "TIMEOUT" "SOURCES;DEPS;LABELS;COMPILE_OPTIONS;ALONE" ${ARGN})
  add_executable(morvink_${name}_tests ${T_SOURCES} ${T_ALONE})
  # Test files are compiled eight to a unit: a test binary's files share
  # most of their headers, and compiling them one by one took half of the
  # whole build's processor time. ALONE files define helpers under the same
  # names as another file's and keep a unit of their own.
  set_target_properties(morvink_${name}_tests PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  # (fixtures in an unnamed namespace are fine in a unit of several files:
  # each still has one definition)
  target_compile_options(morvink_${name}_tests PRIVATE -Wno-subobject-linkage)
  if(T_ALONE)
    set_source_files_properties(${T_ALONE} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  # A test sees the headers beside it (tests/) and its module's fakes (testing/).
  foreach(sub tests testing)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${sub})
      morvink_headers(morvink_${name}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${sub})
    endif()
  endforeach()
  target_link_libraries(morvink_${name}_tests PRIVATE ${T_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(morvink_${name}_tests PRIVATE
    MORVINK_SOURCE_DIR="${PROJECT_SOURCE_DIR}" MORVINK_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(T_COMPILE_OPTIONS)
    target_compile_options(morvink_${name}_tests PRIVATE ${T_COMPILE_OPTIONS})
  endif()
  target_precompile_headers(morvink_${name}_tests REUSE_FROM morvink_test_pch)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(extra)
  if(T_SERIAL)
    set(extra RESOURCE_LOCK sound_servers PROCESSORS 2 COST 150)
  endif()
  gtest_discover_tests(morvink_${name}_tests
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${name};${T_LABELS}" ${extra})
endfunction()
