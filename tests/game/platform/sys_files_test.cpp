// Files, the per-user folder and the single-instance lock.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "engine/mem.h"
#include "platform/sys.h"
#include "game/user_folder_fixture.h"
#include "support/test_support.h"

namespace {

std::string write_with(const std::string& path, uint32_t flags, const std::string& text) {
    sys_file_t* f = sys_file_open(path.c_str(), flags);
    if (!f) return "<open failed>";
    sys_file_write(f, text.data(), static_cast<int32_t>(text.size()));
    sys_file_close(f);
    return mf2test::read_file(path);
}

TEST(SysFile, OpenFlagsTable) {
    mf2test::TempDir dir;
    const std::string p = dir.file("f.bin");
    struct Case { uint32_t flags; const char* text; const char* expect; };
    const Case cases[] = {
        {SYS_FILE_WRITE, "abc", "abc"},                                     // create
        {SYS_FILE_WRITE, "xy", "xy"},                                       // truncate
        {SYS_FILE_WRITE | SYS_FILE_APPEND, "12", "xy12"},                   // append keeps the content
        {SYS_FILE_WRITE | SYS_FILE_APPEND | SYS_FILE_CREATE_NEW, "3", "xy123"},
        {SYS_FILE_WRITE | SYS_FILE_CREATE_NEW, "new", "<open failed>"},     // must not exist
        {SYS_FILE_READ | SYS_FILE_WRITE, "RW", "RW"},
    };
    for (const auto& c : cases) EXPECT_EQ(write_with(p, c.flags, c.text), c.expect) << c.flags;
}

TEST(SysFile, AppendWritesAtTheEndEvenAfterReads) {
    mf2test::TempDir dir;
    const std::string p = dir.file("log.txt");
    mf2test::write_file(p, "0123456789");
    sys_file_t* f = sys_file_open(p.c_str(), SYS_FILE_READ | SYS_FILE_WRITE | SYS_FILE_APPEND);
    ASSERT_NE(f, nullptr);
    char buf[4];
    EXPECT_EQ(sys_file_read(f, buf, 4), 0);  // positioned at the end
    EXPECT_EQ(sys_file_write(f, "AB", 2), 2);
    sys_file_close(f);
    EXPECT_EQ(mf2test::read_file(p), "0123456789AB");
}

TEST(SysFile, ReadSizeAndMissingFiles) {
    mf2test::TempDir dir;
    EXPECT_EQ(sys_file_open(dir.file("missing").c_str(), SYS_FILE_READ), nullptr);
    EXPECT_EQ(sys_file_open(nullptr, SYS_FILE_READ), nullptr);
    mf2test::write_file(dir.file("r"), "hello");
    sys_file_t* f = sys_file_open(dir.file("r").c_str(), SYS_FILE_READ);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(sys_file_size(f), 5u);
    char buf[16] = {};
    EXPECT_EQ(sys_file_read(f, buf, -1), 0);
    EXPECT_EQ(sys_file_read(f, buf, 16), 5);
    EXPECT_EQ(sys_file_write(f, "x", 1), 0);  // read-only
    sys_file_close(f);
    EXPECT_EQ(sys_file_size(nullptr), 0u);
}

struct UserDirTest : ::testing::Test {
    mf2test::TempDir home;
    std::string saved_xdg, saved_home;
    void SetUp() override {
        if (const char* v = getenv("XDG_DATA_HOME")) saved_xdg = v;
        if (const char* v = getenv("HOME")) saved_home = v;
        mf2test::forget_user_dir();
    }
    void TearDown() override {
        if (saved_xdg.empty()) unsetenv("XDG_DATA_HOME"); else setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
        setenv("HOME", saved_home.c_str(), 1);
        mf2test::forget_user_dir();
    }
};

TEST_F(UserDirTest, XdgFolderIsCreatedAndCached) {
    setenv("XDG_DATA_HOME", (home.path() + "/deep/er").c_str(), 1);
    const char* dir = sys_user_dir();
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(std::string(dir), home.path() + "/deep/er/Marrowfield 2");
    struct stat st;
    ASSERT_EQ(stat(dir, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(sys_user_dir(), dir);  // cached
    EXPECT_EQ(sys_log_dir(), dir);
}

TEST_F(UserDirTest, FallsBackToHomeAndGivesNullOnFailure) {
    setenv("XDG_DATA_HOME", "relative/ignored", 1);
    setenv("HOME", home.path().c_str(), 1);
    ASSERT_NE(sys_user_dir(), nullptr);
    EXPECT_EQ(std::string(sys_user_dir()), home.path() + "/.local/share/Marrowfield 2");

    mf2test::forget_user_dir();
    mf2test::write_file(home.file("file"), "not a folder");
    setenv("XDG_DATA_HOME", home.file("file").c_str(), 1);
    EXPECT_EQ(sys_user_dir(), nullptr);
    EXPECT_EQ(sys_platform.user_dir, nullptr);  // not cached: the next call tries again
}

TEST_F(UserDirTest, InstanceLockIsPerUserFolderAndRefusesLinks) {
    setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    const std::string lock = home.path() + "/Marrowfield 2/Marrowfield 2_RunningMutex.lock";
    struct Probe { static int take(void*) { return sys_instance_lock(); } };

    // Another process holding the lock in the same folder makes the probe fail.
    sys_platform.instance_lock_fd = -1;
    ASSERT_EQ(sys_instance_lock(), 1);
    EXPECT_EQ(mf2test::run_forked(Probe::take, nullptr).exit_code, 0);
    close(sys_platform.instance_lock_fd);
    sys_platform.instance_lock_fd = -1;
    EXPECT_EQ(mf2test::run_forked(Probe::take, nullptr).exit_code, 1);

    // A link planted at the lock's place is never followed.
    unlink(lock.c_str());
    ASSERT_EQ(symlink(home.file("target").c_str(), lock.c_str()), 0);
    EXPECT_EQ(mf2test::run_forked(Probe::take, nullptr).exit_code, 0);
    EXPECT_NE(access(home.file("target").c_str(), F_OK), 0);
}

TEST(SysMemory, ReserveGivesZeroedWritableMemory) {
    auto* p = static_cast<uint8_t*>(sys_mem_reserve(4194304));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[4194303], 0);
    p[4194303] = 7;
    EXPECT_EQ(p[4194303], 7);
}

TEST(SysClock, MillisecondsFollowMicroseconds) {
    uint64_t us = sys_time_us();
    uint32_t ms = sys_time_ms();
    EXPECT_LE(static_cast<uint64_t>(us / 1000) & 0xFFFFFFFFu, static_cast<uint64_t>(ms) + 1);
    EXPECT_LE(sys_time_us() - us, 1000000u);
}

}  // namespace
