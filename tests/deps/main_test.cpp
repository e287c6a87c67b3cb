// Entry of this test program (the test programs are not linked with gtest_main).
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    // OpenAL picks its back end on first use: the silent null device, as there is no sound card in tests.
    setenv("ALSOFT_DRIVERS", "null", 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
