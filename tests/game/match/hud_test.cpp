// The HUD's online indicators, with the service table's members filled in by the test.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/match_setup.h"

#include "match/hud.h"
#include "match_session.h"
#include "netplay/svc.h"

namespace {

uint32_t rtt_ms = 0;

class Hud : public mf2test::MatchSession {
protected:
    void TearDown() override {
        svc_reset_defaults();
        MatchSession::TearDown();
    }
};

TEST_F(Hud, ThePingShowsTheOtherPlacesRoundTripCappedAt999) {
    begin();
    svc_table.netplay_peer_rtt_ms = [](int32_t) { return rtt_ms; };
    hud_ping_show(m);
    sprite_t* text = &m->hud.sprites[HUD_SPR_PING + 1];
    ASSERT_NE(text->callback, nullptr);
    struct row_t { uint32_t ms; const char* shown; } rows[] = {
        {0, "  0"}, {57, " 57"}, {998, "998"}, {999, "999"}, {1000, "999"}, {65535, "999"}, {0xFFFFFFFFu, "999"},
    };
    for (const row_t& r : rows) {
        rtt_ms = r.ms;
        text->owner_word[0] = 0;  // the text is renewed on the first of every 64 ticks
        text->callback(text, 1, 0);
        EXPECT_EQ(std::string(m->hud.ping_text), r.shown) << r.ms;
    }
    // Between renewals the shown value stays.
    rtt_ms = 12;
    text->callback(text, 1, 0);
    EXPECT_EQ(std::string(m->hud.ping_text), "999");
}

TEST_F(Hud, NamePlatesShowThePlayersNamesCutTo32Characters) {
    begin();
    game_mode_set(GAME_MODE_ONLINE);
    match_setup_online_t& o = match_setup_online_get()->online;
    std::snprintf(o.name[0], sizeof o.name[0], "%s", "Ada");
    // 31 letters, then two 2-byte characters: the cut falls after the first of them.
    std::snprintf(o.name[1], sizeof o.name[1], "%s", "abcdefghijklmnopqrstuvwxyzabcde\xC3\xA9\xC3\xA9");
    hud_names_show(m);
    const sprite_t* texts = &m->hud.sprites[HUD_SPR_NAME_TEXTS];
    ASSERT_EQ(texts[0].kind, SPR_KIND_TEXT);
    EXPECT_EQ(std::string(texts[0].text), "Ada");
    EXPECT_EQ(std::string(texts[1].text), "abcdefghijklmnopqrstuvwxyzabcde\xC3\xA9");
    // A full 128-byte name without its end stays inside the record.
    std::memset(o.name[0], 'x', sizeof o.name[0]);
    hud_names_show(m);
    EXPECT_EQ(std::string(texts[0].text), std::string(32, 'x'));
    game_mode_set(GAME_MODE_LOCAL);
}

}  // namespace
