// Settings and progress files: byte-exact defaults in a fresh folder, damaged records replaced
// and rewritten, unchecked values kept, no user folder, and writes that never leave a half file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine/mem.h"
#include "engine/save.h"
#include "platform/sys.h"
#include "support/test_support.h"

namespace {

// Puts files of known bytes into a temporary data folder, reads them through the save code, and
// compares the records, the key bindings and the file afterwards. A good file is applied and left
// as it is; a missing or damaged one gives way to the defaults, which are written out if there is
// a folder to hold them. The default arrays are the expected file contents, and the tests damage
// copies of them by byte offset, so a change of layout must be carried into those offsets too.
// Records, bindings and platform flags are global, so the fixture sets them before each test.
const uint8_t kSettingsDefault[SAVE_SETTINGS_SIZE] = {
    'M', 'F', 'G', 'S', 1, 0, 0, 0,  // magic, version
    0, 0, 10, 10, 1, 0, 1,           // flag, windowed, music, effects, intro, delay, online match
    3, 1, 1, 1, 0, 5, 0, 0, 0,       // rules, unused, lobby option, unused
    0, 0, 0, 0,                      // icon family
    4, 5, 6, 7, 10, 4, 5, 6, 7, 10,  // gamepad 0 and 1, actions 14..18
    45, 43, 22, 41, 21,              // keyboard actions 14..18
    59, 60, 61, 62, 0,               // keyboard actions 10..13, unused
};
// The last four bytes, from offset 8, are the count of lessons passed, low byte first.
const uint8_t kProgressDefault[SAVE_PROGRESS_SIZE] = {'M', 'F', 'G', 'P', 1, 0, 0, 0, 0, 0, 0, 0};

// The length is passed along because the records contain zero bytes, at which a plain C string
// would end.
std::string bytes_of(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

struct SaveTest : ::testing::Test {
    mf2test::TempDir dir;
    std::string folder;
    uint8_t bindings[3][SAVE_BINDINGS];
    void SetUp() override {
        use_data_home(dir.path());
        folder = dir.path() + "/Marrowfield 2";
        // 0xEE marks entries that no read has touched.
        std::memset(bindings, 0xEE, sizeof bindings);
        // Gamepad 0, gamepad 1 and the keyboard, in this order. The save code writes through these
        // pointers into the fixture, so TearDown has to detach them before the fixture goes away.
        save_state.bindings = {{bindings[0], bindings[1], bindings[2]}};
        // With these two values the platform overrides nothing, and the defaults can be compared
        // byte for byte.
        sys_platform.cap_online_match = 1;
        sys_platform.cap_pad_icons = 0;
        // Both records start as zeros, so values seen later come from the read under test and not
        // from an earlier one.
        std::memset(&save_state.settings, 0, sizeof save_state.settings);
        std::memset(&save_state.progress, 0, sizeof save_state.progress);
    }
    void TearDown() override {
        use_data_home(nullptr);
        save_state.bindings = {};
        save_settings_defaults(save_settings_get());
        save_progress_defaults(save_progress_get());
    }
    static void use_data_home(const std::string& path) { use_data_home(path.c_str()); }
    // A nullptr argument picks this overload, as it needs no std::string to be built, and removes
    // the variable.
    static void use_data_home(const char* path) {
        // The folder found earlier is dropped, so the next sys_user_dir looks at the changed
        // environment again.
        mem_free(sys_platform.user_dir);
        sys_platform.user_dir = nullptr;
        if (path) setenv("XDG_DATA_HOME", path, 1);
        else unsetenv("XDG_DATA_HOME");
    }
    std::string settings_file() const { return folder + "/" SAVE_SETTINGS_FILE; }
    std::string progress_file() const { return folder + "/" SAVE_PROGRESS_FILE; }
};

TEST_F(SaveTest, FreshFolderGetsByteExactDefaultsAndTheyApply) {
    save_progress_read();
    save_settings_read();
    EXPECT_EQ(mf2test::read_file(settings_file()), bytes_of(kSettingsDefault, sizeof kSettingsDefault));
    EXPECT_EQ(mf2test::read_file(progress_file()), bytes_of(kProgressDefault, sizeof kProgressDefault));
    // Writing goes through this temporary file, which must be gone once the real one is in place.
    EXPECT_FALSE(std::filesystem::exists(settings_file() + ".tmp"));
    // Gamepads: dpad on 10..13, saved buttons on 14..18; actions 0..9 untouched.
    for (int pad = 0; pad < 2; ++pad) {
        EXPECT_EQ(bindings[pad][9], 0xEE);
        // The file has no bytes for the gamepad directions: they are fixed to raw buttons 0..3.
        for (int a = 0; a < 4; ++a) EXPECT_EQ(bindings[pad][10 + a], a);
        EXPECT_EQ(bindings[pad][14], 4);
        EXPECT_EQ(bindings[pad][18], 10);
    }
    // The keyboard's direction keys come last in the file, from offset 43, yet land on actions
    // 10..13, ahead of the keys from offset 38.
    EXPECT_EQ(bindings[2][10], 59);
    EXPECT_EQ(bindings[2][13], 62);
    EXPECT_EQ(bindings[2][14], 45);
    EXPECT_EQ(bindings[2][18], 21);
}

TEST_F(SaveTest, DamagedSettingsAreReplacedByDefaultsAndWrittenAgain) {
    struct Case {
        const char* what;
        int offset;     // -1: cut the file to `value` bytes
        int value;
    };
    // Most rows break a single byte just past its range: volumes end at 10 and gamepad buttons at
    // 12. The cut to 47 leaves the record one byte short.
    const Case cases[] = {
        {"magic", 0, 'X'},          {"version", 4, 2},           {"flag", 8, 2},
        {"windowed", 9, 2},         {"music 11", 10, 11},        {"effects 11", 11, 11},
        {"intro", 12, 2},           {"delay 6", 13, 6},          {"online match", 14, 2},
        {"pad 0 button 13", 28, 13}, {"pad 1 button 200", 33, 200}, {"key 100", 38, 100},
        {"direction key 255", 43, 255}, {"truncated to 47", -1, 47}, {"empty", -1, 0},
    };
    for (const Case& c : cases) {
        std::string bytes = bytes_of(kSettingsDefault, sizeof kSettingsDefault);
        bytes[13] = 3;  // a good non-default value, to see that the defaults replace it
        // Applied after the delay is set to 3, so the "delay 6" row overwrites that byte and still
        // starts from a non-default value.
        if (c.offset >= 0) bytes[c.offset] = static_cast<char>(c.value);
        else bytes.resize(c.value);
        std::filesystem::create_directories(folder);
        mf2test::write_file(settings_file(), bytes);
        save_settings_read();
        EXPECT_EQ(save_settings_get()->online_delay, 0) << c.what;
        // The whole file must be back to defaults: one bad field discards the entire record,
        // including the good delay.
        EXPECT_EQ(mf2test::read_file(settings_file()), bytes_of(kSettingsDefault, sizeof kSettingsDefault)) << c.what;
        EXPECT_EQ(bindings[0][14], 4) << c.what;
    }
}

TEST_F(SaveTest, UncheckedValuesAndLongerFilesAreKept) {
    std::string bytes = bytes_of(kSettingsDefault, sizeof kSettingsDefault);
    // 200 does not fit a signed char, hence the cast; the record gives it back as 200.
    bytes[15] = static_cast<char>(200);  // rules choice: not checked
    bytes[20] = 99;                      // lobby option: not checked
    bytes[10] = 4;
    // Offset 28 is action 14 of gamepad 0. 12 is accepted here, while 13 is refused in the damaged
    // rows.
    bytes[28] = 12;                      // right trigger: the last raw button
    std::string longer = bytes + "trailing bytes";
    std::filesystem::create_directories(folder);
    mf2test::write_file(settings_file(), longer);
    save_settings_read();
    EXPECT_EQ(save_settings_get()->rules[0], 200);
    EXPECT_EQ(save_settings_get()->lobby_option[0], 99);
    EXPECT_EQ(save_settings_get()->music_volume, 4);
    EXPECT_EQ(bindings[0][14], 12);
    EXPECT_EQ(mf2test::read_file(settings_file()), longer);  // a good record is not rewritten
}

TEST_F(SaveTest, PlatformReplacesIconFamilyAndOnlineOption) {
    std::string bytes = bytes_of(kSettingsDefault, sizeof kSettingsDefault);
    // Low byte of the icon family. The file says 2, but the platform's 1 has to win; likewise the
    // stored online option 1 becomes 0.
    bytes[24] = 2;
    std::filesystem::create_directories(folder);
    mf2test::write_file(settings_file(), bytes);
    sys_platform.cap_pad_icons = 1;
    sys_platform.cap_online_match = 0;
    save_settings_read();
    EXPECT_EQ(save_settings_get()->pad_icons, 1);
    EXPECT_EQ(save_settings_get()->online_match, 0);
}

TEST_F(SaveTest, WithoutUserFolderDefaultsApplyAndNothingIsWritten) {
    // A plain file as data home: no folder can be created under it, so sys_user_dir has to return
    // null.
    std::string blocker = dir.file("not-a-folder");
    mf2test::write_file(blocker, "x");
    use_data_home(blocker);
    ASSERT_EQ(sys_user_dir(), nullptr);
    save_progress_read();
    save_settings_read();
    // Only the bytes before the icon family are compared, since the platform supplies that field.
    EXPECT_EQ(std::memcmp(save_settings_get(), kSettingsDefault, 24), 0);
    EXPECT_EQ(save_settings_get()->music_volume, 10);
    EXPECT_EQ(save_progress_get()->version, 1u);
    EXPECT_EQ(bindings[2][14], 45);
    EXPECT_FALSE(save_settings_write());
    EXPECT_EQ(mf2test::read_file(blocker), "x");
}

TEST_F(SaveTest, ProgressChecksOnlyTheLowByte) {
    struct Case {
        const char* what;
        std::string bytes;
        uint32_t expect;
        bool rewritten;
    };
    auto with = [](uint32_t lessons) {
        std::string b = bytes_of(kProgressDefault, sizeof kProgressDefault);
        std::memcpy(&b[8], &lessons, 4);
        return b;
    };
    // Three lessons would be a valid count, so only the magic can be the reason for refusing this
    // file.
    std::string bad_magic = with(3);
    bad_magic[3] = 'S';
    // The range check sees only the low byte: 7 passes and 8 does not, while 256 has low byte 0
    // and passes. The full value 256 is then kept, not just the byte that was checked.
    const Case cases[] = {
        {"seven", with(7), 7, false},
        {"eight", with(8), 0, true},
        {"256 passes, low byte 0", with(256), 256, false},
        {"truncated", with(3).substr(0, 11), 0, true},
        {"longer than the record: its first 12 bytes", with(2) + "junk", 2, false},
        {"empty", std::string(), 0, true},
        {"wrong magic", bad_magic, 0, true},
    };
    for (const Case& c : cases) {
        std::filesystem::create_directories(folder);
        mf2test::write_file(progress_file(), c.bytes);
        save_progress_read();
        EXPECT_EQ(save_progress_get()->lessons_passed, c.expect) << c.what;
        std::string now = mf2test::read_file(progress_file());
        // A good file must stay byte for byte as it was, so the trailing "junk" is not trimmed
        // away either.
        EXPECT_EQ(now, c.rewritten ? bytes_of(kProgressDefault, sizeof kProgressDefault) : c.bytes) << c.what;
    }
}

TEST_F(SaveTest, AFailedWriteLeavesTheOldFileWhole) {
    // In the fresh folder this read creates both the folder and the default file that the writes
    // below replace.
    save_settings_read();
    save_settings_get()->music_volume = 2;
    ASSERT_TRUE(save_settings_write());
    std::string before = mf2test::read_file(settings_file());
    // The temporary file cannot be made: the write fails and the old file stays as it was.
    std::filesystem::create_directories(settings_file() + ".tmp");
    // Changed in memory only. After the failed write the file must still hold 2.
    save_settings_get()->music_volume = 9;
    EXPECT_FALSE(save_settings_write());
    EXPECT_EQ(mf2test::read_file(settings_file()), before);
    // With the blocking directory gone the same write succeeds, so the earlier failure left
    // nothing behind that stops a retry.
    std::filesystem::remove(settings_file() + ".tmp");
    EXPECT_TRUE(save_settings_write());
    EXPECT_EQ(static_cast<uint8_t>(mf2test::read_file(settings_file())[10]), 9);
}

}  // namespace
