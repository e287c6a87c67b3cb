// Entry of this test program (the test programs are not linked with gtest_main).
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    // Mesa must not share a shader cache between test runs.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
