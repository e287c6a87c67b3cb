/*
 * Steps arcade_ready_countdown() one call at a time on a match session and checks what each call
 * leaves on the countdown sprite, which cues it plays and on which call it reports its end. The
 * first test swaps the sound entry of svc_table for a recorder that tags each cue with the current
 * call number. The second puts a saved m->countdown back and counts the calls that remain.
 */
#include "match/ready_countdown.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/content_keys_match.h"
#include "match/hud.h"
#include "match_session.h"
#include "netplay/svc.h"

namespace {

// At file level because the recorder is a plain function pointer and cannot capture a test's
// locals.
std::vector<std::pair<int32_t, int32_t>> countdown_cues;  // (call, cue)
int32_t call_number = 0;
bool countdown_record_cue(int32_t cue, float, void*, void**) {
    countdown_cues.push_back({call_number, cue});
    return false;
}

class ReadyCountdown : public mf2test::MatchSession {};

TEST_F(ReadyCountdown, DigitsThenGoWithTheirScalesCuesAndEnd) {
    begin();
    sprite_t* s = &m->hud.sprites[HUD_SPR_COUNTDOWN];
    // A picture a screen left on the countdown's sprite is taken over.
    spr_init_image(s, 2, 0x12345678u);
    spr_set_position(s, 10.0f, 20.0f);

    // svc_table outlives the test, so the entry is put back after the loop; only EXPECTs stand in
    // between, and those do not leave the test early.
    auto saved = svc_table.netplay_sound_play;
    svc_table.netplay_sound_play = countdown_record_cue;
    countdown_cues.clear();
    struct shown_t {
        uint32_t image;
        float scale_x, scale_y;
    };
    std::vector<shown_t> shown;
    int32_t done_at = 0;
    // Calls count from 1. The finishing call is not added to shown, and the cap of 200 leaves
    // done_at at 0 if the end never comes.
    for (call_number = 1; call_number <= 200 && !done_at; ++call_number) {
        if (arcade_ready_countdown(m)) done_at = call_number;
        else shown.push_back({s->image.hash, s->scale_x, s->scale_y});
        if (!done_at) {
            EXPECT_EQ(s->layer, COUNTDOWN_LAYER);
            EXPECT_EQ(s->x, 960.0f);
            EXPECT_EQ(s->y, 540.0f);
            EXPECT_EQ(s->set_slot, 1);
        }
    }
    svc_table.netplay_sound_play = saved;

    // 113 calls: three digits of 24, then GO growing (73 to 80), overshooting and settling (81 to
    // 88), holding (89 to 104) and flattening (105 to 112), with the end reported on the next
    // call.
    EXPECT_EQ(done_at, 3 * 24 + 8 + 8 + 16 + 8 + 1);
    EXPECT_TRUE(s->flags & SPR_HIDDEN);
    EXPECT_EQ(m->countdown.step, COUNTDOWN_IDLE);
    const std::vector<std::pair<int32_t, int32_t>> want_cues = {{1, 340}, {25, 340}, {49, 340}, {81, 309}};
    EXPECT_EQ(countdown_cues, want_cues);

    struct row_t {
        int32_t call;
        uint32_t image;
        float scale_x, scale_y;
    };
    // A digit loses 1/48 of its scale per call: call 60 is the twelfth of its digit, so 1 - 11/48
    // = 37/48. GO gains 1/8 per call from 0, and at the end only its height shrinks.
    const row_t rows[] = {
        {1, IMG_COUNTDOWN_3, 1.0f, 1.0f},          {24, IMG_COUNTDOWN_3, 25 / 48.0f, 25 / 48.0f},
        {25, IMG_COUNTDOWN_2, 1.0f, 1.0f},         {48, IMG_COUNTDOWN_2, 25 / 48.0f, 25 / 48.0f},
        {49, IMG_COUNTDOWN_1, 1.0f, 1.0f},         {60, IMG_COUNTDOWN_1, 37 / 48.0f, 37 / 48.0f},
        {73, IMG_COUNTDOWN_GO, 0.0f, 0.0f},        {80, IMG_COUNTDOWN_GO, 7 / 8.0f, 7 / 8.0f},
        {81, IMG_COUNTDOWN_GO, 1.05f, 1.05f},      {82, IMG_COUNTDOWN_GO, 0.95f, 0.95f},
        {88, IMG_COUNTDOWN_GO, 0.95f, 0.95f},      {89, IMG_COUNTDOWN_GO, 1.0f, 1.0f},
        {104, IMG_COUNTDOWN_GO, 1.0f, 1.0f},       {105, IMG_COUNTDOWN_GO, 1.0f, 1.0f},
        {112, IMG_COUNTDOWN_GO, 1.0f, 1 / 8.0f},
    };
    // Fatal, because the loop below indexes shown up to entry 111.
    ASSERT_GE(shown.size(), 112u);
    for (const row_t& r : rows) {
        const shown_t& got = shown[size_t(r.call - 1)];
        EXPECT_EQ(got.image, r.image) << "call " << r.call;
        EXPECT_FLOAT_EQ(got.scale_x, r.scale_x) << "call " << r.call;
        EXPECT_FLOAT_EQ(got.scale_y, r.scale_y) << "call " << r.call;
    }

    // A later call starts a new countdown from 3.
    EXPECT_FALSE(arcade_ready_countdown(m));
    EXPECT_EQ(s->image.hash, IMG_COUNTDOWN_3);
    EXPECT_FALSE(s->flags & SPR_HIDDEN);
}

// The countdown's steps are in the match record: a restored copy goes on from where it was.
TEST_F(ReadyCountdown, RestoredRecordResumesTheCountdown) {
    begin();
    for (int i = 0; i < 30; ++i) arcade_ready_countdown(m);
    const arcade_countdown_t saved = m->countdown;
    int32_t left = 0;
    while (!arcade_ready_countdown(m)) ++left;
    m->countdown = saved;
    int32_t again = 0;
    while (!arcade_ready_countdown(m)) ++again;
    // 30 of the 113 calls are used up, and the one that returns true is not counted, which leaves
    // 82.
    EXPECT_EQ(left, 113 - 31);
    EXPECT_EQ(again, left);
}

}  // namespace
