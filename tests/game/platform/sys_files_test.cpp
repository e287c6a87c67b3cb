// Files, the per-user folder and the single-instance lock.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "engine/mem.h"
#include "platform/sys.h"
#include "game/user_folder_fixture.h"
#include "support/test_support.h"

namespace {

// Turns an open, write and close into one string that a table row can compare. The file is closed
// before it is read back, so the result is what reached the disk. A refused open gives a marker
// text instead of an empty string, which would look like an empty file.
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
    // The rows share one path and run in order, each starting from what the row before left:
    // "abc", "xy", "xy12", "xy123". Moving a row changes the results after it. The fourth shows
    // that CREATE_NEW does not refuse an existing file when APPEND is set. The last gives "RW" and
    // not "RW123", so adding READ to WRITE still truncates.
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
    // A null path is answered like a missing file, with a null handle.
    EXPECT_EQ(sys_file_open(nullptr, SYS_FILE_READ), nullptr);
    mf2test::write_file(dir.file("r"), "hello");
    sys_file_t* f = sys_file_open(dir.file("r").c_str(), SYS_FILE_READ);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(sys_file_size(f), 5u);
    char buf[16] = {};
    // A negative length reads nothing and leaves the position alone, since the next read still
    // gets all five bytes.
    EXPECT_EQ(sys_file_read(f, buf, -1), 0);
    // Asking for more than is left gives the bytes there are: 5 of the 16.
    EXPECT_EQ(sys_file_read(f, buf, 16), 5);
    EXPECT_EQ(sys_file_write(f, "x", 1), 0);  // read-only
    sys_file_close(f);
    EXPECT_EQ(sys_file_size(nullptr), 0u);
}

// The one whole-file read of every content and save reader.
struct whole_read_t {
    std::string path;
    bool cut_while_reading = false;  // the file shrinks between its size and its read
    // Holds 64 bytes, fewer than the 100 of "big", so that file passes its cap of 1000 and is then
    // refused for want of room.
    uint8_t room[64];
};
// The reader calls this with the file's size to ask where the bytes go, after measuring the file
// and before reading it. That makes it the one moment at which a test can shrink the file in
// between. A null return means there is no room and fails the read.
void* place_in_room(void* context, uint64_t size) {
    auto* w = static_cast<whole_read_t*>(context);
    if (w->cut_while_reading) {
        // Ten bytes become five here, so the read that follows comes up short of the size just
        // announced.
        EXPECT_EQ(truncate(w->path.c_str(), static_cast<off_t>(size / 2)), 0);
    }
    return size <= sizeof w->room ? w->room : nullptr;
}

TEST(SysFile, WholeReadsAreCappedAndAShortReadFails) {
    mf2test::TempDir dir;
    mf2test::write_file(dir.file("ten"), "0123456789");
    mf2test::write_file(dir.file("empty"), "");
    mf2test::write_file(dir.file("big"), std::string(100, 'x'));
    mf2test::write_file(dir.file("cut"), "0123456789");
    // The cap is inclusive: ten bytes pass with a cap of 10 and fail with 9. Each row that doesn't
    // succeed also expects a size of 0, so a caller can't take a stale size for a result.
    struct row_t {
        const char* what;
        const char* name;
        uint64_t cap;
        bool cut;
        sys_read_status want;
        uint64_t size;
    } rows[] = {
        {"whole", "ten", 10, false, SYS_READ_OK, 10},
        {"under a larger cap", "ten", 1000, false, SYS_READ_OK, 10},
        {"over the cap", "ten", 9, false, SYS_READ_FAILED, 0},
        {"empty", "empty", 10, false, SYS_READ_OK, 0},
        {"missing", "none", 10, false, SYS_READ_MISSING, 0},
        {"no room given", "big", 1000, false, SYS_READ_FAILED, 0},
        {"cut short while read", "cut", 10, true, SYS_READ_FAILED, 0},
    };
    for (const row_t& r : rows) {
        whole_read_t w;
        w.path = dir.file(r.name);
        w.cut_while_reading = r.cut;
        std::memset(w.room, 0, sizeof w.room);
        // Starts at a value that no row expects, so a 0 proves that the call wrote the size even
        // when it failed.
        uint64_t size = 99;
        EXPECT_EQ(sys_file_read_whole(w.path.c_str(), r.cap, place_in_room, &w, &size), r.want) << r.what;
        EXPECT_EQ(size, r.size) << r.what;
        if (r.want == SYS_READ_OK) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(w.room), size), mf2test::read_file(w.path)) << r.what;
        }
    }
    // The heap form ends the bytes with a zero, so text can be read in place.
    uint64_t size = 0;
    sys_read_status status = SYS_READ_FAILED;
    // The block belongs to the caller, who gives it back with mem_free. The file holds ten digits
    // and no terminator, so the string comparison below relies on the added zero.
    uint8_t* text = sys_file_load(dir.file("ten").c_str(), 64, &size, &status);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(status, SYS_READ_OK);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "0123456789");
    mem_free(text);
    // 100 bytes against a cap of 64: null again, but the status tells this failure apart from a
    // missing file.
    EXPECT_EQ(sys_file_load(dir.file("big").c_str(), 64, &size, &status), nullptr);
    EXPECT_EQ(status, SYS_READ_FAILED);
    EXPECT_EQ(sys_file_load(dir.file("none").c_str(), 64, &size, &status), nullptr);
    EXPECT_EQ(status, SYS_READ_MISSING);
}

// The environment and the cached folder belong to the whole process, so both are put back after
// each case. Otherwise a later test would resolve to this case's temporary folder.
struct UserDirTest : ::testing::Test {
    mf2test::TempDir home;
    std::string saved_xdg, saved_home;
    void SetUp() override {
        // Copied into a string because a later setenv may invalidate the pointer that getenv
        // returned.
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
    // The test makes neither "deep" nor "er", so the call has to create the whole chain.
    setenv("XDG_DATA_HOME", (home.path() + "/deep/er").c_str(), 1);
    const char* dir = sys_user_dir();
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(std::string(dir), home.path() + "/deep/er/Marrowfield 2");
    struct stat st;
    ASSERT_EQ(stat(dir, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Compares pointers, not text: the same stored string must come back.
    EXPECT_EQ(sys_user_dir(), dir);  // cached
    EXPECT_EQ(sys_log_dir(), dir);
}

TEST_F(UserDirTest, FallsBackToHomeAndGivesNullOnFailure) {
    setenv("XDG_DATA_HOME", "relative/ignored", 1);
    setenv("HOME", home.path().c_str(), 1);
    ASSERT_NE(sys_user_dir(), nullptr);
    EXPECT_EQ(std::string(sys_user_dir()), home.path() + "/.local/share/Marrowfield 2");

    // Without this the path cached from HOME would be returned and the failing case never tried.
    mf2test::forget_user_dir();
    mf2test::write_file(home.file("file"), "not a folder");
    // An absolute path to a regular file can't hold a subfolder. HOME is still usable here, yet
    // the result is null: the fallback serves an ignored value, not a failed one.
    setenv("XDG_DATA_HOME", home.file("file").c_str(), 1);
    EXPECT_EQ(sys_user_dir(), nullptr);
    EXPECT_EQ(sys_platform.user_dir, nullptr);  // not cached: the next call tries again
}

TEST_F(UserDirTest, InstanceLockIsPerUserFolderAndRefusesLinks) {
    setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    const std::string lock = home.path() + "/Marrowfield 2/Marrowfield 2_RunningMutex.lock";
    // Passes the lock's result out as the child's exit code: 1 when taken, 0 when refused.
    struct Probe { static int take(void*) { return sys_instance_lock(); } };

    // Another process holding the lock in the same folder makes the probe fail.
    sys_platform.instance_lock_fd = -1;
    ASSERT_EQ(sys_instance_lock(), 1);
    EXPECT_EQ(mf2test::run_forked(Probe::take, nullptr).exit_code, 0);
    // Closing the descriptor releases the lock, so the next child can take it and exits with 1.
    close(sys_platform.instance_lock_fd);
    sys_platform.instance_lock_fd = -1;
    EXPECT_EQ(mf2test::run_forked(Probe::take, nullptr).exit_code, 1);

    // A link planted at the lock's place is never followed.
    unlink(lock.c_str());
    // The target doesn't exist, so an open that followed the link could create it. The last check
    // shows that it was not created.
    ASSERT_EQ(symlink(home.file("target").c_str(), lock.c_str()), 0);
    EXPECT_EQ(mf2test::run_forked(Probe::take, nullptr).exit_code, 0);
    EXPECT_NE(access(home.file("target").c_str(), F_OK), 0);
}

}  // namespace
