// Runtime options of the sanitizer build, compiled into every program so
// that they hold however the program is started (see Sanitizers.cmake).
// The runtimes call these functions at start-up; the environment's
// ASAN_OPTIONS, UBSAN_OPTIONS and LSAN_OPTIONS are read after them.

// verify_asan_link_order=0: programs that use the emulated USB bus run with
// umockdev's preload library first in LD_PRELOAD (umockdev-wrapper, and
// zqsim for its command and for itself). That library replaces only file,
// socket and ioctl calls, never the allocator, and reaches the real calls
// through dlsym(RTLD_NEXT), which finds the ASan runtime's interceptors;
// the runtime's own check that it is loaded first would refuse to start
// such a program although it is fully checked. Putting the runtime in
// LD_PRELOAD instead would load it into every uninstrumented program the
// command starts (sh, cupsd, lpstat), with leak reports of theirs.
extern "C" const char* __asan_default_options() {
    return "verify_asan_link_order=0:detect_leaks=1:halt_on_error=1:abort_on_error=0:"
           "detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:"
           "strict_string_checks=1:detect_invalid_pointer_pairs=0";
}

extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1:report_error_type=1"; }

extern "C" const char* __lsan_default_options() { return "suppressions=" ZQ_LSAN_SUPPRESSIONS ":print_suppressions=0"; }
