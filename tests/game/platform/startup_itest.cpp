// Start-up time of the shipped program under the test's X display: from spawning it to the log line
// of its first presented frame, with its own user folder and working folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support/test_support.h"

namespace {

TEST(Startup, FirstPresentedFrame) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (Xvfb)";
    const char* content = std::getenv("MF2_CONTENT_DIR");
    ASSERT_NE(content, nullptr) << "the game reads the generated content";
    mf2test::TempDir home, work;
    std::filesystem::create_directory_symlink(content, work.file("data"));
    const std::string log_path = home.path() + "/Marrowfield 2/mfd.log";
    const std::string home_env = "XDG_DATA_HOME=" + home.path();

    const auto spawned = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(work.path().c_str()) != 0) _exit(127);
        putenv(const_cast<char*>(home_env.c_str()));
        execl(MF2_GAME_BINARY, MF2_GAME_BINARY, static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);

    // Wait for the line, or for the program to end or take too long.
    const std::string marker = "first frame presented";
    std::string line;
    bool ended = false;
    double wall_ms = 0;
    for (;;) {
        std::string log = mf2test::read_file(log_path);
        size_t at = log.find(marker);
        if (at != std::string::npos && log.find('\n', at) != std::string::npos) {
            wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - spawned).count();
            size_t begin = log.rfind('\n', at);
            line = log.substr(begin == std::string::npos ? 0 : begin + 1, log.find('\n', at) - (begin == std::string::npos ? 0 : begin + 1));
            break;
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            ended = true;
            break;
        }
        if (std::chrono::steady_clock::now() - spawned > std::chrono::seconds(60)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    ASSERT_FALSE(ended) << "the program ended before presenting a frame:\n" << mf2test::read_file(log_path);
    ASSERT_FALSE(line.empty()) << "no first presented frame within 60 s:\n" << mf2test::read_file(log_path);
    // The log's own prefix counts from the log's opening, early in the platform start-up.
    std::printf("start-up to first presented frame: %.1f ms (log line: %s)\n", wall_ms, line.c_str());
}

}  // namespace
