# Included into the project (CMAKE_PROJECT_INCLUDE) by the sanitizer build of scripts/sanitize:
# every target of that build folder, the launcher, its libraries and its tests, is built with
# AddressSanitizer and UndefinedBehaviorSanitizer, and any finding ends the program with an error.
# With VELLORA_FUZZ the code is also instrumented for libFuzzer's coverage, and the fuzz targets
# of fuzz/ are built beside the tests from the same objects.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "the sanitizer build needs clang (CXX=clang++-16)")
endif()
# The vptr check is left out: it makes every object that uses a polymorphic type need that type's
# type information at link time, which tests that link single sources of a module do not have.
set(_vl_san -fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_compile_options(${_vl_san})
add_link_options(-fsanitize=address,undefined)
if(VELLORA_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
