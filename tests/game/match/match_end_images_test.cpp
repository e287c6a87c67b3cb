// The end screens' pictures: the generated sets hold every one, and the tally, the continue
// countdown and the game over put them on the interface layer.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/content_keys_match.h"
#include "engine/match_setup.h"
#include "engine/spr_set.h"
#include "engine/ui.h"
#include "engine/ui_menu.h"
#include "match/match_ctx.h"
#include "match/match_end.h"
#include "match_session.h"
#include "modes/arcade_tally.h"

namespace {

class EndImages : public mf2test::MatchSession {
protected:
    // The interface layer's sprite showing `hash`, or null.
    const sprite_t* on_layer(uint32_t hash) const {
        // The flag and kind are tested before the hash, so neither a freed slot nor a sprite of
        // another kind can match. The result points into the pool itself and shows later changes
        // to that sprite.
        for (const sprite_t& s : ui_layer()->pool)
            if ((s.flags & SPR_IN_USE) && s.kind == SPR_KIND_IMAGE && s.image.hash == hash) return &s;
        return nullptr;
    }
};

TEST_F(EndImages, TheMatchInterfaceSetHoldsEveryEndPicture) {
    begin();
    const uint32_t keys[] = {IMG_END_DIGIT_0, IMG_END_DIGIT_9, IMG_END_GAME_OVER, IMG_END_RATING_PLATE,
                             IMG_END_RATING_BAR, IMG_END_ARROW_UP, IMG_END_ARROW_DOWN, IMG_END_WIN_ICON,
                             IMG_END_SPARKLE, IMG_END_ANSWER_YES, IMG_END_ANSWER_NO, IMG_END_PLAYER_PLATE,
                             IMG_TALLY_PANEL_TITLE, IMG_TALLY_PANEL_TOTAL, IMG_TALLY_PANEL_CREDITS, IMG_TALLY_ORNAMENT};
    // These pictures are looked up in set 1, while the rating tiers' icons below come from set 0.
    for (uint32_t key : keys) EXPECT_NE(spr_set_find_image(1, key), nullptr) << std::hex << key;
    for (int32_t tier = 0; tier < 8; ++tier)
        EXPECT_NE(spr_set_find_image(0, game_rating_tier_icon(tier)), nullptr) << "tier " << tier;
}

TEST_F(EndImages, TallyPanelsAndTheOrnamentAreShown) {
    begin();
    arcade_tally_t t;
    // Zeroing the record puts the tally at phase 0, so the single call below is the one that sets
    // up the panels.
    std::memset(&t, 0, sizeof t);
    t.rows = 1;
    arcade_score_tally(&t);  // phase 0
    struct row_t { uint32_t hash; int16_t x, y; uint16_t depth; };
    const row_t rows[] = {{IMG_TALLY_PANEL_TITLE, 960, 510, 200}, {IMG_TALLY_PANEL_TOTAL, 1460, 310, 200},
                          {IMG_TALLY_PANEL_CREDITS, 1600, 144, 200}, {IMG_TALLY_ORNAMENT, 1606, 215, 251}};
    for (const row_t& r : rows) {
        const sprite_t* s = on_layer(r.hash);
        ASSERT_NE(s, nullptr) << std::hex << r.hash;
        EXPECT_GT(s->width, 0.0f);
        EXPECT_EQ(int32_t(s->x), r.x);
    }
}

TEST_F(EndImages, ContinueDigitsCountDownAndTheGameOverFadesIn) {
    matchrun::options_t o;
    o.mode = GAME_MODE_ARCADE;
    o.control[0] = o.control[1] = 1;
    begin(o);
    match_setup_arcade_t& a = match_setup_get()->arcade;
    a.local_side = 0;
    // One credit is enough for the continue prompt to be offered; with none the phase would go
    // straight to the game over.
    a.credits = 1;
    m->result = 3;  // lost
    // The press is given on odd ticks and released on even ones, so the tally sees separate
    // presses. The loop stops as soon as the 9 is up, before another confirm could accept the
    // continue.
    for (int32_t t = 0; t < 3000 && !on_layer(IMG_END_DIGIT_9); ++t) {
        game->pads[0].pressed = t % 2 ? uint32_t(UI_PAD_CONFIRM) : 0u;  // hurries the tally
        match_end_arcade(m);
    }
    const sprite_t* digit = on_layer(IMG_END_DIGIT_9);
    ASSERT_NE(digit, nullptr) << "the countdown starts at 9";
    // Stays set for the rest of the test, so the later calls keep skipping digits and the
    // countdown runs out within the 20 calls allowed below.
    game->pads[0].pressed = UI_PAD_BACK;
    match_end_arcade(m);
    // Read through the pointer found earlier: the same sprite is given the next digit's picture.
    EXPECT_EQ(digit->image.hash, uint32_t(IMG_END_DIGIT_8)) << "back: the next digit at once";
    // A copy, so that stepping its animation by hand leaves the countdown's live sprite alone.
    // With its tick count cleared the digit starts over, large and fully transparent.
    sprite_t probe = *digit;
    probe.owner_word[0] = 0;
    match_countdown_digit_tick(&probe, 1, 1);
    EXPECT_FLOAT_EQ(probe.scale_x, 4.0f);
    EXPECT_FLOAT_EQ(probe.drawable.color[3], 0.0f);
    for (int32_t t = 0; t < 5; ++t) match_countdown_digit_tick(&probe, 1, 1);
    // Five ticks take the scale from 4 to 3.5, on average 0.1 a tick, while the alpha goes from 0
    // to 1.
    EXPECT_FLOAT_EQ(probe.scale_x, 3.5f);
    EXPECT_FLOAT_EQ(probe.drawable.color[3], 1.0f);
    for (int32_t t = 0; t < 20 && !on_layer(IMG_END_GAME_OVER); ++t) match_end_arcade(m);
    const sprite_t* over = on_layer(IMG_END_GAME_OVER);
    ASSERT_NE(over, nullptr) << "the countdown ran out";
    EXPECT_EQ(on_layer(IMG_END_DIGIT_0), nullptr) << "the prompt's sprites are freed";
}

}  // namespace
