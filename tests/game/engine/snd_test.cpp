// The audio engine and cues over the audio stand-in's loopback output: cue table, banks present
// and missing, pan per instance, music volumes, net-play offers and the default-device switch.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio.h"
#include "engine/save.h"
#include "engine/snd.h"
#include "netplay/svc.h"
#include "platform/sys.h"
#include "support/test_support.h"

namespace {

constexpr uint32_t kRate = 16000;

double tone_hz(int32_t cue) { return 200.0 + 7.0 * cue; }

// Banks holding every cue except those in `missing`, each a tone of its own; all loop but those in
// `one_shots`.
void write_banks(const std::string& root, const std::set<int32_t>& missing, const std::set<int32_t>& one_shots = {}) {
    au_bank_data_t master, strings;
    master.strings = false;
    strings.strings = true;
    auto name = [&](const char* p) { strings.names.emplace_back(au_path_id(p), std::vector<char>(p, p + std::strlen(p) + 1)); };
    for (const char* bus : snd_bus_paths) master.bus_ids.push_back(au_path_id(bus)), name(bus);
    for (int32_t cue = 0; cue < SND_CUE_COUNT; ++cue) {
        if (missing.count(cue)) continue;
        au_bank_event_t e;
        e.id = au_path_id(snd_event_path(cue));
        e.bus = std::strncmp(snd_event_path(cue), "event:/music/", 13) == 0 ? SND_BUS_BGM : SND_BUS_SFX;
        e.flags = one_shots.count(cue) ? 0 : 1;  // a loop: a render long after the start still hears it
        e.volume = 0.5f;
        e.params = 1;
        e.rate = kRate;
        e.samples.resize(kRate / 4);
        for (size_t i = 0; i < e.samples.size(); ++i)
            e.samples[i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * tone_hz(cue) * i / kRate));
        master.events.push_back(std::move(e));
        name(snd_event_path(cue));
    }
    std::filesystem::create_directories(root + "/data/sets");
    auto put = [](const std::string& path, const std::vector<uint8_t>& b) {
        mf2test::write_file(path, std::string(b.begin(), b.end()));
    };
    put(root + "/" SND_MASTER_BANK, au_bank_serialise(master));
    put(root + "/" SND_STRINGS_BANK, au_bank_serialise(strings));
}

// Energy of one frequency in one channel of interleaved stereo (Goertzel).
double tone_energy(const std::vector<float>& stereo, int channel, double hz) {
    double w = 2 * M_PI * hz / AU_LOOPBACK_RATE, c = 2 * std::cos(w), s1 = 0, s2 = 0;
    for (size_t i = channel; i < stereo.size(); i += 2) {
        double s0 = stereo[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return (s1 * s1 + s2 * s2 - c * s1 * s2) / (stereo.size() / 2.0);
}

std::vector<float> render(int32_t frames) {
    std::vector<float> out(static_cast<size_t>(frames) * 2);
    EXPECT_EQ(au_system_render(snd_state.system, out.data(), frames), AU_OK);
    return out;
}

bool valid(snd_instance_t instance) { return au_event_is_valid(static_cast<au_event_t*>(instance)); }

struct SndTest : ::testing::Test {
    mf2test::TempDir dir;
    std::string old_cwd = std::filesystem::current_path();
    void start(const std::set<int32_t>& missing = {}, bool banks = true, const std::set<int32_t>& one_shots = {}) {
        if (banks) write_banks(dir.path(), missing, one_shots);
        std::filesystem::current_path(dir.path());
        snd_state.output = AU_OUTPUT_LOOPBACK;
        snd_init();
    }
    void TearDown() override {
        snd_shutdown();
        snd_state.output = AU_OUTPUT_AUTO;
        std::filesystem::current_path(old_cwd);
        svc_reset_defaults();
        au_drivers_override(nullptr, -1);
        save_settings_defaults(save_settings_get());
    }
};

TEST(SndPaths, TableHasEveryCueOnceWithTheCharacterBlocks) {
    std::set<std::string> seen;
    for (int32_t cue = 0; cue < SND_CUE_COUNT; ++cue) {
        ASSERT_NE(snd_event_path(cue), nullptr) << cue;
        seen.insert(snd_event_path(cue));
    }
    // Every path is distinct except nadri's three trails, which are Dravik's.
    EXPECT_EQ(seen.size(), static_cast<size_t>(SND_CUE_COUNT - 3));
    for (int k = 14; k < 17; ++k) EXPECT_STREQ(snd_event_path(11 * 17 + k), snd_event_path(3 * 17 + k));
    EXPECT_EQ(snd_event_path(-1), nullptr);
    EXPECT_EQ(snd_event_path(SND_CUE_COUNT), nullptr);
    const struct { int32_t cue; const char* path; } rows[] = {
        {0, "event:/sfx/char/tarvo/voice/Supersonic"},
        {12, "event:/sfx/char/tarvo/voice/SelectScreen"},
        {13, "event:/sfx/char/tarvo/sfx/Charge"},
        {14, "event:/sfx/disc/customs/TrailTarvo"},
        {16, "event:/sfx/disc/customs/TrailTarvo3"},
        {11 * 17 + 15, "event:/sfx/disc/customs/TrailDravik2"},  // nadri borrows Dravik's trail
        {12 * 17 + 6, "event:/sfx/char/Korbo/voice/Victory"},
        {237, "event:/sfx/disc/customs/TrailVantorek3"},
        {238, "event:/sfx/char/common/Slide"},
        {271, "event:/sfx/game/referee/Points1"},
        {280, "event:/sfx/game/referee/Points10"},
        {287, "event:/sfx/game/referee/Round4"},
        {298, "event:/sfx/ui/menu/Move"},
        {309, "event:/sfx/game/TimeUp"},
        {327, "event:/sfx/game/crowd/big/Reversal4"},
        {368, "event:/music/menu/MainMenu2"},
        {402, "snapshot:/Exmove"},
    };
    for (const auto& r : rows) EXPECT_STREQ(snd_event_path(r.cue), r.path) << r.cue;
}

TEST_F(SndTest, WithoutBanksEveryCallReturnsAndStartGivesNull) {
    start({}, false);
    EXPECT_FALSE(snd_state.ready);
    EXPECT_EQ(snd_cue_start(298), nullptr);
    EXPECT_EQ(snd_ui_play(299), nullptr);
    snd_instance_t kept = nullptr;
    EXPECT_EQ(snd_cue_play(1, 0.5f, 1.2f, nullptr, &kept), nullptr);
    EXPECT_EQ(kept, nullptr);
    snd_cue_set_param(&kept, 0, 1.0f);
    snd_cue_stop(&kept);
    snd_music_play(368);
    snd_music_param_set(true);
    snd_music_stop();
    snd_stop_all();
    snd_set_music_volume(0.5f);
    snd_set_sfx_volume(0.5f);
    snd_update();
    const uint8_t guid[16] = {1};
    snd_follow_default_device(guid);
    snd_shutdown();
}

TEST_F(SndTest, MissingEventPlaysNothingWhileTheOthersPlay) {
    start({309});
    ASSERT_TRUE(snd_state.ready);
    EXPECT_EQ(snd_state.events[309], nullptr);
    EXPECT_EQ(snd_cue_start(309), nullptr);
    ASSERT_NE(snd_cue_start(298), nullptr);
    snd_update();
    auto out = render(AU_LOOPBACK_RATE);
    double played = tone_energy(out, 0, tone_hz(298));
    EXPECT_GT(played, 100 * tone_energy(out, 0, tone_hz(309)));
    EXPECT_GT(played, 1e-4);
}

TEST_F(SndTest, MissingBusIsAStartUpFailure) {
    write_banks(dir.path(), {});
    // A strings bank that does not name the Jingles bus.
    au_bank_data_t strings;
    strings.strings = true;
    for (int b = 0; b < 4; ++b) {
        const char* p = snd_bus_paths[b];
        strings.names.emplace_back(au_path_id(p), std::vector<char>(p, p + std::strlen(p) + 1));
    }
    auto bytes = au_bank_serialise(strings);
    mf2test::write_file(dir.path() + "/" SND_STRINGS_BANK, std::string(bytes.begin(), bytes.end()));
    start({}, false);
    EXPECT_FALSE(snd_state.ready);
    EXPECT_EQ(snd_cue_start(298), nullptr);
}

TEST_F(SndTest, FivePannedPlaysInOneFrameKeepTheirOwnPan) {
    start();
    const float pans[] = {-1.0f, -0.5f, 0.25f, 0.5f, 1.0f, -0.75f};
    snd_instance_t inst[6];
    // Cues 10 apart: tones 70 Hz apart, well resolved in a one-second render.
    for (int i = 0; i < 6; ++i) ASSERT_NE(inst[i] = snd_cue_play(238 + 10 * i, pans[i], -1.0f, nullptr, nullptr), nullptr);
    snd_update();  // the sounds are created here, after every play of the frame
    for (int i = 0; i < 6; ++i) {
        au_channel_group_t* group = nullptr;
        float pan = 9.0f;
        ASSERT_EQ(au_event_get_channel_group(static_cast<au_event_t*>(inst[i]), &group), AU_OK);
        ASSERT_EQ(au_channel_group_get_pan(group, &pan), AU_OK);
        EXPECT_FLOAT_EQ(pan, pans[i]) << i;
    }
    // And the mix agrees: the first sound is left only, the fifth right only.
    auto out = render(AU_LOOPBACK_RATE);
    EXPECT_GT(tone_energy(out, 0, tone_hz(238)), 20 * tone_energy(out, 1, tone_hz(238)));
    EXPECT_GT(tone_energy(out, 1, tone_hz(278)), 20 * tone_energy(out, 0, tone_hz(278)));
}

TEST_F(SndTest, PanZeroSetsNoUserDataAndPitchAndReuseApply) {
    start();
    snd_instance_t a = snd_cue_play(250, 0.0f, 1.5f, nullptr, nullptr);
    ASSERT_NE(a, nullptr);
    void* data = reinterpret_cast<void*>(1);
    ASSERT_EQ(au_event_get_user_data(static_cast<au_event_t*>(a), &data), AU_OK);
    EXPECT_EQ(data, nullptr);
    float pitch = 0;
    au_event_get_pitch(static_cast<au_event_t*>(a), &pitch);
    EXPECT_FLOAT_EQ(pitch, 1.5f);
    // A valid instance is restarted, not duplicated.
    snd_instance_t out = nullptr;
    EXPECT_EQ(snd_cue_play(250, 0.0f, -1.0f, a, &out), a);
    EXPECT_EQ(out, a);
    // Stopped and freed, the handle is invalid and a new instance is made.
    au_event_stop(static_cast<au_event_t*>(a), AU_STOP_IMMEDIATE);
    snd_update();
    EXPECT_FALSE(valid(a));
    snd_instance_t b = snd_cue_play(250, 0.0f, -1.0f, a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_NE(b, a);
}

TEST_F(SndTest, MusicFollowsTheSettingsVolumesAndKeepsItsInstance) {
    start();
    save_settings_get()->music_volume = 3;
    snd_music_play(368);
    snd_instance_t first = snd_state.music;
    ASSERT_NE(first, nullptr);
    float v = 0;
    for (int bus : {SND_BUS_BGM, SND_BUS_JINGLES}) {
        au_bus_get_volume(snd_state.buses[bus], &v);
        EXPECT_NEAR(v, 0.3f, 1e-6) << bus;
    }
    au_bus_get_volume(snd_state.buses[SND_BUS_SFX], &v);
    EXPECT_FLOAT_EQ(v, 1.0f);
    snd_update();
    snd_event_set_paused(first, true);
    save_settings_get()->music_volume = 7;
    snd_music_play(368);  // the same cue: same instance, volume again, un-paused
    EXPECT_EQ(snd_state.music, first);
    bool paused = true;
    au_event_get_paused(static_cast<au_event_t*>(first), &paused);
    EXPECT_FALSE(paused);
    au_bus_get_volume(snd_state.buses[SND_BUS_BGM], &v);
    EXPECT_NEAR(v, 0.7f, 1e-6);
    // The music parameter: 0.0 when the flag is set.
    snd_music_param_set(true);
    uint32_t id;
    au_event_desc_t* desc;
    au_event_get_description(static_cast<au_event_t*>(first), &desc);
    au_event_desc_get_parameter_id(desc, 0, &id);
    float p = 5;
    au_event_get_parameter_by_id(static_cast<au_event_t*>(first), id, &p);
    EXPECT_FLOAT_EQ(p, 0.0f);
    // Another cue replaces it; the old one fades out and frees itself.
    snd_music_play(356);
    EXPECT_NE(snd_state.music, first);
    EXPECT_EQ(snd_state.music_cue, 356);
    for (int i = 0; i < 10; ++i) snd_update();
    EXPECT_FALSE(valid(first));
    // Music stopped with everything else starts again when asked for, even the same cue.
    snd_stop_all();
    for (int i = 0; i < 10; ++i) snd_update();
    snd_music_play(356);
    ASSERT_TRUE(valid(snd_state.music));
    snd_update();
    EXPECT_GT(tone_energy(render(AU_LOOPBACK_RATE / 2), 0, tone_hz(356)), 1e-4);
    snd_music_stop();
    EXPECT_EQ(snd_state.music, nullptr);
    EXPECT_EQ(snd_state.music_cue, 0);
}

// A playing sound takes its bus's new volume at the next update, and keeps it over the updates
// that follow.
TEST_F(SndTest, APlayingSoundFollowsItsBusVolumeAtTheNextUpdate) {
    start();
    snd_set_music_volume(1.0f);
    snd_music_play(368);
    snd_update();
    // The output eases a gain change in over its first frames: those are mixed and left out.
    auto energy = [] {
        for (int i = 0; i < 5; ++i) snd_update();
        render(AU_LOOPBACK_RATE / 50);
        return tone_energy(render(AU_LOOPBACK_RATE / 4), 0, tone_hz(368));
    };
    const double full = energy();
    ASSERT_GT(full, 1e-4);
    snd_set_music_volume(0.5f);
    const double half = energy();
    EXPECT_NEAR(half / full, 0.25, 0.03) << "a quarter of the energy at half the volume";
    EXPECT_NEAR(energy() / full, 0.25, 0.03);
    snd_set_music_volume(1.0f);
    EXPECT_NEAR(energy() / full, 1.0, 0.05);
}

// Net play's side of slots 131 and 134.
int offers;
bool take_play(int32_t, float, void*, void** out) {
    ++offers;
    if (out) *out = snd_event_play(260, 0.0f, nullptr);  // what net play would hand back
    return true;
}
bool refuse_pitch(void**, float) { return false; }

TEST_F(SndTest, NetPlayTakesCuesButNeverInterfaceSounds) {
    start();
    offers = 0;
    svc_table.netplay_sound_play = take_play;
    svc_table.netplay_sound_pitch = refuse_pitch;
    EXPECT_EQ(snd_cue_start(252), nullptr);
    EXPECT_EQ(offers, 1);
    EXPECT_NE(snd_ui_play(298), nullptr);
    EXPECT_EQ(offers, 1);
    // Taken with a pitch that net play refuses: the pitch goes on the returned instance.
    snd_instance_t out = nullptr;
    snd_cue_play(253, 0.0f, 0.5f, nullptr, &out);
    ASSERT_NE(out, nullptr);
    float pitch = 0;
    au_event_get_pitch(static_cast<au_event_t*>(out), &pitch);
    EXPECT_FLOAT_EQ(pitch, 0.5f);
}

TEST_F(SndTest, PostedDefaultDeviceChangeSwitchesTheOutputOnce) {
    au_driver_t drivers[2] = {};
    std::snprintf(drivers[0].name, sizeof drivers[0].name, "Speakers");
    std::snprintf(drivers[1].name, sizeof drivers[1].name, "Headset");
    au_device_guid(drivers[0].name, drivers[0].guid);
    au_device_guid(drivers[1].name, drivers[1].guid);
    au_drivers_override(drivers, 2);
    au_device_listener_register(sys_default_device_changed);
    start();
    ASSERT_TRUE(snd_state.ready);
    snd_music_play(368);
    snd_instance_t music = snd_state.music;
    snd_update();
    uint32_t before = snd_state.device_switches;
    std::thread([&] { au_default_device_post(drivers[1].guid); }).join();
    sys_input_t input{};
    sys_poll(&input);
    sys_poll(&input);
    int32_t driver = -1;
    au_system_get_driver(snd_state.system, &driver);
    EXPECT_EQ(driver, 1);
    EXPECT_EQ(snd_state.device_switches, before + 1);
    // The output still plays after the switch, and what played before goes on.
    EXPECT_TRUE(valid(music));
    snd_update();
    EXPECT_GT(tone_energy(render(AU_LOOPBACK_RATE / 2), 0, tone_hz(368)), 1e-4);
    ASSERT_NE(snd_cue_start(298), nullptr);
    snd_update();
    EXPECT_GT(tone_energy(render(4800), 0, tone_hz(298)), 1e-4);
    // The device list itself changing its default reports the new one too.
    std::swap(drivers[0], drivers[1]);
    std::thread([&] { au_drivers_override(drivers, 2); }).join();
    sys_poll(&input);
    au_system_get_driver(snd_state.system, &driver);
    EXPECT_EQ(driver, 0);  // "Headset" is first now
    // An unknown device leaves the output alone.
    const uint8_t unknown[16] = {0xAB};
    uint32_t switches = snd_state.device_switches;
    snd_follow_default_device(unknown);
    EXPECT_EQ(snd_state.device_switches, switches);
    au_device_listener_register(nullptr);
}

TEST_F(SndTest, StopAllStopsEveryBus) {
    start();
    snd_instance_t a = snd_cue_start(240), b = snd_cue_start(360);
    snd_update();
    snd_stop_all();
    for (int i = 0; i < 10; ++i) snd_update();
    EXPECT_FALSE(valid(a));
    EXPECT_FALSE(valid(b));
}

TEST(SndContent, GeneratedBanksResolveEveryCue) {
    const char* content = std::getenv("MF2_CONTENT_DIR");
    if (!content || !std::filesystem::exists(std::string(content) + "/sets/MasterBank.bank")) GTEST_SKIP();
    std::string old = std::filesystem::current_path();
    std::filesystem::current_path(std::filesystem::path(content).parent_path());
    snd_state.output = AU_OUTPUT_NOSOUND;
    snd_init();
    EXPECT_TRUE(snd_state.ready);
    int resolved = 0;
    for (int32_t cue = 0; cue < SND_CUE_COUNT; ++cue) resolved += snd_state.events[cue] != nullptr;
    EXPECT_EQ(resolved, SND_CUE_COUNT);
    snd_shutdown();
    snd_state.output = AU_OUTPUT_AUTO;
    std::filesystem::current_path(old);
}

// Sounds take the first free instance: one started after others goes on playing, is stopped and
// ends when those before it have ended, and a sound started after that takes a freed one.
TEST_F(SndTest, ASoundStartedAfterOthersStillPlaysAndStopsOnceTheyEnd) {
    start();
    auto updates = [] {
        for (int i = 0; i < 10; ++i) snd_update();
    };
    snd_instance_t a = snd_cue_start(240), b = snd_cue_start(250), c = snd_cue_start(260);
    snd_update();
    snd_event_stop(a);
    snd_event_stop(b);
    updates();
    EXPECT_FALSE(valid(a));
    EXPECT_FALSE(valid(b));
    ASSERT_TRUE(valid(c));
    render(AU_LOOPBACK_RATE / 50);  // the stopped ones' fade
    const double playing = tone_energy(render(AU_LOOPBACK_RATE / 4), 0, tone_hz(260));
    EXPECT_GT(playing, 1e-4);
    snd_instance_t d = snd_cue_start(280);
    snd_update();
    snd_event_stop(c);
    updates();
    EXPECT_FALSE(valid(c)) << "the later sound's stop is carried out";
    ASSERT_TRUE(valid(d));
    render(AU_LOOPBACK_RATE / 50);
    const std::vector<float> after = render(AU_LOOPBACK_RATE / 4);
    // (The other tone leaks a little into this one's band.)
    EXPECT_LT(tone_energy(after, 0, tone_hz(260)), playing / 100);
    EXPECT_GT(tone_energy(after, 0, tone_hz(280)), 1e-4);
}

// A one-shot ends by itself once its sound has played out (a quarter of a second here); a loop
// goes on until stopped.
TEST_F(SndTest, AOneShotEndsAfterItsSoundAndALoopPlaysOn) {
    start({}, true, {240});
    snd_instance_t once = snd_cue_start(240), loop = snd_cue_start(260);
    snd_update();
    EXPECT_GT(tone_energy(render(AU_LOOPBACK_RATE / 10), 0, tone_hz(240)), 1e-4);
    snd_update();
    EXPECT_TRUE(valid(once)) << "still playing";
    render(AU_LOOPBACK_RATE / 5);
    for (int i = 0; i < 3; ++i) snd_update();
    EXPECT_FALSE(valid(once)) << "ended with its sound";
    for (int round = 0; round < 3; ++round) {
        render(AU_LOOPBACK_RATE / 2);
        for (int i = 0; i < 3; ++i) snd_update();
    }
    ASSERT_TRUE(valid(loop));
    EXPECT_GT(tone_energy(render(AU_LOOPBACK_RATE / 4), 0, tone_hz(260)), 1e-4);
}

}  // namespace
