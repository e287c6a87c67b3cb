// Spectate frames: the header of frame 0, the frame store of a watcher, and the playback the
// session tick runs.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ByteStream.h"
#include "online/app.h"
#include "online/session.h"
#include "online/spectate.h"
#include "online/spectate_frames.h"
#include "online_kit.h"
#include "transport/SessionId.h"

namespace {

using Galewind::Spectate::Frame;
using onlinekit::LogCapture;

// The hooks are free functions with no link to a fixture, so what they record lives in these
// globals. PlaybackFixture empties them when it is built, which keeps one test's frames out of the
// next.
std::vector<std::vector<uint8_t>> watched;
int batches_done = 0;
void record_watch(const uint8_t* data, uint32_t length) { watched.emplace_back(data, data + length); }
void record_batch() { ++batches_done; }

std::vector<uint8_t> header_of(const sm_session_player_t (&players)[2])
{
    Galewind::obytestream stream;
    sm_spectate_write_header(stream, players);
    return stream.bytes();
}

// The second player has an empty display name and platform kind 9, to cover a zero-length text and
// a kind that the reader replaces.
void name_players(sm_session_player_t (&players)[2])
{
    players[0].profile.user_id = "alice";
    players[0].profile.display_name = "Alice";
    players[0].profile.platform_user = "a-1";
    players[0].profile.platform_kind = 2;
    players[1].profile.user_id = "bob";
    players[1].profile.display_name = "";
    players[1].profile.platform_user = "b-2";
    players[1].profile.platform_kind = 9;
}

TEST(SpectateHeader, IsWrittenLittleEndianAndReadBack)
{
    LogCapture log;
    sm_session_player_t sender[2];
    name_players(sender);
    const std::vector<uint8_t> bytes = header_of(sender);
    // Two bytes, low byte first, open the header. Then comes an eight-byte length of 5 and the
    // text itself with no terminator.
    const std::vector<uint8_t> start = {1, 0, 5, 0, 0, 0, 0, 0, 0, 0, 'a', 'l', 'i', 'c', 'e'};
    ASSERT_GE(bytes.size(), start.size());
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + start.size()), start);
    // Each player takes three eight-byte lengths and a four-byte kind, 28 bytes, so 2 + 56 bytes
    // are fixed. The texts add 19, for 77 in all.
    EXPECT_EQ(bytes.size(), 2u + 2 * (3 * 8 + 4) + 5 + 5 + 3 + 3 + 0 + 3);

    std::vector<uint8_t> frame = bytes;
    frame.push_back(0xee);  // the payload after the header
    sm_session_player_t watcher[2];
    // The result is the header's own length, not the frame's, because playback needs to know where
    // the payload begins.
    EXPECT_EQ(sm_spectate_read_header(frame.data(), frame.size(), watcher), bytes.size());
    EXPECT_EQ(watcher[0].profile.user_id, "alice");
    EXPECT_EQ(watcher[0].profile.display_name, "Alice");
    EXPECT_EQ(watcher[0].profile.platform_kind, 2);
    EXPECT_EQ(watcher[1].profile.user_id, "bob");
    EXPECT_EQ(watcher[1].profile.platform_user, "b-2");
    EXPECT_EQ(watcher[1].profile.platform_kind, 6);  // 9 is unknown

    sender[0].profile.platform_kind = -3;
    // The explicit length 5 keeps the zero byte and "cd" in the string. All five bytes are written
    // and skipped on reading, so the returned size still matches although the stored id is
    // shorter.
    sender[0].profile.user_id = std::string("ab\0cd", 5);
    const std::vector<uint8_t> negative = header_of(sender);
    EXPECT_EQ(sm_spectate_read_header(negative.data(), negative.size(), watcher), negative.size());
    EXPECT_EQ(watcher[0].profile.platform_kind, -3);
    EXPECT_EQ(watcher[0].profile.user_id, "ab");  // cut at the first zero byte
}

TEST(SpectateHeader, AHeaderRunningPastItsFrameIsRefusedAndChangesNothing)
{
    LogCapture log;
    sm_session_player_t sender[2];
    name_players(sender);
    const std::vector<uint8_t> bytes = header_of(sender);
    // Tries each proper prefix, from no bytes to one byte short. Even when the first user id is
    // complete the record must keep "kept", so nothing may be stored until the whole header has
    // been read.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        sm_session_player_t watcher[2];
        watcher[0].profile.user_id = "kept";
        EXPECT_EQ(sm_spectate_read_header(bytes.data(), cut, watcher), 0u) << "cut at " << cut;
        EXPECT_EQ(watcher[0].profile.user_id, "kept") << "cut at " << cut;
    }
    // A length field claiming more than the frame holds, up to 2^64 - 1.
    for (uint64_t claimed : {uint64_t(6), uint64_t(1) << 40, ~uint64_t(0)}) {
        std::vector<uint8_t> lying = bytes;
        // Offset 2 is the length of the first user id. The largest claim would wrap around if it
        // were added to an offset before the comparison.
        std::memcpy(lying.data() + 2, &claimed, 8);
        // Leaves exactly the five letters of "alice" behind the length field, so a claim of 6 is
        // one byte too many.
        lying.resize(2 + 8 + 5);
        sm_session_player_t watcher[2];
        EXPECT_EQ(sm_spectate_read_header(lying.data(), lying.size(), watcher), 0u) << claimed;
    }
}

// Only the first origin byte varies, which is enough to tell senders apart; the other bytes are
// zeroed so that equal numbers give equal ids.
Frame frame_of(uint64_t number, const std::string& data, uint8_t origin = 1)
{
    Frame frame;
    frame.frameType = 1;
    frame.sequence = number;
    frame.data = data;
    frame.origin.fill(0);
    frame.origin[0] = origin;
    return frame;
}

// Gives the text key under which the store files frames from frame_of with the same origin byte.
std::string key_of(uint8_t origin)
{
    Galewind::SessionId id{};
    id[0] = origin;
    return Galewind::sessionIdToString(id);
}

TEST(SpectateStore, FramesAreStoredOnceInPlacesSizedByTheirNumbers)
{
    LogCapture log;
    auto spectate = sm_spectate_create();
    // The frames arrive out of order and number 1 comes twice. The first copy wins, so the later
    // data must not replace "one".
    sm_spectate_store_frames(spectate, {frame_of(1, "one"), frame_of(0, "zero"), frame_of(1, "other data")});
    const sm_spectate_sender_t& sender = spectate->frames.at(key_of(1));
    EXPECT_EQ(sender.slots.size(), 2048u);
    EXPECT_EQ(std::string(sender.slots[1].data.begin(), sender.slots[1].data.end()), "one");
    EXPECT_TRUE(sender.slots[0].present);
    EXPECT_FALSE(sender.slots[2].present);

    // Small numbers get 2048 places; a number beyond them grows the list to twice that number, so
    // 5000 gives 10000 places. Number 10001 no longer fits and gives 20002.
    sm_spectate_store_frames(spectate, {frame_of(5000, "far", 2)});
    EXPECT_EQ(spectate->frames.at(key_of(2)).slots.size(), 10000u);
    sm_spectate_store_frames(spectate, {frame_of(10001, "next", 2)});
    EXPECT_EQ(spectate->frames.at(key_of(2)).slots.size(), 20002u);
    // Senders are listed in order of arrival, and each once, although the second one stored frames
    // in two calls.
    EXPECT_EQ(spectate->senders, (std::vector<std::string>{key_of(1), key_of(2)}));
}

TEST(SpectateStore, FramesFarAheadAreDroppedAndLoggedOncePerSender)
{
    LogCapture log;
    auto spectate = sm_spectate_create();
    // The first three numbers lie beyond the limit. They must neither enlarge the list, which
    // stays at 2048 places, nor stop frame 3 of the same call from being stored.
    sm_spectate_store_frames(spectate, {frame_of(1000000000, "a"), frame_of(~uint64_t(0), "b"),
                                        frame_of(sm_spectate_max_ahead + 1, "c"), frame_of(3, "d")});
    const sm_spectate_sender_t& sender = spectate->frames.at(key_of(1));
    EXPECT_EQ(sender.slots.size(), 2048u);
    EXPECT_TRUE(sender.slots[3].present);
    int dropped = 0;
    // Each matching line counts as one, so three dropped frames from one sender must leave a
    // single log line.
    for (const std::string& line : LogCapture::lines()) dropped += line.find("dropped") != std::string::npos;
    EXPECT_EQ(dropped, 1);
    // Exactly the limit is still stored.
    sm_spectate_store_frames(spectate, {frame_of(sm_spectate_max_ahead, "e")});
    EXPECT_TRUE(spectate->frames.at(key_of(1)).slots[sm_spectate_max_ahead].present);
}

// Sets up a session that is watching: hooks recording, spectate request begun, role 2 and state 3.
// Tests then store frames and call tick.
struct PlaybackFixture {
    LogCapture log;
    std::shared_ptr<sm_session_t> session = std::make_shared<sm_session_t>();
    std::shared_ptr<sm_app_t> app = std::make_shared<sm_app_t>();

    PlaybackFixture()
    {
        sm_hooks.sm_hook_watch_data = record_watch;
        sm_hooks.sm_hook_watch_batch_done = record_batch;
        watched.clear();
        batches_done = 0;
        sm_session_reset(*session, true);
        session->spectate->spectate_req.begin();
        session->spectate->role = 2;
        session->spectate->spectate_req.value.state = 3;
    }
    void tick(float seconds = 0.016f)
    {
        // The clock moves before playback runs, since the wait for the next frame is measured in
        // session time and not in real time.
        session->clock += seconds;
        sm_spectate_playback(session, app);
    }
    // Frame 0 carries the player header in front of its payload; later frames are payload only.
    // Playback strips the header, so tests expect just the payload.
    std::vector<uint8_t> frame0(const std::string& payload)
    {
        sm_session_player_t players[2];
        name_players(players);
        std::vector<uint8_t> bytes = header_of(players);
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return bytes;
    }
    void store(uint64_t number, const std::vector<uint8_t>& bytes, uint8_t origin = 1)
    {
        sm_spectate_store_frames(session->spectate, {frame_of(number, std::string(bytes.begin(), bytes.end()), origin)});
    }
    void store(uint64_t number, const std::string& text, uint8_t origin = 1)
    {
        sm_spectate_store_frames(session->spectate, {frame_of(number, text, origin)});
    }
    std::vector<std::string> played() const
    {
        std::vector<std::string> texts;
        for (const auto& bytes : watched) texts.emplace_back(bytes.begin(), bytes.end());
        return texts;
    }
};

TEST(SpectatePlayback, WaitsForFrameZeroThenPlaysEveryReadyFrameInOneTick)
{
    PlaybackFixture f;
    // Frame 1 is ready, but without frame 0 there is no header and no start, so it has to wait in
    // the store.
    f.store(1, "p1");
    f.tick();
    EXPECT_TRUE(watched.empty());
    f.store(0, f.frame0("p0"));
    f.store(2, "p2");
    f.tick();
    EXPECT_EQ(f.played(), (std::vector<std::string>{"p0", "p1", "p2"}));
    // Playing frame 0 also copies its header into the session's players, with the unknown kind 9
    // turned into 6.
    EXPECT_EQ(f.session->players[0].profile.user_id, "alice");
    EXPECT_EQ(f.session->players[1].profile.platform_kind, 6);
}

TEST(SpectatePlayback, TwoSendersAreEachPlayedInOrderWhateverTheMapsIterationOrder)
{
    PlaybackFixture f;
    // Find two origins whose keys iterate opposite to the order they arrive in.
    uint8_t first = 1, second = 2;
    // Key order in the map is not known beforehand, so this searches for an origin stored second
    // but visited first. If none is found, second stays 2 and the later assertion on the order
    // decides.
    for (uint8_t candidate = 2; candidate < 200; ++candidate) {
        auto probe = sm_spectate_create();
        sm_spectate_store_frames(probe, {frame_of(0, "x", 1), frame_of(0, "x", candidate)});
        if (probe->frames.begin()->first == key_of(candidate)) {
            second = candidate;
            break;
        }
    }
    f.store(0, f.frame0("a0"), first);
    f.store(1, "a1", first);
    f.tick();
    EXPECT_EQ(f.played(), (std::vector<std::string>{"a0", "a1"}));
    // The second sender's first frame arrives after playback began.
    ASSERT_EQ(f.session->spectate->frames.begin()->first, key_of(first));
    f.store(0, f.frame0("b0"), second);
    f.store(2, "a2", first);
    f.store(1, "b1", second);
    ASSERT_EQ(f.session->spectate->frames.begin()->first, key_of(second)) << "keys iterate in arrival order";
    f.tick();
    // The map now visits the second sender first, yet a2 comes before b0. Playback must follow the
    // arrival list, and a sender joining late must not disturb the position of the first.
    EXPECT_EQ(f.played(), (std::vector<std::string>{"a0", "a1", "a2", "b0", "b1"}));
    f.store(3, "a3", first);
    f.store(2, "b2", second);
    f.tick();
    EXPECT_EQ(f.played().back(), "b2");
    // The five frames from before plus a3 and b2; a larger number would mean that some frame was
    // played twice.
    EXPECT_EQ(f.played().size(), 7u);
}

TEST(SpectatePlayback, ASenderWithABadHeaderNeverStartsAndAThirdSenderStopsPlayback)
{
    {
        PlaybackFixture f;
        std::vector<uint8_t> bad = f.frame0("x");
        // The header alone needs 77 bytes, so 20 cut it off in the middle of the first player.
        bad.resize(20);
        f.store(0, bad, 1);
        // This frame is sound, but its sender has no usable frame 0 and so never starts. The other
        // sender must still play.
        f.store(1, "never", 1);
        f.store(0, f.frame0("good"), 2);
        f.tick();
        EXPECT_EQ(f.played(), std::vector<std::string>{"good"});
        f.tick();
        EXPECT_EQ(f.played().size(), 1u);
    }
    {
        // Each of the three frames is valid by itself; the number of senders alone keeps all of
        // them from being played.
        PlaybackFixture f;
        f.store(0, f.frame0("1"), 1);
        f.store(0, f.frame0("2"), 2);
        f.store(0, f.frame0("3"), 3);
        f.tick();
        EXPECT_TRUE(watched.empty());
    }
    {
        PlaybackFixture f;
        // Role 1 does not watch, so even a good frame 0 in the store is not played.
        f.session->spectate->role = 1;
        f.store(0, f.frame0("sender role"), 1);
        f.tick();
        EXPECT_TRUE(watched.empty());
    }
}

TEST(SpectatePlayback, FiveSecondsWithoutAFrameEndTheBatchOnce)
{
    PlaybackFixture f;
    f.store(0, f.frame0("p0"), 1);
    f.tick();
    ASSERT_EQ(watched.size(), 1u);
    for (int i = 0; i < 300; ++i) f.tick(0.016f);  // 4.8 s
    EXPECT_EQ(batches_done, 0);
    f.store(1, "p1", 1);  // a frame resets the wait
    f.tick(0.016f);
    // Over 9.6 s have passed since p0 but only 4.8 s since p1, so the batch is still open only if
    // the wait restarted with p1.
    for (int i = 0; i < 300; ++i) f.tick(0.016f);
    EXPECT_EQ(batches_done, 0);
    // Adds 0.32 s, which takes the wait to about 5.12 s and past the limit.
    for (int i = 0; i < 20; ++i) f.tick(0.016f);
    EXPECT_EQ(batches_done, 1);
    // Another 1.6 s without a frame must not report the end a second time.
    for (int i = 0; i < 100; ++i) f.tick(0.016f);
    EXPECT_EQ(batches_done, 1);
}

}  // namespace
