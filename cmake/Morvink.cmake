# Shared dependency targets and helpers for Morvink's modules.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)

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
endif()
if(MORVINK_BUILD_BENCH)
  find_package(benchmark QUIET)
endif()

# morvink_module(NAME SOURCES ... DEPS ...): a static library morvink_NAME
# whose headers are included as "NAME/..." from the source root.
function(morvink_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  add_library(morvink_${name} STATIC ${M_SOURCES})
  target_include_directories(morvink_${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/platform)
  target_link_libraries(morvink_${name} PUBLIC ${M_DEPS})
endfunction()

# morvink_tests(NAME SOURCES ... DEPS ... [LABELS ...] [SERIAL]): a GoogleTest
# binary morvink_NAME_tests registered with CTest. SERIAL runs each of its
# tests with nothing else beside it: for tests that start sound servers or
# measure timing, which other load would disturb.
function(morvink_tests name)
  if(NOT MORVINK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "SERIAL" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(morvink_${name}_tests ${T_SOURCES})
  target_include_directories(morvink_${name}_tests PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/platform)
  target_link_libraries(morvink_${name}_tests PRIVATE ${T_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(morvink_${name}_tests PRIVATE
    MORVINK_SOURCE_DIR="${PROJECT_SOURCE_DIR}" MORVINK_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(serial FALSE)
  if(T_SERIAL)
    set(serial TRUE)
  endif()
  gtest_discover_tests(morvink_${name}_tests
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${name};${T_LABELS}" RUN_SERIAL ${serial})
endfunction()
