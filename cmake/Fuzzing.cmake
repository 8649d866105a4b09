# The fuzz build (ZQ_FUZZ): every library of ours is compiled with libFuzzer's
# coverage instrumentation and the address and undefined-behaviour
# sanitizers; the fuzz targets in fuzz/ link libFuzzer's driver on top.
#
# Included before any target is made, so that the flags reach every library
# the fuzz targets link. Only the fuzz targets are meant to be built here
# (the zq_fuzz_all target); the rest of the tree is configured but not needed.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "ZQ_FUZZ needs clang for C and C++ (e.g. CC=clang-14 CXX=clang++-14)")
endif()
if(ZQ_SANITIZE)
  message(FATAL_ERROR "ZQ_FUZZ and ZQ_SANITIZE are separate builds; turn one of them off")
endif()

set(ZQ_FUZZ_SANITIZERS "address,undefined" CACHE STRING "Sanitizers of the fuzz build")

# Any undefined behaviour stops the run like a crash, so that libFuzzer
# reports it with its input instead of a line in a log nobody reads.
add_compile_options(
  -fsanitize=fuzzer-no-link,${ZQ_FUZZ_SANITIZERS}
  -fno-sanitize-recover=all
  -fno-omit-frame-pointer
  -g)
add_link_options(-fsanitize=${ZQ_FUZZ_SANITIZERS})
