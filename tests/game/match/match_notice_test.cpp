// The connection notice raised by the HUD's link indicator in an online match, and its order
// with the missing-device notice.
#include <gtest/gtest.h>

#include "engine/match_setup.h"
#include "match/hud.h"
#include "match/match_ctx.h"
#include "match/match_pause.h"
#include "match_session.h"
#include "netplay/svc.h"

namespace {

// Holds an online match at a link level the tests choose and checks which notice side_rec ends up
// showing. A test changes link_level, the service stub passes it to the match, and the next step()
// turns it into a notice and a change of HUD sprites. SetUp returns only once the link indicator
// is visible, so each test starts from a good link.
int32_t link_level = 3;

class ConnectionNotice : public mf2test::MatchSession {
protected:
    void SetUp() override {
        link_level = 3;
        svc_table.app_get_state = [] { return int32_t(4); };  // connected
        // The level sits at namespace scope, so the stub needs no capture and a test can change it
        // between steps. Every peer index gets the same answer.
        svc_table.netplay_peer_link_level = [](int32_t) { return link_level; };
        matchrun::options_t o;
        o.mode = GAME_MODE_ONLINE;
        o.control[0] = 0;  // a local human on side 0
        o.control[1] = 1;
        begin(o);  // no peers: the match starts at once
        for (int32_t t = 0; t < 1000 && !shown(HUD_SPR_LINK); ++t) step();
        ASSERT_TRUE(shown(HUD_SPR_LINK)) << "the link indicator appears with the HUD";
    }
    void TearDown() override {
        // The match stops while the stubs are still installed; only then do the services return to
        // their defaults.
        matchrun::stop();
        svc_reset_defaults();
        game_mode_set(GAME_MODE_FRONT_END);
    }
    bool in_use(int32_t i) const { return (m->hud.sprites[i].flags & SPR_IN_USE) != 0; }
    bool shown(int32_t i) const { return in_use(i) && !(m->hud.sprites[i].flags & SPR_HIDDEN); }
    int32_t notice() const { return m->side_rec->notice_shown; }
};

TEST_F(ConnectionNotice, ABadLinkRaisesNoticeOneWithoutFreezingAndAGoodOneClearsIt) {
    link_level = 1;
    step();
    EXPECT_EQ(notice(), MATCH_NOTICE_CONNECTION);
    EXPECT_EQ(m->freeze, 0) << "an online match is never frozen";
    EXPECT_FALSE(shown(HUD_SPR_LINK)) << "the indicator hides";
    EXPECT_TRUE(shown(HUD_SPR_LINK + 1)) << "the warning shows";
    const uint32_t tick = m->tick;
    step();
    EXPECT_EQ(m->tick, tick + 1) << "the match runs on under the notice";
    link_level = 2;
    step();
    EXPECT_EQ(notice(), 0);
    EXPECT_TRUE(shown(HUD_SPR_LINK));
    EXPECT_FALSE(shown(HUD_SPR_LINK + 1));
}

TEST_F(ConnectionNotice, NoticeOneReplacesNoticeTwoAndNotTheReverse) {
    game->device[0] = GAME_DEVICE_NONE;
    step();
    ASSERT_EQ(notice(), MATCH_NOTICE_NO_DEVICE);
    // The device is still missing here, so both causes hold at once and the result shows which
    // notice wins.
    link_level = 0;
    step();
    EXPECT_EQ(notice(), MATCH_NOTICE_CONNECTION) << "notice 1 replaces notice 2";
    for (int32_t t = 0; t < 3; ++t) step();
    EXPECT_EQ(notice(), MATCH_NOTICE_CONNECTION) << "notice 2 does not replace notice 1";
    link_level = 3;
    step();
    step();
    EXPECT_EQ(notice(), MATCH_NOTICE_NO_DEVICE) << "with the link back, the missing device shows again";
}

TEST_F(ConnectionNotice, NoNoticeUnderThePauseOverlay) {
    m->pause_allowed = 1;
    match_pause_open(m);
    // Level 1 raised the notice in the first test, so the open overlay is what holds it back here.
    link_level = 1;
    step();
    EXPECT_EQ(notice(), 0);
    EXPECT_EQ(m->side_rec->paused, 1);
}

}  // namespace
