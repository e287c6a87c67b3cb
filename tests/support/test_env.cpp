// Environment of every test program, set before any test runs. A value already in the environment
// wins, so a developer can override any of them, except the per-user folder (below).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "support/build_paths.h"
#ifdef MF2_TEST_GL
#include "game/platform/sys_gl_keep.h"
#endif

namespace {

struct TestEnvironment {
    // The per-user folder of every test program is a fresh temporary one (always: tests must never
    // write into the developer's own game folder); tests that need their own folder set it.
    char home[32] = "/tmp/mf2-test-home-XXXXXX";
    pid_t owner = getpid();

    TestEnvironment() {
        if (mkdtemp(home)) setenv("XDG_DATA_HOME", home, 1);
        // The storefront stand-ins of one test program share a folder of their own, never the
        // developer's runtime folder.
        std::string shared = std::string(home) + "/storefront";
        setenv("MF2_STOREFRONT_SHARED", shared.c_str(), 0);
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
        setenv("ALSOFT_DRIVERS", "null", 0);  // no sound card here: a silent device
        setenv("MF2_SOURCE_DIR", mf2build::source_dir, 0);
        setenv("MF2_BINARY_DIR", mf2build::binary_dir, 0);
        setenv("MF2_CONTENT_DIR", mf2build::content_dir, 0);
#ifdef MF2_TEST_GL
        // So that the leak report can tell the GL libraries' allocations from ours.
        sys_gl_libraries_keep_loaded();
#endif
    }
    ~TestEnvironment() {
        std::error_code ignored;
        if (getpid() == owner) std::filesystem::remove_all(home, ignored);  // not in forked children
    }
};
const TestEnvironment environment;

// A suite whose SetUpTestSuite failed has its tests skipped by GoogleTest, which prints
// "[  SKIPPED ]" for each while the program fails, and CTest reports the test as skipped: a failure
// nobody sees. Each such test fails here, before it ends, so that it is reported as failed.
class SuiteSetUpFailureFails : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override {
        const testing::TestSuite* suite = testing::UnitTest::GetInstance()->current_test_suite();
        if (suite && suite->ad_hoc_test_result().Failed())
            ADD_FAILURE() << "not run: the set-up of " << suite->name() << " failed (above)";
    }
};
[[maybe_unused]] const bool suite_set_up_failure_fails =
    (testing::UnitTest::GetInstance()->listeners().Append(new SuiteSetUpFailureFails), true);

}  // namespace

// Leak detection is on in every test program. Only allocations the GL driver (any DRI driver and
// the GL dispatch libraries under it) and OpenAL keep for themselves are not reported; with the
// software driver pinned above none is reported today. A leak through our code is always one.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:_dri.so\n"
           "leak:libGLX_mesa.so\n"
           "leak:libglapi.so\n"
           "leak:libLLVM\n"
           "leak:libopenal.so\n";
}
