// The shipped program started where there is no content (a fresh clone before the content is
// built): it says so once, on standard error and in the log, naming the folder it looked for, and
// runs on to its first presented frame. A damaged content file is named, with why it was refused.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "support/test_support.h"
#include "support/build_paths.h"

namespace {

struct run_t {
    std::string err, log;
    bool presented = false;  // the log shows the first presented frame
    bool ended = false;      // the program ended by itself
    int code = -1;           // its exit code when it ended
};

// Starts the program in `work` with its own user folder; waits for its first presented frame and
// `after_ms` more (what is loaded after the first frame), or its end, or 60 s, then stops it.
run_t run_in(const std::string& work, const std::string& home, int after_ms = 0) {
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
    auto stop = start + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < stop) {
        if (!r.presented && mf2test::read_file(log_path).find("first frame presented\n") != std::string::npos) {
            r.presented = true;
            stop = std::min(stop, std::chrono::steady_clock::now() + std::chrono::milliseconds(after_ms));
            if (after_ms == 0) break;
        }
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            r.ended = true;
            r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

// The generated content as links in `work`/data, but for `damaged`, which is a copy that `damage`
// changes.
void content_with_damaged(const std::string& work, const std::string& damaged, const std::function<void(std::string&)>& damage) {
    namespace fs = std::filesystem;
    const fs::path from = std::getenv("MF2_CONTENT_DIR"), to = fs::path(work) / "data";
    fs::create_directory(to);
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(from)) {
        const fs::path rel = fs::relative(e.path(), from), at = to / rel;
        if (e.is_directory()) {
            fs::create_directory(at);
        } else if (rel == damaged) {
            std::string bytes = mf2test::read_file(e.path().string());
            damage(bytes);
            mf2test::write_file(at.string(), bytes);
        } else {
            fs::create_symlink(e.path(), at);
        }
    }
}

// A file with some of its bytes changed (one in two hundred), or cut to half its length: the
// program names it, in one line, on standard error and in its log, with why it was refused. A
// texture's compressed twin whose frame no longer covers the file ends the program with code 10,
// named first; a refused text table, font, sound bank, picture, sprite set or endpoints list
// leaves the program running without it.
TEST(Content, ARefusedFileIsNamedWithWhyOnStandardErrorAndInTheLog) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (Xvfb)";
    ASSERT_NE(std::getenv("MF2_CONTENT_DIR"), nullptr);
    const std::function<void(std::string&)> changed = [](std::string& b) {
        for (size_t i = 64; i < b.size(); i += 200) b[i] = char(b[i] ^ 0x5A);
    };
    const std::function<void(std::string&)> cut = [](std::string& b) { b.resize(b.size() / 2); };
    const std::function<void(std::string&)> garbled = [](std::string& b) { b[0] = char(b[0] ^ 0x5A); };
    struct case_t {
        const char* file;
        const std::function<void(std::string&)>& damage;
        const char* why;
        int code;  // -1: runs on to its first frame
    } cases[] = {
        {"sets/ui/keys00.img", changed, "its compressed frame does not cover the file", 10},
        {"sets/text.bin", cut, "not a text table", -1},
        {"sets/fonts/MF2RegularComplete.fnt", cut, "not a bitmap font", -1},
        {"sets/MasterBank.bank", cut, "not a sound bank", -1},
        {"sets/ui/pads00.png", cut, "not a readable PNG picture", -1},
        {"sets/ui/keys.spr", cut, "a damaged or cut sprite set", -1},
        {"endpoints.list", garbled, "endpoint 1 is not an http:// or https:// address", -1},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.file);
        mf2test::TempDir home, work;
        content_with_damaged(work.path(), c.file, c.damage);
        // The PNG is read only where its compressed twin is missing.
        if (std::string(c.file).ends_with(".png"))
            std::filesystem::remove(work.file("data/" + std::string(c.file).replace(std::string(c.file).size() - 3, 3, "img")));
        run_t r = run_in(work.path(), home.path(), 3000);  // the key and button icons load after the first frame
        const std::string line = std::string("./data/") + c.file + " refused: " + c.why;
        EXPECT_EQ(count(r.err, line), 1u) << r.err;
        EXPECT_EQ(count(r.log, line), 1u) << r.log;
        EXPECT_EQ(count(r.log, " refused: "), 1u) << "no other file is refused\n" << r.log;
        EXPECT_TRUE(r.presented) << r.log;
        if (c.code >= 0) {
            EXPECT_TRUE(r.ended);
            EXPECT_EQ(r.code, c.code);
        } else {
            EXPECT_FALSE(r.ended) << r.err << r.log;
        }
    }
}

}  // namespace
