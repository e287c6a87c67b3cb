// The online results on a match record driven tick by tick: the waits by match kind, the rating
// plates, the rematch vote, and what a re-run of already-run match ticks may and may not repeat.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/content_keys_match.h"
#include "engine/content_keys_online.h"
#include "engine/loc.h"
#include "engine/match_setup.h"
#include "engine/ui_menu.h"
#include "game/e2e/layout_check.h"
#include "match/hud.h"
#include "match/match_ctx.h"
#include "match/match_end.h"
#include "match/match_state.h"
#include "match_session.h"
#include "matchrun/matchrun.h"
#include "netplay/svc.h"

namespace {

// One message or call that went out: slot and its two arguments.
struct call_t {
    int32_t slot, a, b;
    bool operator==(const call_t& o) const { return slot == o.slot && a == o.a && b == o.b; }
};

// What the filled slots answer and what went out.
struct results_script_t {
    bool host = false, peers = true;
    int32_t other_pick = 255;     // the other side's message 15 value (255: none yet)
    bool other_confirmed = false; // its message 16
    int32_t score_state = 2;
    bool running = false;         // slot 115: net play's match-phase flag (the report not out yet)
    bool profiles = true;
    int32_t rating[2] = {950, 3500}, change[2] = {100, 0};
    std::vector<call_t> calls;
    int32_t count(int32_t slot) const {
        int32_t n = 0;
        for (const call_t& c : calls) n += c.slot == slot;
        return n;
    }
};
results_script_t rs;

void fill_results_slots() {
    svc_table.app_get_state = [] { return int32_t(4); };  // connected
    svc_table.netplay_is_host = [] { return rs.host; };
    svc_table.netplay_peers_connected = [] { return rs.peers; };
    svc_table.netplay_peer_link_level = [](int32_t) { return int32_t(3); };
    svc_table.netplay_get_pick = [](int32_t code, int32_t) { return code == 3 ? rs.other_pick : int32_t(255); };
    svc_table.netplay_get_pick_b = [](int32_t code, int32_t) { return int32_t(code == 3 && rs.other_confirmed); };
    svc_table.session_get_score_state = [] { return rs.score_state; };
    svc_table.netplay_is_running = [] { return rs.running; };
    svc_table.session_get_player_profile = [](svc_profile_t* p, int32_t place) {
        if (!rs.profiles || place < 0 || place > 1) return false;
        p->rating = rs.rating[place];
        p->rating_change = rs.change[place];
        return true;
    };
    svc_table.netplay_send_cursor = [](int32_t code, int32_t v) { rs.calls.push_back({135, code, v}); };
    svc_table.netplay_send_choice = [](int32_t code, int32_t v) { rs.calls.push_back({136, code, v}); };
    svc_table.netplay_send_ready = [](int32_t code) { rs.calls.push_back({137, code, 0}); };
    svc_table.netplay_send_cancel = [](int32_t code) { rs.calls.push_back({139, code, 0}); };
    svc_table.netplay_clear_picks = [](int32_t code) { rs.calls.push_back({146, code, 0}); };
}

class Results : public mf2test::MatchSession {
protected:
    void SetUp() override { rs = {}; }
    void TearDown() override {
        matchrun::stop();
        svc_reset_defaults();
        game_mode_set(GAME_MODE_FRONT_END);
    }
    // An online match of `kind` whose results start on the next call of the phase.
    void start(int32_t kind, uint8_t rematch_allowed = 1, uint8_t wins0 = 0) {
        matchrun::options_t o;
        o.mode = GAME_MODE_ONLINE;
        o.control[0] = o.control[1] = 1;
        fill_results_slots();
        begin(o);
        match_setup_online_t& s = match_setup_online_get()->online;
        s.local_place = 0;
        s.match_kind = kind;
        s.rematch_allowed = rematch_allowed;
        s.wins[0] = wins0;
        m->wins[0] = wins0;  // the results read the match record's wins
        rs.calls.clear();
    }
    // One fresh match tick of the phase with the local pad's pressed word.
    void fresh(uint32_t pressed = 0) {
        ++m->tick;
        game->pads[GAME_PAD_PLAYER1].pressed = pressed;
        EXPECT_EQ(match_end_online(m), -1);
    }
    const match_online_end_t& state() const { return *match_end_online_state(); }
    bool prompt_open() const { return state().prompt.digit >= 0; }
    // Fresh ticks until the vote's prompt is open; the ticks taken.
    int32_t until_prompt(int32_t limit = 2000) {
        for (int32_t t = 1; t <= limit; ++t) {
            fresh();
            if (prompt_open()) return t;
        }
        return -1;
    }
    int32_t until_over(int32_t limit, uint32_t (*press)(int32_t) = nullptr) {
        for (int32_t t = 1; t <= limit; ++t) {
            fresh(press ? press(t) : 0);
            if (m->over) return t;
        }
        return -1;
    }
    bool in_use(int32_t hud_index) const { return (m->hud.sprites[hud_index].flags & SPR_IN_USE) != 0; }
};

TEST_F(Results, StartSendsOnceCountsOnceAndWaitsByMatchKind) {
    struct row_t { int32_t kind; bool host; int32_t summary; };
    const row_t rows[] = {{1, false, 180}, {2, true, 180}, {4, false, 60}};
    for (const row_t& r : rows) {
        rs = {};
        rs.host = r.host;
        start(r.kind);
        const uint16_t count = match_setup_online_get()->online.netplay_count;
        fresh();
        EXPECT_EQ(match_setup_online_get()->online.netplay_count, count + 1) << r.kind;
        EXPECT_EQ(rs.count(139), r.host ? 0 : 1) << "message 19 with 3 only when slot 112 is false";
        if (!r.host) {
            EXPECT_EQ(rs.calls.front(), (call_t{139, 3, 0}));
        }
        EXPECT_TRUE(in_use(HUD_SPR_BARS)) << "the end display";
        for (int32_t t = 1; t < r.summary; ++t) fresh();
        EXPECT_FALSE(in_use(HUD_SPR_SETS)) << r.kind << ": no summary before its wait";
        fresh();
        EXPECT_TRUE(in_use(HUD_SPR_SETS)) << r.kind << ": the summary after " << r.summary << " ticks";
        EXPECT_EQ(match_setup_online_get()->online.netplay_count, count + 1);
        matchrun::stop();
        svc_reset_defaults();
    }
}

TEST_F(Results, RematchVoteByAnswers) {
    enum { NONE, CONFIRM_AT_20, BACK_AT_20 };
    struct row_t {
        const char* what;
        int32_t other_pick;
        bool other_confirmed;
        int32_t press;
        uint8_t rematch;
        std::vector<call_t> answers;  // 135 and 136 as sent
        int32_t most_ticks;           // from the prompt to the decision
    };
    const std::vector<call_t> yes = {{135, 3, 0}, {136, 3, 1}}, no = {{135, 3, 1}, {136, 3, 1}};
    const row_t rows[] = {
        {"both yes", 0, true, CONFIRM_AT_20, 1, yes, 21},
        {"the other says no: ends at once", 1, true, NONE, 0, {}, 1},
        {"a value without its message 16 is no answer", 1, false, CONFIRM_AT_20, 0, yes, 700},
        {"no local answer: the countdown sends no", 0, true, NONE, 0, no, 700},
        {"back declines at once", 255, false, BACK_AT_20, 0, no, 20},
        {"back declines the other's yes", 0, true, BACK_AT_20, 0, no, 20},
    };
    for (const row_t& r : rows) {
        rs = {};
        rs.host = true;
        rs.other_pick = r.other_pick;
        rs.other_confirmed = r.other_confirmed;
        start(1);
        ASSERT_GT(until_prompt(), 0) << r.what;
        rs.calls.clear();
        int32_t t = 0;
        while (prompt_open() && t < 1000) {
            ++t;
            fresh(t != 20 ? 0u : r.press == CONFIRM_AT_20 ? UI_PAD_CONFIRM : r.press == BACK_AT_20 ? UI_PAD_BACK : 0u);
        }
        EXPECT_LE(t, r.most_ticks) << r.what;
        // Each answer given reads as words on its image.
        for (int32_t side = 0; side < 2; ++side) {
            const sprite_t* words = state().answer_texts[side];
            if (state().answer[side] == MATCH_ANSWER_NONE) {
                EXPECT_EQ(words, nullptr) << r.what << ", side " << side;
                continue;
            }
            ASSERT_NE(words, nullptr) << r.what << ", side " << side;
            EXPECT_STREQ(words->text, loc_get(state().answer[side] == MATCH_ANSWER_YES ? TXT_RESULTS_ANSWER_YES
                                                                                        : TXT_RESULTS_ANSWER_NO))
                << r.what << ", side " << side;
        }
        EXPECT_EQ(match_setup_online_get()->online.rematch, r.rematch) << r.what;
        std::vector<call_t> answers;
        for (const call_t& c : rs.calls)
            if (c.slot == 135 || c.slot == 136) answers.push_back(c);
        EXPECT_EQ(answers, r.answers) << r.what;
        EXPECT_EQ(rs.count(137), 1) << r.what << ": message 17 with 3 once at the decision (slot 112 true)";
        EXPECT_EQ(until_over(400), r.rematch ? 1 : 301) << r.what << ": a rematch ends at once, else after the close";
        EXPECT_EQ(rs.calls.back(), (call_t{146, 3, 0})) << r.what;
        matchrun::stop();
        svc_reset_defaults();
    }
}

TEST_F(Results, LocalYesWithoutTheOthersAnswerEndsWithoutRematchAndNeverSaysNo) {
    rs.other_pick = 255;  // the other never answers
    start(1);
    ASSERT_GT(until_prompt(), 0);
    rs.calls.clear();
    fresh(UI_PAD_CONFIRM);
    EXPECT_EQ(state().answer[0], MATCH_ANSWER_YES);
    int32_t t = 0;
    while (prompt_open() && t < 1000) ++t, fresh(UI_PAD_CONFIRM);
    EXPECT_LE(t, 600) << "the countdown still decides";
    EXPECT_EQ(match_setup_online_get()->online.rematch, 0);
    EXPECT_EQ(rs.count(135), 1) << "the yes only";
    EXPECT_EQ(rs.count(137), 0) << "slot 112 false: no message 17";
}

TEST_F(Results, NoVoteWhenTheMatchKindOrWinsForbidIt) {
    // `left`: the left-sides bits (a forfeit), `event`: the session event (5: the states differed).
    struct row_t { int32_t kind; uint8_t allowed; uint8_t wins0; bool vote; uint8_t left = 0; int32_t event = 0; };
    const row_t rows[] = {{1, 1, 0, true},  {1, 0, 0, false}, {4, 1, 0, false},
                          {2, 1, 1, true},  {2, 1, 2, false}, {1, 1, 0, false, 1},
                          {2, 1, 0, false, 2}, {1, 1, 0, false, 0, 5}};
    for (const row_t& r : rows) {
        rs = {};
        start(r.kind, r.allowed, r.wins0);
        match_setup_online_get()->online.left_sides = r.left;
        match_setup_online_get()->online.session_event = r.event;
        EXPECT_EQ(until_prompt(2000) > 0, r.vote) << r.kind << " " << int(r.allowed) << " " << int(r.wins0);
        if (!r.vote) {
            EXPECT_TRUE(m->over);
        }
        matchrun::stop();
        svc_reset_defaults();
    }
}

TEST_F(Results, RatingPlatesCountToTheNewRatingAndTheTopTierShowsAFullBar) {
    rs.rating[0] = 950, rs.change[0] = 100;    // from 850 (tier 2) to 950 (tier 3)
    rs.rating[1] = 3500, rs.change[1] = -20;   // from 3520 to 3500, tier 7 throughout
    start(2);
    for (int32_t t = 0; t < 180 + 60 + 1; ++t) fresh();
    const match_rating_plate_t* p = state().plates;
    ASSERT_TRUE(p[0].shown && p[1].shown);
    EXPECT_STREQ(p[0].rating_text, "   850 /  900");
    EXPECT_STREQ(p[0].change_text, "  100");
    EXPECT_EQ(p[0].tier, 2);
    EXPECT_EQ(p[1].tier, 7);
    ASSERT_NE(p[1].sprites[2], nullptr);
    EXPECT_EQ(p[1].sprites[2]->scale_x, p[1].sprites[0]->scale_x) << "tier 7: upper equals lower, the bar is full";
    EXPECT_EQ(p[1].sprites[3]->image.hash, uint32_t(IMG_END_ARROW_DOWN));
    for (int32_t t = 0; t < 119 + 50; ++t) fresh();
    EXPECT_EQ(p[0].change, 50);
    EXPECT_EQ(p[0].tier, 3) << "crossed 900";
    EXPECT_NE(p[0].sprites[1]->callback, nullptr) << "the risen tier's icon grows in";
    EXPECT_EQ(p[1].change, 0);
    EXPECT_EQ(p[1].sprites[2]->scale_x, p[1].sprites[0]->scale_x);
    for (int32_t t = 0; t < 50; ++t) fresh();
    EXPECT_EQ(p[0].change, 0);
    EXPECT_STREQ(p[0].rating_text, "   950 / 1400");
}

struct part_t {
    std::string name;
    const sprite_t* sprite;
};

// The screen box of a shown part at its full size (the result words grow in).
mf2e2e::box_t full_box(const part_t& p) {
    mf2e2e::box_t b = {};
    EXPECT_NE(p.sprite, nullptr) << p.name;
    if (!p.sprite) return b;
    sprite_t full = *p.sprite;
    spr_set_scale_xy(&full, p.sprite->scale_x, p.sprite->scale_x);
    EXPECT_TRUE(mf2e2e::sprite_box(&full, &b)) << p.name << " is not shown";
    return b;
}

// No two parts overlap, but for the numbers of the set summary on its banner.
void expect_apart(const std::vector<part_t>& parts) {
    std::vector<mf2e2e::box_t> boxes;
    for (const part_t& p : parts) boxes.push_back(full_box(p));
    for (size_t i = 0; i < parts.size(); ++i)
        for (size_t j = i + 1; j < parts.size(); ++j) {
            auto banner_and_number = [&](size_t a, size_t b) {
                return parts[a].name == "sets banner" && parts[b].name.rfind("sets won", 0) == 0;
            };
            if (banner_and_number(i, j) || banner_and_number(j, i)) continue;
            EXPECT_FALSE(mf2e2e::overlaps(boxes[i], boxes[j], 0)) << parts[i].name << " over " << parts[j].name;
        }
}

// At the vote of a rated match each figure stands clear of the others: the rating plates, both
// rematch answers, the HUD's result words and its set summary (whose numbers lie on its banner).
TEST_F(Results, AtARatedVoteThePlatesAnswersResultWordsAndSetsStandApart) {
    rs.other_pick = 0;  // the other side's yes, confirmed once the local one is in
    start(2);
    const int32_t codes[2] = {0, 2};
    hud_final_show(m, codes);  // as the match's result phase shows them before the results
    ASSERT_GT(until_prompt(), 0);
    fresh(UI_PAD_CONFIRM);
    rs.other_confirmed = true;
    fresh();
    std::vector<part_t> parts;
    for (int32_t side = 0; side < 2; ++side) {
        const std::string at = side ? " right" : " left";
        parts.push_back({"rating plate" + at, state().plates[side].sprites[0]});
        parts.push_back({"answer" + at, state().answer_sprites[side]});
        parts.push_back({"result word" + at, &m->hud.sprites[HUD_SPR_RESULT + side]});
        EXPECT_TRUE(mf2e2e::inside(full_box({"answer words" + at, state().answer_texts[side]}),
                                   full_box({"answer" + at, state().answer_sprites[side]}), 0))
            << "the answer's words lie on its image," << at;
        parts.push_back({"sets won" + at, &m->hud.sprites[HUD_SPR_SETS + 1 + side]});
    }
    parts.push_back({"sets banner", &m->hud.sprites[HUD_SPR_SETS]});
    parts.push_back({"you tag", state().you_tag[0]});
    expect_apart(parts);
    ASSERT_NE(state().you_tag[1], nullptr);
    EXPECT_STREQ(state().you_tag[1]->text, loc_get(TXT_OL_YOU));
    mf2e2e::box_t tag_plate = {};
    ASSERT_TRUE(mf2e2e::sprite_box(state().you_tag[0], &tag_plate));
    EXPECT_TRUE(mf2e2e::inside(full_box({"you text", state().you_tag[1]}), tag_plate, 0)) << "the tag's text lies on its plate";
}

// A vote after a local result the backend did not accept, for either local place: the notice's
// text lies on its plate where the local result word stood, clear of the other side's word, the
// answers and the set summary.
TEST_F(Results, AtAVoteTheNotRecordedNoticeStandsOnItsPlateApartFromTheRest) {
    for (int32_t place : {0, 1}) {
        rs = {};
        rs.other_pick = 0;
        rs.score_state = 3;
        start(2);
        match_setup_online_get()->online.local_place = place;
        int32_t codes[2] = {3, 3};
        codes[place] = 0;
        hud_final_show(m, codes);
        const mf2e2e::box_t word = full_box({"local result word", &m->hud.sprites[HUD_SPR_RESULT + place]});
        ASSERT_GT(until_prompt(), 0);
        fresh(UI_PAD_CONFIRM);
        rs.other_confirmed = true;
        fresh();
        ASSERT_EQ(state().record, MATCH_RECORD_MISSING);
        const part_t text = {"notice text", state().record_sprites[1]}, plate = {"notice plate", state().record_sprites[0]};
        const mf2e2e::box_t text_box = full_box(text), plate_box = full_box(plate);
        EXPECT_TRUE(mf2e2e::inside(text_box, plate_box, 0)) << "place " << place;
        EXPECT_TRUE(mf2e2e::overlaps(plate_box, word, 0)) << "place " << place << ": where the word stood";
        std::vector<part_t> parts = {plate, {"sets banner", &m->hud.sprites[HUD_SPR_SETS]},
                                     {"result word of the other side", &m->hud.sprites[HUD_SPR_RESULT + (place ^ 1)]},
                                     {"you tag", state().you_tag[0]}};
        ASSERT_NE(state().you_tag[1], nullptr);
        EXPECT_EQ(state().you_tag[1]->x < 960.0f, place == 0) << "place " << place << ": the tag on the local side";
        for (int32_t side = 0; side < 2; ++side) {
            const std::string at = side ? " right" : " left";
            parts.push_back({"answer" + at, state().answer_sprites[side]});
            parts.push_back({"sets won" + at, &m->hud.sprites[HUD_SPR_SETS + 1 + side]});
        }
        expect_apart(parts);
        matchrun::stop();
        svc_reset_defaults();
    }
}

TEST_F(Results, PlatesOnlyForARatedMatchWhoseScoreRequestSucceeded) {
    struct row_t { int32_t kind; int32_t score; bool shown; };
    const row_t rows[] = {{2, 2, true}, {2, 3, false}, {1, 2, false}, {2, 1, false}};
    for (const row_t& r : rows) {
        rs = {};
        rs.score_state = r.score;
        start(r.kind);
        for (int32_t t = 0; t < 180 + 60 + 1; ++t) fresh();
        EXPECT_EQ(state().plates[0].shown != 0, r.shown) << r.kind << " " << r.score;
        if (r.score == 1) {
            EXPECT_GT(until_prompt(240 + 120 + 2), 0) << "a busy score request is waited for 300 ticks at most";
        }
        matchrun::stop();
        svc_reset_defaults();
    }
}

// The local result word stays only for a report the backend accepted. Whether it did is settled
// on the results' first tick when the report is out and answered, on the tick its answer comes,
// or when the plates' wait (181 + 300 ticks) is over; results the game session does not record
// keep their words.
TEST_F(Results, TheLocalResultWordGivesWayToNotRecordedUnlessTheBackendAcceptedIt) {
    constexpr int32_t kWaitOver = 181 + 300;
    struct row_t {
        const char* what;
        int32_t kind, place;
        int32_t score;         // the score state at the results' start
        bool running;          // the report not out yet
        int32_t change_at;     // the results' tick the report goes out and its answer comes (0 never)
        int32_t answer;        // the score state then
        int32_t record;        // MATCH_RECORD_*
        int32_t settled_at;    // the results' tick the record settles on
        bool watching = false;
        int32_t event = 0;     // the session event (5: the states differed)
    };
    const row_t rows[] = {
        {"accepted before the results", 2, 0, 2, false, 0, 0, MATCH_RECORD_DONE, 1},
        {"failed before the results", 2, 0, 3, false, 0, 0, MATCH_RECORD_MISSING, 1},
        {"refused: the link was down at the send", 2, 1, 0, false, 0, 0, MATCH_RECORD_MISSING, 1},
        {"a scored match's report failed", 1, 0, 3, false, 0, 0, MATCH_RECORD_MISSING, 1},
        {"a scored match's report accepted", 1, 1, 2, false, 0, 0, MATCH_RECORD_DONE, 1},
        {"accepted during the wait", 2, 0, 1, false, 400, 2, MATCH_RECORD_DONE, 400},
        {"failed during the wait", 2, 1, 1, false, 120, 3, MATCH_RECORD_MISSING, 120},
        {"never answered", 2, 0, 1, false, 0, 0, MATCH_RECORD_MISSING, kWaitOver},
        {"the report went out late and was refused", 2, 0, 0, true, 200, 0, MATCH_RECORD_MISSING, 200},
        {"the report never went out", 1, 0, 0, true, 0, 0, MATCH_RECORD_MISSING, kWaitOver},
        {"a lobby match: not the session's to record", 4, 0, 0, false, 0, 0, MATCH_RECORD_NONE, 1},
        {"a watcher has no result of its own", 2, -1, 0, false, 0, 0, MATCH_RECORD_NONE, 1, true},
        {"a void end claims no result", 2, 0, 0, false, 0, 0, MATCH_RECORD_NONE, 1, false, 5},
    };
    for (const row_t& r : rows) {
        rs = {};
        rs.score_state = r.score;
        rs.running = r.running;
        start(r.kind, 0);
        match_setup_online_t& o = match_setup_online_get()->online;
        o.local_place = r.place;
        o.spectating = r.watching ? 1 : 0;
        o.session_event = r.event;
        const int32_t codes[2] = {r.place == 1 ? 3 : 0, r.place == 1 ? 0 : 3};  // the local side won
        hud_final_show(m, codes);
        int32_t settled = 0;
        for (int32_t t = 1; t <= kWaitOver + 1 && !m->over; ++t) {
            if (t == r.change_at) rs.score_state = r.answer, rs.running = false;
            fresh();
            if (!settled && state().record != MATCH_RECORD_OPEN) settled = t;
        }
        EXPECT_EQ(state().record, r.record) << r.what;
        EXPECT_EQ(settled, r.settled_at) << r.what;
        const bool missing = r.record == MATCH_RECORD_MISSING;
        for (int32_t side = 0; side < 2; ++side)
            EXPECT_EQ(in_use(HUD_SPR_RESULT + side), !(missing && side == r.place)) << r.what << " side " << side;
        const sprite_t* text = state().record_sprites[1];
        EXPECT_EQ(text != nullptr, missing) << r.what;
        if (missing && text) {
            EXPECT_STREQ(text->text, loc_get(TXT_RESULTS_NOT_RECORDED)) << r.what;
            EXPECT_NE(std::string(text->text), "") << r.what;
            EXPECT_EQ(text->x < 960.0f, r.place == 0) << r.what << ": on the local side";
        }
        EXPECT_EQ(state().plates[0].shown != 0, r.kind == 2 && r.record == MATCH_RECORD_DONE) << r.what;
        matchrun::stop();
        svc_reset_defaults();
    }
}

// A restore to before the tick the word gave way on brings the word back; the re-run takes it
// away again, and the notice is not made twice.
TEST_F(Results, ARerunOfTheNoticesTickTakesTheWordAwayAgain) {
    rs.score_state = 3;
    start(2);
    const int32_t codes[2] = {0, 3};
    hud_final_show(m, codes);
    match_state_save(m, 0);
    const uint32_t first = m->tick + 1;
    fresh();
    ASSERT_EQ(state().record, MATCH_RECORD_MISSING);
    ASSERT_FALSE(in_use(HUD_SPR_RESULT));
    const uint32_t after = matchrun::full_digest(m);
    const sprite_t* notice = state().record_sprites[1];
    match_state_load(m, 0);
    EXPECT_TRUE(in_use(HUD_SPR_RESULT));
    m->tick = first;
    match_end_online(m);
    EXPECT_FALSE(in_use(HUD_SPR_RESULT));
    EXPECT_EQ(matchrun::full_digest(m), after);
    EXPECT_EQ(state().record_sprites[1], notice);
    int32_t notices = 0;
    for (const sprite_t& s : ui_layer()->pool)
        notices += (s.flags & SPR_IN_USE) && s.kind == SPR_KIND_TEXT && s.text == loc_get(TXT_RESULTS_NOT_RECORDED);
    EXPECT_EQ(notices, 1);
}

TEST_F(Results, ReRunTicksRepeatNothingButTheRecordsDisplays) {
    start(1);
    match_state_save(m, 0);  // the record before the results' first tick
    const uint32_t first = m->tick + 1;
    fresh();
    fresh();
    const uint32_t after = matchrun::full_digest(m);
    const uint16_t count = match_setup_online_get()->online.netplay_count;
    const size_t calls = rs.calls.size();
    // Net play restores the record and runs the same two ticks again.
    match_state_load(m, 0);
    EXPECT_FALSE(in_use(HUD_SPR_BARS));
    for (uint32_t t = first; t < first + 2; ++t) {
        m->tick = t;
        game->pads[GAME_PAD_PLAYER1].pressed = UI_PAD_CONFIRM;  // what the restored words may show
        match_end_online(m);
    }
    EXPECT_EQ(matchrun::full_digest(m), after) << "the end display is made again on its tick";
    EXPECT_EQ(match_setup_online_get()->online.netplay_count, count) << "counted once";
    EXPECT_EQ(rs.calls.size(), calls) << "nothing sent again";
    // Once ended, every tick, re-run or not, sets the match-over flag again.
    ASSERT_GT(until_over(2000, [](int32_t t) { return t % 2 ? uint32_t(UI_PAD_CONFIRM) : 0u; }), 0);
    m->over = 0;
    --m->tick;
    match_end_online(m);
    EXPECT_EQ(m->over, 1);
}

// A whole online match with a re-run of 8 ticks after every tick: the results' messages go out
// once each, the count rises by one, and the local yes pressed on a tick of the vote stands.
TEST(ResultsSync, ASync8MatchSendsEachResultsMessageOnce) {
    for (bool host : {false, true}) {
        rs = {};
        rs.host = host;
        rs.other_pick = 0;
        rs.other_confirmed = true;
        static uint8_t selection[4] = {15, 12, 1, 0};
        auto fill = [] {
            fill_results_slots();
            svc_table.netplay_get_pick_c = [](int32_t, int32_t) { return int32_t(1); };
            svc_table.netplay_get_pick_flag = [](int32_t) { return int32_t(1); };
            svc_table.netplay_get_selection = [](uint8_t*) { return selection; };
            // The online layer's part of the set-up record, in place when the match screen starts.
            svc_table.netplay_is_spectating = [] {
                match_setup_online_t& o = match_setup_online_get()->online;
                o.local_place = 0, o.match_kind = 1, o.rematch_allowed = 1;
                return false;
            };
        };
        matchrun::options_t o;
        o.mode = GAME_MODE_ONLINE;
        o.control[0] = o.control[1] = 1;
        o.ticks = 6000;
        fill();
        o.sync = 8;
        // Confirm pressed for one tick in every 97: the first press inside the vote answers.
        for (uint32_t t = 97; t < o.ticks; t += 97) {
            o.pads.push_back({t, {UI_PAD_CONFIRM, 0, 0}});
            o.pads.push_back({t + 1, {0, 0, 0}});
        }
        char* text = nullptr;
        size_t size = 0;
        std::FILE* out = open_memstream(&text, &size);
        const int32_t code = matchrun::run(o, out);
        std::fclose(out);
        const std::string lines(text, size);
        std::free(text);
        EXPECT_EQ(code, 0) << lines.substr(lines.size() > 400 ? lines.size() - 400 : 0);
        EXPECT_NE(lines.find(" match over"), std::string::npos);
        int32_t results_17 = 0, results_19 = 0;
        std::vector<call_t> answers;
        for (const call_t& c : rs.calls) {
            if (c.slot == 135 || c.slot == 136) answers.push_back(c);
            results_17 += c.slot == 137 && c.a == 3;
            results_19 += c.slot == 139 && c.a == 3;
        }
        EXPECT_EQ(answers, (std::vector<call_t>{{135, 3, 0}, {136, 3, 1}})) << "host " << host << ": one yes, no no";
        EXPECT_EQ(results_17, host ? 1 : 0) << "host " << host;
        EXPECT_EQ(results_19, host ? 0 : 1) << "host " << host;
        EXPECT_EQ(match_setup_online_get()->online.netplay_count, 1);
        EXPECT_EQ(match_setup_online_get()->online.rematch, 1);
        svc_reset_defaults();
        game_mode_set(GAME_MODE_FRONT_END);
    }
}

}  // namespace
