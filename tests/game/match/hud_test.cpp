// The HUD's online indicators, with the service table's members filled in by the test; the
// versus banner's stripes and the control prompts' loop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/content_keys_match.h"
#include "engine/content_keys_online.h"
#include "engine/game.h"
#include "engine/input.h"
#include "engine/loc.h"
#include "engine/match_setup.h"
#include "engine/ui.h"

#include "match/disc.h"
#include "match/hud.h"
#include "match_session.h"
#include "netplay/svc.h"

namespace {

// Kept at file scope because the service table takes a plain function pointer, and a lambda
// converts to one only when it captures nothing.
uint32_t rtt_ms = 0;

class Hud : public mf2test::MatchSession {
protected:
    // The tests overwrite entries of the shared service table, so its defaults are put back before
    // the session is taken down; otherwise a later test would call this one's stub.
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
    // The number is padded to three places with spaces. The last value would be -1 if read as
    // signed, so the cap has to be applied to the unsigned number.
    struct row_t { uint32_t ms; const char* shown; } rows[] = {
        {0, "  0"}, {57, " 57"}, {998, "998"}, {999, "999"}, {1000, "999"}, {65535, "999"}, {0xFFFFFFFFu, "999"},
    };
    for (const row_t& r : rows) {
        rtt_ms = r.ms;
        // Clearing the sprite's own tick count makes the next call a renewing one, so each row is
        // seen at once instead of after 64 ticks.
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
    // The cut counts characters, not bytes: 31 letters and one 2-byte character make 32 characters
    // in 33 bytes. A cut at 32 bytes would split that character and leave broken UTF-8.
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

// The local player's plate has the "You" tag beside it, on its own half and clear of the plate;
// a watcher's HUD has none.
TEST_F(Hud, TheYouTagStandsBesideTheLocalPlayersPlate) {
    begin();
    game_mode_set(GAME_MODE_ONLINE);
    match_setup_online_t& o = match_setup_online_get()->online;
    const sprite_t& you = m->hud.sprites[HUD_SPR_YOU];
    for (int32_t place : {0, 1}) {
        o.local_place = place;
        o.spectating = 0;
        hud_names_show(m);
        ASSERT_TRUE(you.flags & SPR_IN_USE) << place;
        EXPECT_STREQ(you.text, loc_get(TXT_OL_YOU)) << place;
        // 960 is the middle of a 1920-wide layout: place 0 belongs on the left half, place 1 on
        // the right.
        EXPECT_EQ(you.x < 960.0f, place == 0) << place << ": on the local side's half";
        const sprite_t& plate = m->hud.sprites[HUD_SPR_NAMES + place];
        // The plate's x is taken as its centre, so a distance of more than half its width puts the
        // tag's own position outside the plate on either side.
        EXPECT_GT(std::abs(you.x - plate.x), plate.width / 2) << place << ": beside the plate, not on it";
        // Freed by hand so that the in-use flag proves the next call made the tag anew, and so
        // that the watcher's check below does not find one left over.
        spr_free(&m->hud.sprites[HUD_SPR_YOU]);
    }
    o.spectating = 1;
    hud_names_show(m);
    EXPECT_FALSE(you.flags & SPR_IN_USE) << "a watcher plays neither side";
    o.spectating = 0;
    game_mode_set(GAME_MODE_LOCAL);
}

TEST_F(Hud, TheVersusStripesScrollEveryTickGrowInAndGoWithTheBanner) {
    begin();
    const sprite_t& stripes = m->hud.sprites[HUD_SPR_STRIPES];
    const sprite_t& banner = m->hud.sprites[HUD_SPR_VERSUS];
    // The banner comes up some ticks into the intro; the limit of 60 turns a banner that never
    // comes into a failure instead of a hang.
    for (int i = 0; i < 60 && !(stripes.flags & SPR_IN_USE); ++i) step();
    ASSERT_TRUE(stripes.flags & SPR_IN_USE) << "shown with the intro's banner";
    EXPECT_TRUE(banner.flags & SPR_IN_USE);
    EXPECT_EQ(stripes.drawable.texture_count, 2) << "drawn through the banner's palette";
    int16_t last = stripes.drawable.uv_offset[0];
    float grown = stripes.scale_y;
    for (int i = 0; i < 12; ++i) {
        step();
        // The offset is 16 bits wide and may wrap, so the difference is cut back to 16 bits as
        // well. With a step of 20, going from 32760 to -32756 gives -65516, which becomes 20
        // again.
        EXPECT_EQ(static_cast<int16_t>(stripes.drawable.uv_offset[0] - last), HUD_STRIPES_SCROLL) << "tick " << i;
        EXPECT_GE(stripes.scale_y, grown);
        last = stripes.drawable.uv_offset[0];
        grown = stripes.scale_y;
    }
    // Twelve ticks have been stepped by now, two more than the growth may take.
    EXPECT_FLOAT_EQ(stripes.scale_y, 1.0f) << "grown in within ten ticks";
    // Bounded in the same way: stripes that are never freed end the loop at 400 and fail the next
    // check.
    int32_t ticks = 0;
    while ((stripes.flags & SPR_IN_USE) && ticks < 400) step(), ++ticks;
    EXPECT_FALSE(stripes.flags & SPR_IN_USE) << "freed after the banners' fade";
    EXPECT_FALSE(banner.flags & SPR_IN_USE) << "at the banner's tick";
}

TEST_F(Hud, PointsAbove99ShowAs99AndTrainingShowsNoPointsOrSetNumber) {
    begin();
    // Clears whatever the session's start put up, so that the sprites checked below can only come
    // from the calls made here.
    for (sprite_t& s : m->hud.sprites) spr_free(&s);
    m->points[0] = 123, m->points[1] = 7;
    hud_points_show(m);
    // Tens and units of side 0, then of side 1: 123 is held at 99, and 7 keeps its leading zero as
    // 07.
    const uint32_t shown[4] = {IMG_HUD_DIGIT_9, IMG_HUD_DIGIT_9, IMG_HUD_DIGIT_0, IMG_HUD_DIGIT_7};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(m->hud.sprites[HUD_SPR_POINTS + i].image.hash, shown[i]) << i;
    hud_set_banner_show(m);
    EXPECT_TRUE(m->hud.sprites[HUD_SPR_SET_BANNER + 1].flags & SPR_IN_USE) << "the set number";
    for (sprite_t& s : m->hud.sprites) spr_free(&s);
    game_mode_set(GAME_MODE_TRAINING);
    hud_points_show(m);
    hud_set_banner_show(m);
    // One sprite more than the four digits is checked, since the points use five places in a row.
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(m->hud.sprites[HUD_SPR_POINTS + i].flags & SPR_IN_USE) << i;
    EXPECT_EQ(m->hud.sprites[HUD_SPR_SET_BANNER].image.hash, IMG_HUD_SET_BANNER_TRAINING);
    EXPECT_FALSE(m->hud.sprites[HUD_SPR_SET_BANNER + 1].flags & SPR_IN_USE) << "no set number in training";
    game_mode_set(GAME_MODE_LOCAL);
}

TEST_F(Hud, APopupShownWhileOneIsAliveReplacesIt) {
    begin();
    sprite_t& popup = m->hud.sprites[HUD_SPR_POPUP];
    match_popup_show(m, 5, -100, 600);
    // The callback is called directly rather than through a game tick, so the popup alone ages
    // while the match stands still.
    for (int i = 0; i < 10; ++i) popup.callback(&popup, 1, 1);
    const float risen = popup.y;
    match_popup_show(m, 6, 200, 500);
    EXPECT_EQ(popup.tag, 6u);
    EXPECT_EQ(popup.x, 200.0f);
    EXPECT_LT(popup.y, risen) << "starts again from its new place";
    // One call more than the popup's 60 ticks, counted from the second show.
    for (int i = 0; i < 61; ++i) popup.callback(&popup, 1, 1);
    EXPECT_FALSE(popup.flags & SPR_IN_USE) << "gone after 60 ticks";
}

// The prompt loop of one side's three sprites, called as the HUD list steps them.
TEST_F(Hud, PromptsLoopThroughTheirEightPhases) {
    begin();
    game->side_control[1] = GAME_SIDE_COMPUTER;
    // Each side has three prompt sprites in a row, so side 1's begin at + 3.
    hud_prompts_show(m, 1);
    EXPECT_FALSE(m->hud.sprites[HUD_SPR_PROMPTS + 3].flags & SPR_IN_USE) << "only for a human side";
    game->side_control[0] = GAME_SIDE_HUMAN;
    hud_prompts_show(m, 0);
    sprite_t* s = &m->hud.sprites[HUD_SPR_PROMPTS];
    const int32_t device = game->device[0];
    // Looks the expected picture up through the device and its current binding, so the test holds
    // for whichever device and keys side 0 has.
    auto icon = [&](int32_t action) { return input_button_icon(device, input_binding_get(device, action)); };
    const uint32_t a14 = icon(14), a15 = icon(15), a18 = icon(18);
    ASSERT_NE(a14, 0u);
    // The third prompt swaps between these two pictures; were they the same, the checks could not
    // tell the halves of the loop apart.
    ASSERT_NE(a18, IMG_HUD_PROMPT);
    const int32_t icons = device == INPUT_DEVICE_KEYBOARD ? UI_SET_KEY_ICONS : UI_SET_PAD_ICONS;
    // Per tick: both button prompts shown, the third prompt's image and set, the scale.
    struct row_t { int32_t tick; bool buttons; uint32_t third; float scale; } rows[] = {
        {1, true, IMG_HUD_PROMPT, 1.0f},   {44, true, IMG_HUD_PROMPT, 1.0f},  {45, true, IMG_HUD_PROMPT, 0.8f},
        {65, true, IMG_HUD_PROMPT, 0.8f},  {66, true, IMG_HUD_PROMPT, 0.8f + 1.0f / 15.0f},
        {67, true, IMG_HUD_PROMPT, 0.8f + 2.0f / 15.0f}, {68, true, IMG_HUD_PROMPT, 1.0f},
        {89, true, IMG_HUD_PROMPT, 1.0f},  {90, false, a18, 1.0f},            {134, false, a18, 0.8f},
        {155, false, a18, 0.8f + 1.0f / 15.0f}, {178, false, a18, 1.0f},      {179, true, IMG_HUD_PROMPT, 1.0f},
        {223, true, IMG_HUD_PROMPT, 0.8f}, {268, false, a18, 1.0f},
    };
    // The loop is two halves of 89 ticks, so it repeats after 178: tick 179 matches 1, and 223
    // matches 45. In each half the scale drops to 0.8 at the 45th tick, then climbs back in three
    // steps of 1/15 from the 66th: 0.8 + 3/15 = 1 at the 68th.
    int32_t tick = 0;
    for (const row_t& r : rows) {
        // Plays the ticks between two rows as well, so a row is checked after exactly that many
        // calls to each sprite.
        while (tick < r.tick) {
            ++tick;
            for (int i = 0; i < 3; ++i) s[i].callback(&s[i], 1, 1);
        }
        // In the second half the two button prompts are hidden, not freed: their callbacks go on
        // running and bring them back at tick 179.
        EXPECT_EQ(!(s[0].flags & SPR_HIDDEN), r.buttons) << "tick " << r.tick;
        EXPECT_EQ(!(s[1].flags & SPR_HIDDEN), r.buttons) << "tick " << r.tick;
        if (r.buttons) {
            EXPECT_EQ(s[0].image.hash, a14) << "tick " << r.tick;
            EXPECT_EQ(s[1].image.hash, a15) << "tick " << r.tick;
            EXPECT_EQ(s[0].set_slot, icons);
        }
        EXPECT_EQ(s[2].image.hash, r.third) << "tick " << r.tick;
        // The picture and its set have to change together, because the prompt's own image is in
        // set 1 and the button icons are in the device's icon set.
        EXPECT_EQ(s[2].set_slot, r.third == IMG_HUD_PROMPT ? 1 : icons) << "tick " << r.tick;
        // Hidden prompts are held to the same scale as shown ones, so all three stay in step. The
        // tolerance is there because fifteenths have no exact binary value.
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(s[i].scale_x, r.scale, 1e-5f) << "tick " << r.tick << " prompt " << i;
    }
}

}  // namespace
