// A test whose per-user folder is a fresh temporary folder: XDG_DATA_HOME points there and the
// platform's cached folder is forgotten before and after each case.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/mem.h"
#include "platform/sys.h"
#include "support/test_support.h"

namespace mf2test {

inline void forget_user_dir() {
    mem_free(sys_platform.user_dir);
    sys_platform.user_dir = nullptr;
}

struct UserFolderTest : ::testing::Test {
    TempDir home;
    void SetUp() override {
        setenv("XDG_DATA_HOME", home.path().c_str(), 1);
        forget_user_dir();
    }
    void TearDown() override { forget_user_dir(); }
};

}  // namespace mf2test
