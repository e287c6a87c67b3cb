// The shipped program started where there is no content (a fresh clone before the content is
// built): it says so once, on standard error and in the log, naming the folder it looked for, and
// runs on to its first presented frame.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/test_support.h"
#include "support/build_paths.h"

namespace {

struct run_t {
    std::string err, log;
    bool presented = false;  // the log shows the first presented frame
    bool ended = false;      // the program ended by itself
};

// Starts the program in `work` with its own user folder; waits for its first presented frame (or
// its end, or 60 s), then stops it.
run_t run_in(const std::string& work, const std::string& home) {
    const std::string log_path = home + "/Marrowfield 2/mfd.log";
    const std::string err_path = home + "/stderr.txt";
    const std::string home_env = "XDG_DATA_HOME=" + home;
    pid_t pid = fork();
    if (pid == 0) {
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err < 0 || dup2(err, 2) < 0 || chdir(work.c_str()) != 0) _exit(127);
        putenv(const_cast<char*>(home_env.c_str()));
        execl(mf2build::game_binary, mf2build::game_binary, static_cast<char*>(nullptr));
        _exit(127);
    }
    run_t r;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
        if (mf2test::read_file(log_path).find("first frame presented\n") != std::string::npos) {
            r.presented = true;
            break;
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            r.ended = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!r.ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    r.err = mf2test::read_file(err_path);
    r.log = mf2test::read_file(log_path);
    return r;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(Content, AMissingOrEmptyFolderIsNamedOnceAndTheGameRunsOn) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (Xvfb)";
    for (const bool make_empty_folder : {false, true}) {
        SCOPED_TRACE(make_empty_folder ? "empty ./data" : "no ./data");
        mf2test::TempDir home, work;
        if (make_empty_folder) std::filesystem::create_directory(work.file("data"));
        run_t r = run_in(work.path(), home.path());
        ASSERT_FALSE(r.ended) << "the program ended:\n" << r.err << r.log;
        EXPECT_TRUE(r.presented) << r.log;
        const std::string line = std::string("No game content: the folder ") + work.path() + "/data is " +
                                 (make_empty_folder ? "empty" : "missing");
        EXPECT_EQ(count(r.err, line), 1u) << r.err;
        EXPECT_EQ(count(r.log, line), 1u) << r.log;
        const size_t at = r.err.find(line);
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(r.err.find('\n', at), r.err.find('\n', at + line.size())) << "one line";
    }
}

TEST(Content, TheGeneratedContentIsNotReportedMissing) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (Xvfb)";
    const char* content = std::getenv("MF2_CONTENT_DIR");
    ASSERT_NE(content, nullptr);
    mf2test::TempDir home, work;
    std::filesystem::create_directory_symlink(content, work.file("data"));
    run_t r = run_in(work.path(), home.path());
    EXPECT_TRUE(r.presented) << r.log;
    EXPECT_EQ(r.log.find("No game content"), std::string::npos) << r.log;
    EXPECT_EQ(r.err.find("No game content"), std::string::npos) << r.err;
}

}  // namespace
