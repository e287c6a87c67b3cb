// The real program: storefront failure, the single-instance guard, a normal run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "support/test_support.h"
#include "support/build_paths.h"

namespace {

std::vector<std::string> env_for(const mf2test::TempDir& home, std::vector<std::string> extra = {}) {
    extra.push_back("XDG_DATA_HOME=" + home.path());
    return extra;
}

TEST(Program, StorefrontFailurePrintsTheMessageAndEndsWithOne) {
    mf2test::TempDir home;
    auto r = mf2test::run_program(mf2build::game_binary, {}, env_for(home, {"MF2_STOREFRONT_FAIL=1"}), home.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "Fatal Error - Steam must be running to play this game (SteamAPI_Init() failed).\n");
}

TEST(Program, SecondInstanceWithTheSameUserFolderEndsAtOnce) {
    mf2test::TempDir home, other;
    // The first instance: a process that holds the lock the way the game does.
    std::string folder = home.path() + "/Marrowfield 2";
    ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
    std::string lock = folder + "/Marrowfield 2_RunningMutex.lock";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    if (holder == 0) {
        int fd = open(lock.c_str(), O_RDWR | O_CREAT, 0600);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
        (void)!write(ready[1], "k", 1);
        pause();
        _exit(0);
    }
    char k;
    ASSERT_EQ(read(ready[0], &k, 1), 1);
    close(ready[0]);
    close(ready[1]);

    // Same folder: ends at once with 0, before any window or storefront.
    auto r = mf2test::run_program(mf2build::game_binary, {}, env_for(home, {"MF2_STOREFRONT_FAIL=1"}), home.path(), 5000);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    // Another folder: it runs (and here stops at the failing storefront, past the guard).
    auto r2 = mf2test::run_program(mf2build::game_binary, {}, env_for(other, {"MF2_STOREFRONT_FAIL=1"}), other.path(), 5000);
    EXPECT_EQ(r2.exit_code, 1);

    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
}

}  // namespace
