# Sanitizer and fuzzing builds (clang), both off by default.
#
#   MORVINK_SANITIZE=ON  every target is built and linked with
#                        AddressSanitizer and UndefinedBehaviorSanitizer;
#                        undefined behaviour stops the program.
#   MORVINK_FUZZ=ON      also instruments every target for libFuzzer and adds
#                        the fuzz targets of fuzz/ (implies MORVINK_SANITIZE).
# scripts/test-hardening configures one such build in build-asan/.
option(MORVINK_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(MORVINK_FUZZ "Build the libFuzzer targets of fuzz/ (clang)" OFF)

if(MORVINK_FUZZ)
  set(MORVINK_SANITIZE ON)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "MORVINK_FUZZ needs clang (CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(MORVINK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
