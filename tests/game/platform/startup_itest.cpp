// Start-up time of the shipped program under the test's X display: from spawning it to the log line
// of its first presented frame, with its own user folder and working folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "netplay/svc.h"
#include "platform/sys.h"
#include "support/test_support.h"
#include "support/build_paths.h"

namespace {

struct startup_run_t {
    double wall_ms = 0;    // spawn to the first presented frame's log line
    std::string line;      // that log line
    std::string failure;   // empty when a frame was presented
};

// Starts the program in a fresh working folder whose data/ is the generated content, or an empty
// folder (which loads nothing: window and GL context creation and the rest of the start-up), and
// waits for its first presented frame.
startup_run_t startup_first_frame(bool with_content) {
    startup_run_t run;
    const char* content = std::getenv("MF2_CONTENT_DIR");
    if (!content) {
        run.failure = "the game reads the generated content (MF2_CONTENT_DIR)";
        return run;
    }
    mf2test::TempDir home, work;
    if (with_content) std::filesystem::create_directory_symlink(content, work.file("data"));
    else std::filesystem::create_directory(work.file("data"));
    const std::string log_path = home.path() + "/Marrowfield 2/mfd.log";
    const std::string home_env = "XDG_DATA_HOME=" + home.path();

    const auto spawned = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(work.path().c_str()) != 0) _exit(127);
        putenv(const_cast<char*>(home_env.c_str()));
        execl(mf2build::game_binary, mf2build::game_binary, static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid < 0) {
        run.failure = "fork failed";
        return run;
    }

    // Wait for the line, or for the program to end or take too long.
    const std::string marker = "first frame presented";
    bool ended = false;
    for (;;) {
        std::string log = mf2test::read_file(log_path);
        size_t at = log.find(marker);
        if (at != std::string::npos && log.find('\n', at) != std::string::npos) {
            run.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - spawned).count();
            size_t begin = log.rfind('\n', at);
            begin = begin == std::string::npos ? 0 : begin + 1;
            run.line = log.substr(begin, log.find('\n', at) - begin);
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
    if (ended) run.failure = "the program ended before presenting a frame:\n" + mf2test::read_file(log_path);
    else if (run.line.empty()) run.failure = "no first presented frame within 60 s:\n" + mf2test::read_file(log_path);
    return run;
}

double startup_median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

TEST(Startup, FirstPresentedFrame) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (Xvfb)";
    const startup_run_t run = startup_first_frame(true);
    ASSERT_EQ(run.failure, "");
    // The log's own prefix counts from the log's opening, early in the platform start-up.
    std::printf("start-up to first presented frame: %.1f ms (log line: %s)\n", run.wall_ms, run.line.c_str());
}

// Five runs with the content and five with an empty data/, taken in turn so that a change in the
// machine's load reaches both; the medians, and the content's part above the empty-data floor.
TEST(Startup, MeasureFirstFrameAgainstEmptyData) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (Xvfb)";
    std::vector<double> content_ms, floor_ms;
    for (int i = 0; i < 5; ++i) {
        for (bool with_content : {true, false}) {
            const startup_run_t run = startup_first_frame(with_content);
            ASSERT_EQ(run.failure, "") << (with_content ? "with content" : "with an empty data/");
            (with_content ? content_ms : floor_ms).push_back(run.wall_ms);
            std::printf("run %d %s: %.1f ms\n", i + 1, with_content ? "content" : "empty data/", run.wall_ms);
        }
    }
    const double content = startup_median(content_ms), floor = startup_median(floor_ms);
    std::printf("start-up to first presented frame, median of 5: content %.1f ms, empty data/ %.1f ms, "
                "content above the floor %.1f ms\n",
                content, floor, content - floor);
}

// The shipped program's start-up in a forked child of this program: the program's main
// (sys_entry) with the service table filled as start-up fills it (the online layer created), or
// kept at its defaults (no layer: the table is marked filled before start-up fills it). Spawn to
// the first presented frame's log line, as above.
struct table_run_t {
    std::string work, home;
    bool layer;
};

int table_child(void* arg) {
    const auto* run = static_cast<const table_run_t*>(arg);
    if (chdir(run->work.c_str()) != 0) return 127;
    setenv("XDG_DATA_HOME", run->home.c_str(), 1);
    if (!run->layer) {
        const svc_table_t defaults = svc_table;
        svc_install();
        svc_table = defaults;
    }
    char name[] = "marrowfield2";
    char* argv[] = {name, nullptr};
    return sys_entry(1, argv);
}

startup_run_t startup_in_process(bool layer) {
    startup_run_t run;
    const char* content = std::getenv("MF2_CONTENT_DIR");
    if (!content) {
        run.failure = "the game reads the generated content (MF2_CONTENT_DIR)";
        return run;
    }
    mf2test::TempDir home, work;
    std::filesystem::create_directory(work.file("data"));
    for (const auto& entry : std::filesystem::directory_iterator(content))
        if (entry.path().filename() != "endpoints.list")
            std::filesystem::create_symlink(entry.path(), work.file("data") + "/" + entry.path().filename().string());
    // The endpoint names a port where nothing listens: the layer is created, nothing connects.
    std::FILE* list = std::fopen(work.file("data/endpoints.list").c_str(), "wb");
    if (list) {
        std::fputs("http://127.0.0.1:9\n", list);
        std::fclose(list);
    }
    const table_run_t args = {work.path(), home.path(), layer};
    const std::string log_path = home.path() + "/Marrowfield 2/mfd.log";
    const auto spawned = std::chrono::steady_clock::now();
    const mf2test::ForkedChild child = mf2test::start_forked(table_child, const_cast<table_run_t*>(&args));
    const std::string marker = "first frame presented";
    for (;;) {
        const std::string log = mf2test::read_file(log_path);
        const size_t at = log.find(marker);
        if (at != std::string::npos && log.find('\n', at) != std::string::npos) {
            run.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - spawned).count();
            run.line = log.substr(0, log.find('\n', at));
            break;
        }
        if (waitpid(child.pid, nullptr, WNOHANG) == child.pid) {
            run.failure = "the program ended before presenting a frame:\n" + log;
            break;
        }
        if (std::chrono::steady_clock::now() - spawned > std::chrono::seconds(60)) {
            run.failure = "no first presented frame within 60 s:\n" + log;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(child.pid, SIGKILL);
    mf2test::wait_forked(child, 5000);
    return run;
}

// Five runs with the layer and five with the default table, in turn: the medians, and what
// creating the layer adds to the start-up. The layer's runs log its first connection state; the
// default table's do not.
TEST(Startup, MeasureFirstFrameWithTheLayerAgainstTheDefaultTable) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (Xvfb)";
    std::vector<double> layer_ms, default_ms;
    for (int i = 0; i < 5; ++i) {
        for (bool layer : {true, false}) {
            const startup_run_t run = startup_in_process(layer);
            ASSERT_EQ(run.failure, "") << (layer ? "with the layer" : "with the default table");
            EXPECT_EQ(run.line.find("sm_19 (0, 1)") != std::string::npos, layer) << run.line;
            (layer ? layer_ms : default_ms).push_back(run.wall_ms);
            std::printf("run %d %s: %.1f ms\n", i + 1, layer ? "layer" : "default table", run.wall_ms);
        }
    }
    const double with_layer = startup_median(layer_ms), without = startup_median(default_ms);
    std::printf("start-up to first presented frame, median of 5: with the layer %.1f ms, default table %.1f ms, "
                "creating the layer %.1f ms\n",
                with_layer, without, with_layer - without);
}

}  // namespace
