// Environment defaults of every test program, set before any test runs; a value already in the
// environment wins, so a developer can override any of them.
#include <cstdlib>

namespace {

struct TestEnvironment {
    TestEnvironment() {
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
        setenv("ALSOFT_DRIVERS", "null", 0);  // no sound card here: a silent device
        setenv("MF2_SOURCE_DIR", MF2_TEST_SOURCE_DIR, 0);
        setenv("MF2_BINARY_DIR", MF2_TEST_BINARY_DIR, 0);
        setenv("MF2_CONTENT_DIR", MF2_TEST_CONTENT_DIR, 0);
    }
};
const TestEnvironment environment;

}  // namespace

#ifdef MF2_TEST_GL
// The GL driver keeps allocations until the process ends; they are not ours to report.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif
