// The hook table's defaults, the log-code text and the settings table with its file.
#include "online/online.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

namespace {

// Pins down what the online layer offers before anything is installed or loaded: a hook table
// filled with harmless entries, a short text for a log code, and built-in settings that a file can
// override. The hook checks look at a fresh table and at the global one, so the global must be
// untouched or put back by whatever ran earlier. The settings tests share a fixture that writes a
// temporary file and afterwards restores the built-in values, because loaded settings outlast a
// test.
TEST(OnlineHooks, DefaultsAreHarmless) {
    const sm_hooks_t hooks = sm_hooks_defaults();
    // Every entry is filled, so the layer may call any of them before net play installs its own.
    const auto* cells = reinterpret_cast<void* const*>(&hooks);
    // The table is read as 45 consecutive pointers, so the count must follow the struct: with a
    // hook added the last entry goes unchecked, with one removed the loop reads past the end.
    for (int i = 0; i < 45; ++i) EXPECT_NE(cells[i], nullptr) << "entry " << i;
    EXPECT_EQ(sm_hooks.sm_log_hook, &sm_log_nop);
    EXPECT_EQ(sm_hooks.sm_hook_client_version, &sm_client_version_empty);
    EXPECT_STREQ(hooks.sm_hook_client_version(), "");
    EXPECT_STREQ(hooks.sm_hook_spectate_id(), "");
    const char* name = "Ann";
    // On char pointers this compares addresses: the caller's own pointer must come back, not a
    // copy of the text.
    EXPECT_EQ(hooks.sm_hook_display_name(name), name);
    EXPECT_TRUE(hooks.sm_hook_local_is_player());
    uint32_t member = 7;
    // The 7 shows that a refused call leaves the output argument as it was.
    EXPECT_FALSE(hooks.sm_hook_place_user(0, &member));
    EXPECT_EQ(member, 7u);
    for (auto query : {hooks.sm_hook_is_count_three, hooks.sm_hook_is_count_two, hooks.sm_hook_match_ready,
                       hooks.sm_hook_session_joined, hooks.sm_hook_peer_wait_expired})
        EXPECT_FALSE(query());
    const uint8_t bytes[2] = {1, 2};
    EXPECT_FALSE(hooks.sm_hook_settings_sent(bytes, 2, "t", 1));
    EXPECT_FALSE(hooks.sm_hook_member_data_sent(0, bytes, 2));
    sm_log_nop("%s %d", "ignored", 1);
}

TEST(OnlineHooks, SharedArgumentsAreReleased) {
    const sm_hooks_t hooks = sm_hooks_defaults();
    // The scene and peer hooks take their pointer by value and keep nothing.
    auto scene = std::shared_ptr<Galewind::Scene>(reinterpret_cast<Galewind::Scene*>(new int(1)),
                                                  [](Galewind::Scene* p) { delete reinterpret_cast<int*>(p); });
    // The pointer really leads to an int, which the deleter casts back, so the hook must not look
    // inside it.
    hooks.sm_hook_session_scene(scene);
    EXPECT_EQ(scene.use_count(), 1);
    auto peer = std::shared_ptr<Galewind::IScenePeer>(reinterpret_cast<Galewind::IScenePeer*>(new int(2)),
                                                      [](Galewind::IScenePeer* p) { delete reinterpret_cast<int*>(p); });
    hooks.sm_hook_peer_joined(peer);
    hooks.sm_hook_peer_disconnected(peer, 3);
    EXPECT_EQ(peer.use_count(), 1);
}

TEST(OnlineHooks, LogCodeText) {
    // Codes are padded to two digits and the text is cut at nine characters: 5 gives sm_05, while
    // 1234567 loses its last digit.
    const struct {
        int code;
        const char* text;
    } cases[] = {{5, "sm_05"}, {0, "sm_00"}, {19, "sm_19"}, {133, "sm_133"}, {1234567, "sm_123456"}};
    for (const auto& c : cases) EXPECT_STREQ(sm_log_code(c.code), c.text) << c.code;
    // One buffer: the next call overwrites the text.
    const char* first = sm_log_code(1);
    EXPECT_EQ(sm_log_code(2), first);
    EXPECT_STREQ(first, "sm_02");
}

class OnlineSettings : public ::testing::Test {
protected:
    void TearDown() override {
        // A null path drops what the test loaded. Teardown also runs after a failed assertion, so
        // the next test still starts from the built-in values.
        sm_settings_load(nullptr, nullptr);
        std::filesystem::remove(path_);
    }
    const char* write(const char* text) {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the loader opens it.
        std::ofstream(path_) << text;
        return path_.c_str();
    }
    std::string path_ = (std::filesystem::temp_directory_path() /
                         ("mf2_online_settings_" + std::to_string(::getpid()))).string();
};

TEST_F(OnlineSettings, BuiltInValues) {
    EXPECT_EQ(sm_setting(sm_setting_t::endpoint_1), "http://127.0.0.1:48080");
    EXPECT_EQ(sm_setting(sm_setting_t::app_id), "480");
    EXPECT_EQ(sm_setting(sm_setting_t::login_refused), "Login failed : ");
    EXPECT_EQ(sm_setting(sm_setting_t::spectate_peer_id).size(), 16u);
    EXPECT_STREQ(sm_setting_key(sm_setting_t::app_id), "app-id");
    // Keys are unique, so every value can be overridden.
    for (int i = 0; i < static_cast<int>(sm_setting_t::count); ++i)
        for (int j = i + 1; j < static_cast<int>(sm_setting_t::count); ++j)
            EXPECT_STRNE(sm_setting_key(sm_setting_t(i)), sm_setting_key(sm_setting_t(j)));
}

TEST_F(OnlineSettings, FileOverridesAndBadFilesChangeNothing) {
    std::string message;
    // Covers a comment, an empty line, blanks around key and value, and a carriage return before
    // the line end.
    ASSERT_TRUE(sm_settings_load(write("# test\n\n  endpoint.2 = http://10.0.0.1:9 \r\nlogin.refused=No: \n"), &message))
        << message;
    EXPECT_EQ(sm_setting(sm_setting_t::endpoint_2), "http://10.0.0.1:9");
    EXPECT_EQ(sm_setting(sm_setting_t::login_refused), "No:");
    EXPECT_EQ(sm_setting(sm_setting_t::endpoint_1), "http://127.0.0.1:48080");

    // A later file replaces the earlier overrides as a whole; a bad line keeps what was loaded.
    const struct {
        const char* text;
        const char* line;
    } bad[] = {{"endpoint.1 = a\nno-such-key = b\n", ":2:"}, {"endpoint.1 = a\nendpoint.3\n", ":2:"}};
    for (const auto& b : bad) {
        EXPECT_FALSE(sm_settings_load(write(b.text), &message)) << b.text;
        EXPECT_NE(message.find(b.line), std::string::npos) << message;
        EXPECT_EQ(sm_setting(sm_setting_t::endpoint_2), "http://10.0.0.1:9");
        EXPECT_EQ(sm_setting(sm_setting_t::endpoint_1), "http://127.0.0.1:48080");
    }
    EXPECT_FALSE(sm_settings_load("/nonexistent/online.settings", &message));
    EXPECT_NE(message.find("/nonexistent/online.settings"), std::string::npos);

    ASSERT_TRUE(sm_settings_load(write("endpoint.1 = http://127.0.0.1:1\n"), &message));
    EXPECT_EQ(sm_setting(sm_setting_t::endpoint_1), "http://127.0.0.1:1");
    EXPECT_EQ(sm_setting(sm_setting_t::endpoint_2), "");
    // Null counts as success, not as a missing file.
    ASSERT_TRUE(sm_settings_load(nullptr, &message));
    EXPECT_EQ(sm_setting(sm_setting_t::endpoint_1), "http://127.0.0.1:48080");
}

}  // namespace
