// Environment of every test program, set before any test runs. A value already in the environment
// wins, so a developer can override any of them, except the per-user folder (below).
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

struct TestEnvironment {
    // The per-user folder of every test program is a fresh temporary one (always: tests must never
    // write into the developer's own game folder); tests that need their own folder set it.
    char home[32] = "/tmp/mf2-test-home-XXXXXX";
    pid_t owner = getpid();

    TestEnvironment() {
        if (mkdtemp(home)) setenv("XDG_DATA_HOME", home, 1);
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
        setenv("ALSOFT_DRIVERS", "null", 0);  // no sound card here: a silent device
        setenv("MF2_SOURCE_DIR", MF2_TEST_SOURCE_DIR, 0);
        setenv("MF2_BINARY_DIR", MF2_TEST_BINARY_DIR, 0);
        setenv("MF2_CONTENT_DIR", MF2_TEST_CONTENT_DIR, 0);
    }
    ~TestEnvironment() {
        std::error_code ignored;
        if (getpid() == owner) std::filesystem::remove_all(home, ignored);  // not in forked children
    }
};
const TestEnvironment environment;

}  // namespace

#ifdef MF2_TEST_GL
// The GL driver keeps allocations until the process ends; they are not ours to report.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif
