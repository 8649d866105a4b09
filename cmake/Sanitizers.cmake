# The sanitizer build (-DZQ_SANITIZE=ON): every program and test compiled
# with AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer.
#
# Any finding ends the program with a failing status: UBSan does not recover,
# so undefined behaviour fails a test instead of leaving a line in a log.
# Frame pointers are kept so that reports carry full stacks, cheaply.
#
# The runtime options are compiled into every program (sanitizers/options.cpp)
# rather than left to the environment, because some of our programs are not
# started by us: cupsd clears the environment of the filters and backends it
# runs, and zqsim puts umockdev's preload library in front of LD_PRELOAD for
# its command. Options given in ASAN_OPTIONS, UBSAN_OPTIONS and LSAN_OPTIONS
# still override them (scripts/sanitize-tests.sh gives the same ones).
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  message(FATAL_ERROR "ZQ_SANITIZE needs GCC or Clang (found ${CMAKE_CXX_COMPILER_ID})")
endif()

set(ZQ_SANITIZER_SUPPRESSIONS ${CMAKE_CURRENT_LIST_DIR}/sanitizers/lsan.supp)

# float-cast-overflow is undefined behaviour that -fsanitize=undefined leaves
# out with GCC; the filter's image code turns floating-point values into
# pixel values and sizes, so it is asked for by name.
add_compile_options(
  -fsanitize=address,undefined,float-cast-overflow
  -fno-sanitize-recover=all
  -fno-omit-frame-pointer
  -fno-optimize-sibling-calls)
add_link_options(-fsanitize=address,undefined,float-cast-overflow)

# The options, linked into every executable made from here on (libraries
# are left alone: an executable gets them once, whatever it links).
add_library(zq_sanitizer_options OBJECT ${CMAKE_CURRENT_LIST_DIR}/sanitizers/options.cpp)
target_compile_definitions(zq_sanitizer_options PRIVATE
  ZQ_LSAN_SUPPRESSIONS="${ZQ_SANITIZER_SUPPRESSIONS}")
link_libraries("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:zq_sanitizer_options>")

message(STATUS "Sanitizer build: ASan, UBSan (no recovery) and LSan; leak suppressions in ${ZQ_SANITIZER_SUPPRESSIONS}")
