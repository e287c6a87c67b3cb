// The session's pure rules: the peer-disconnection reasons, the places of the two players, and
// the session tick's timed hooks on the session's own clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "online/app.h"
#include "online/session.h"
#include "online_kit.h"

namespace {

using onlinekit::LogCapture;

// The match is by beginning and minds upper and lower case. The longer texts have to be tried
// before plain "disconnected", which they also begin with: requestedBy=remotePeer gives 1, while
// requestedBy=other falls through to 2. A text cut short, such as "disconnecte", matches nothing
// and gives 4.
TEST(SessionEvents, PeerDisconnectionReasonsTakeTheFirstTextTheyBeginWith)
{
    const struct {
        const char* reason;
        int32_t code;
    } cases[] = {
            {"disconnected?requestedBy=localPeer", 0},
            {"disconnected?requestedBy=remotePeer", 1},
            {"disconnected?requestedBy=remotePeer&more", 1},
            {"disconnected", 2},
            {"disconnected?requestedBy=other", 2},
            {"timeout", 3},
            {"timeout after 20 s", 3},
            {"Timeout", 4},
            {"DISCONNECTED", 4},
            {"disconnecte", 4},
            {"", 4},
            {"closed", 4},
    };
    for (const auto& c : cases) EXPECT_EQ(sm_peer_disconnect_reason(c.reason), c.code) << '"' << c.reason << '"';
}

// The map's entry at the local player's place holds local_slot, and the other entry the other
// slot. A client with local_slot 0 gets place 1 and the map 1, 0.
TEST(SessionPlaces, TheHostPlaysPlaceZero)
{
    const struct {
        int32_t local_slot;
        uint8_t is_host;
        int32_t place;
        int32_t map0, map1;
    } cases[] = {
            {0, 1, 0, 0, 1},
            {1, 1, 0, 1, 0},
            {0, 0, 1, 1, 0},
            {1, 0, 1, 0, 1},
    };
    for (const auto& c : cases) {
        sm_session_t session;
        session.local_slot = c.local_slot;
        session.is_host = c.is_host;
        EXPECT_EQ(sm_session_assign_places(session), c.place) << c.local_slot << "/" << int(c.is_host);
        EXPECT_EQ(session.slot_map[0], c.map0) << c.local_slot << "/" << int(c.is_host);
        EXPECT_EQ(session.slot_map[1], c.map1) << c.local_slot << "/" << int(c.is_host);
    }
}

// These outlive each case, so TickFixture sets them again before it runs a tick.
int joined_calls = 0;
bool joined_answer = false;
int expired_calls = 0;
bool on_joined()
{
    ++joined_calls;
    return joined_answer;
}
bool on_expired()
{
    ++expired_calls;
    return true;
}

// Points the global hooks at the counters above and puts a new session into state 8, where the
// timed hooks run.
struct TickFixture {
    LogCapture log;
    std::shared_ptr<sm_session_t> session = std::make_shared<sm_session_t>();
    std::shared_ptr<sm_app_t> app = std::make_shared<sm_app_t>();
    TickFixture(bool answer)
    {
        sm_hooks.sm_hook_session_joined = on_joined;
        sm_hooks.sm_hook_peer_wait_expired = on_expired;
        joined_calls = expired_calls = 0;
        joined_answer = answer;
        sm_session_reset(*session, true);
        session->session_req.begin();
        session->session_req.value.state = 8;
        session->joined_mark = session->idle_mark = 0.01f;
    }
    // Virtual seconds in frames of 1/60 s.
    void run(float seconds)
    {
        // The added half rounds to the nearest frame, since the cast alone would drop one when the
        // product lands just below a whole number.
        for (int frames = static_cast<int>(seconds * 60.0f + 0.5f); frames > 0; --frames)
            sm_session_tick(session, 1.0f / 60.0f, app);
    }
};

TEST(SessionTick, TheJoinedHookComesEveryTwoSecondsUntilItAnswersFalseAndTheWaitHookOnceAt90)
{
    {
        TickFixture f(false);
        f.run(1.9f);
        EXPECT_EQ(joined_calls, 0);
        f.run(0.2f);
        EXPECT_EQ(joined_calls, 1);
        // The clock is now near 102 s. The false answer has ended the joined hook, and the wait
        // hook has come only once although 90 s is well past.
        f.run(100.0f);
        EXPECT_EQ(joined_calls, 1);
        EXPECT_EQ(expired_calls, 1);
        EXPECT_TRUE(LogCapture::has("sm_85"));
    }
    {
        TickFixture f(true);
        // Calls fall near 2, 4, 6, 8 and 10 s, which makes five.
        f.run(10.1f);
        EXPECT_EQ(joined_calls, 5);
        // This stops near 89.1 s, just short of the wait; the next second crosses 90.
        f.run(79.0f);
        EXPECT_EQ(expired_calls, 0);
        f.run(1.0f);
        EXPECT_EQ(expired_calls, 1);
    }
    {
        // Only in state 8; the clock runs in every state.
        TickFixture f(true);
        f.session->session_req.value.state = 6;
        f.run(3.0f);
        EXPECT_EQ(joined_calls, 0);
        EXPECT_NEAR(f.session->clock, 3.0f, 0.01f);
    }
}

}  // namespace
