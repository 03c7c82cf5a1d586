// What the sanitized builds run with, built into each of their programs, so
// that a test run by hand or by ctest in the build folder gets the same as
// one run through the presets.
// SPDX-License-Identifier: MIT

extern "C" {

// Full stacks on every allocation: the platform libraries have no frame
// pointers, and the leak suppressions need to see past them.
const char* __asan_default_options()
{
    return "detect_leaks=1:abort_on_error=0:fast_unwind_on_malloc=0";
}

const char* __lsan_default_options()
{
    return "suppressions=" LSMEDIA_LSAN_SUPPRESSIONS ":print_suppressions=0";
}

const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}
}
