// The disc as the match plays it, through the real world tick of the runner's session: the net
// obstacles of every court that has them, the launcher's headings in disc attack and in a lesson,
// specials that do not depend on the disc's earlier flights, the goal counters and the floor
// point's cue as whole matches score them, and the end of a match after a forfeit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "engine/match_setup.h"
#include "engine/scr.h"
#include "match/court.h"
#include "match/disc.h"
#include "match/hud.h"
#include "match/match_ctx.h"
#include "match/match_phase.h"
#include "match_session.h"
#include "matchrun/matchrun.h"
#include "modes/arcade_bonus.h"
#include "modes/arcade_ladder.h"
#include "modes/lesson_checks.h"
#include "modes/lesson_match.h"
#include "netplay/svc.h"
#include "platform/sys.h"

namespace {

using matchrun::disc_line_t;

disc_line_t place_line(uint32_t tick, int32_t state, int32_t x, int32_t y, int32_t character, int32_t hold, int32_t heading,
                       int32_t side) {
    return {tick, matchrun::DISC_PLACE, {state, x, y, 0, character, hold, 0, heading, side, 0}};
}
disc_line_t players_line(uint32_t tick, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    return {tick, matchrun::DISC_PLAYERS, {x0, y0, x1, y1}};
}

class DiscPlay : public mf2test::MatchSession {
protected:
    void TearDown() override {
        matchrun::stop();
        svc_reset_defaults();
        game_mode_set(GAME_MODE_FRONT_END);
    }
    // Runs a scripted-disc session: each tick applies the script's lines of that tick first,
    // through the runner's own placement.
    void play_script(const matchrun::options_t& o, uint32_t ticks, void (*each)(match_ctx_t*, uint32_t, void*), void* data) {
        ASSERT_TRUE(matchrun::start(o));
        size_t next = 0;
        for (uint32_t t = 1; t <= ticks; ++t) {
            match_ctx_t* mm = matchrun::match();
            if (mm) matchrun::apply_disc(o, t, &next, mm);
            step();
            mm = matchrun::match();
            ASSERT_NE(mm, nullptr);
            if (each) each(mm, t, data);
        }
    }
};

// ---- the net obstacles ----

TEST_F(DiscPlay, AThrowAlongEitherObstacleMeetsItAndNeverScoresOnEveryCourtWithObstacles) {
    struct row_t { int32_t court, obstacle_y; } rows[] = {
        {4, 800}, {4, 642}, {5, 800}, {5, 642}, {6, 800}, {6, 642}, {9, 950}, {9, 492},
    };
    struct seen_t { bool obstacle = false, goal = false; int32_t oy = 0; };
    for (const row_t& r : rows) {
        matchrun::options_t o = mf2test::on_court(r.court);
        const court_t* c = court_table[r.court];
        // The players stand in the far corners, away from the throw's line.
        const int32_t py = r.obstacle_y > (c->y_near + c->y_far) / 2 ? c->y_near + 100 : c->y_far - 100;
        o.disc = {players_line(2, c->x_min + 60, py, c->x_max - 60, py),
                  place_line(3, DISC_ST_THROW, -300, r.obstacle_y, 0, 8, 64, 0)};
        seen_t seen;
        seen.oy = r.obstacle_y;
        play_script(o, 150, [](match_ctx_t* mm, uint32_t, void* data) {
            seen_t& s = *static_cast<seen_t*>(data);
            const disc_t& d = mm->disc;
            if (d.wall_kind == 3 && std::abs((d.y >> 14) - s.oy) <= DISC_RADIUS + 1) s.obstacle = true;
            if (d.state == DISC_ST_GOAL || (mm->rally & RALLY_POINT)) s.goal = true;
        }, &seen);
        EXPECT_TRUE(seen.obstacle) << "court " << r.court << ": the disc meets the obstacle at y " << r.obstacle_y;
        EXPECT_FALSE(seen.goal) << "court " << r.court << ": a throw along y " << r.obstacle_y << " scores";
        matchrun::stop();
    }
}

// ---- the launcher ----

struct serve_seen_t {
    int32_t heading_index;
    uint8_t state;
    uint32_t heading;             // the disc's heading angle after the serve's tick
};

// The launcher's serve: the disc has just started a straight throw or a lob in the right half
// (the machine throws from x 336; the player's throws start in the left half).
bool is_serve(int32_t state_before, const disc_t& d) {
    auto thrown = [](int32_t s) { return s == DISC_ST_THROW || s == DISC_ST_LOB; };
    return thrown(d.state) && !thrown(state_before) && d.x > 0;
}

// A serve is the launcher's disc leaving the idle state: a straight serve flies on its table
// heading (a lob aims its landing by it and then takes its own heading).
void expect_serves(const std::vector<serve_seen_t>& serves, const char* where) {
    std::set<int32_t> indices;
    for (const serve_seen_t& s : serves) {
        if (s.state != DISC_ST_THROW) continue;
        EXPECT_EQ(s.heading, hud_launch_headings[s.heading_index % 12]) << where << ": index " << s.heading_index;
        indices.insert(s.heading_index);
    }
    EXPECT_GE(indices.size(), 4u) << where << ": several indices served straight";
}

TEST_F(DiscPlay, DiscAttackServesFlyOnTheirTableHeadings) {
    matchrun::options_t o;
    o.mode = GAME_MODE_ARCADE;
    o.control[0] = 0;
    o.control[1] = 1;
    ASSERT_TRUE(matchrun::start(o));
    game->next_screen = nullptr;
    match_setup_clear();
    game->court = ARCADE_COURT_DISC_ATTACK;
    scr_switch_now(&arcade_disc_attack_screen);
    step();
    auto* mm = static_cast<match_ctx_t*>(game->screen->data);
    auto* b = static_cast<arcade_bonus_t*>(mm->court_objects.stage);
    std::vector<serve_seen_t> serves;
    for (int i = 0; i < 30000 && b->served < ARCADE_DISC_ATTACK_SERVES; ++i) {
        const int32_t before = mm->disc.state;
        step();
        if (b->served > 0 && is_serve(before, mm->disc)) {
            const hud_serve_t& e = arcade_disc_attack_serves[b->served - 1];
            serves.push_back({e.heading_index, uint8_t(mm->disc.state), disc_heading_get(&mm->disc) & 0xFFu});
            EXPECT_EQ(mm->disc.state, e.disc_state) << "serve " << b->served;
        }
    }
    ASSERT_EQ(b->served, ARCADE_DISC_ATTACK_SERVES);
    expect_serves(serves, "disc attack");
}

// Lesson 0's bot: the walk around the eight directions, the dashes, and then walking into each
// served disc's path and throwing the caught disc back.
uint32_t lesson_bot(const match_ctx_t* mm, uint32_t tick) {
    if (lesson_state.current.state != LESSON_RUNNING) return 0;
    constexpr uint32_t kCompass[8] = {SYS_PAD_UP, SYS_PAD_UP | SYS_PAD_RIGHT, SYS_PAD_RIGHT, SYS_PAD_DOWN | SYS_PAD_RIGHT,
                                      SYS_PAD_DOWN, SYS_PAD_DOWN | SYS_PAD_LEFT, SYS_PAD_LEFT, SYS_PAD_UP | SYS_PAD_LEFT};
    const plr_t& p = mm->players[0];
    switch (lesson_state.objective) {
    case 0: return kCompass[(tick / 12) % 8];
    case 1: return ((tick / 40) % 2 ? SYS_PAD_UP : SYS_PAD_DOWN) | (tick % 20 < 3 ? SYS_PAD_A : 0u);
    default: {
        if (p.flags & PLR_HOLDING) return tick % 8 < 2 ? SYS_PAD_A : 0u;
        const int32_t dy = (mm->disc.y >> 14) - (p.y >> 14);
        if (mm->disc.state == DISC_ST_IDLE || (dy > -8 && dy < 8)) return 0;
        return dy > 0 ? SYS_PAD_UP : SYS_PAD_DOWN;
    }
    }
}

TEST_F(DiscPlay, LessonServesFlyOnTheirTableHeadings) {
    matchrun::options_t o;
    o.control[0] = 0;
    ASSERT_TRUE(matchrun::start(o));
    game->next_screen = nullptr;
    lesson_index = 0;
    game_mode_set(GAME_MODE_LOCAL);
    scr_switch_now(&lesson_match_screen);
    step();
    auto* mm = static_cast<match_ctx_t*>(game->screen->data);
    std::vector<serve_seen_t> serves;
    for (uint32_t t = 0; t < 12000 && game->screen && game->screen->init == lesson_match_screen.init; ++t) {
        const int32_t before = mm->disc.state;
        const hud_serve_t* script = lesson_state.script;
        const int32_t n = lesson_state.current.done;
        step(lesson_bot(mm, t));
        if (is_serve(before, mm->disc) && script && n < lesson_state.script_length)
            serves.push_back({script[n].heading_index, uint8_t(mm->disc.state), disc_heading_get(&mm->disc) & 0xFFu});
        if (lesson_state.objective >= 3) break;
    }
    EXPECT_GE(lesson_state.objective, 3) << "the bot met lesson 0's catches";
    expect_serves(serves, "lesson 0");
}

// ---- specials after earlier flights ----

// The path of a special thrown at tick `at` of a session, relative to its start, for 90 ticks:
// position, heading and flags (the mirrored flag turns its curves and mirrors its look).
struct play_point_t {
    int32_t x, y;
    uint32_t heading;
    uint16_t flags;
    bool operator==(const play_point_t&) const = default;
};
struct path_t {
    uint32_t from = 0;
    std::vector<play_point_t> points;
    int32_t x0 = 0, y0 = 0;
};

TEST_F(DiscPlay, ASpecialFliesTheSamePathWhateverTheDiscDidBefore) {
    struct row_t { const char* what; int32_t character, heading; int32_t before_state, before_character, before_heading; } rows[] = {
        {"grid walker up after hooks", 12, 0, DISC_ST_SPECIAL + 7, 7, 0},
        {"hooks after hooks", 7, 0, DISC_ST_SPECIAL + 7, 7, 0},
        {"hooks down after a spin throw", 7, 128, DISC_ST_SPIN, 0, 40},
    };
    const court_t* c = court_table[1];
    const int32_t mid = (c->y_near + c->y_far) / 2;
    for (const row_t& r : rows) {
        path_t alone, after;
        for (path_t* p : {&alone, &after}) {
            matchrun::options_t o = mf2test::on_court(1);
            const uint32_t at = p == &alone ? 3 : 200;
            p->from = at;
            o.disc = {players_line(2, c->x_min + 60, c->y_far - 60, c->x_max - 60, c->y_far - 60)};
            if (p == &after) {
                o.disc.push_back(place_line(3, r.before_state, -200, mid, r.before_character, 8, r.before_heading, 0));
                o.disc.push_back(players_line(at - 1, c->x_min + 60, c->y_far - 60, c->x_max - 60, c->y_far - 60));
            }
            o.disc.push_back(place_line(at, DISC_ST_SPECIAL + r.character, -300, mid, r.character, 8, r.heading, 0));
            play_script(o, at + 90, [](match_ctx_t* mm, uint32_t t, void* data) {
                path_t& q = *static_cast<path_t*>(data);
                if (t < q.from) return;
                if (t == q.from) q.x0 = mm->disc.x >> 14, q.y0 = mm->disc.y >> 14;
                q.points.push_back({(mm->disc.x >> 14) - q.x0, (mm->disc.y >> 14) - q.y0, disc_heading_get(&mm->disc) & 0xFFu, mm->disc.flags});
            }, p);
            matchrun::stop();
        }
        ASSERT_FALSE(alone.points.empty()) << r.what;
        EXPECT_EQ(after.points, alone.points) << r.what;
    }
}

// ---- whole matches: what the point remembers of the disc ----

std::vector<int32_t> heard;
bool hear_cue(int32_t cue, float, void*, void**) {
    heard.push_back(cue);
    return false;  // and it plays as usual
}

// The goal counters by the disc that scored, as the tick before the point saw it.
struct goal_counter_t {
    int32_t counter;
    const char* what;
    bool (*counts)(int32_t state, uint16_t flags);
};
const goal_counter_t kGoalCounters[] = {
    {MC_GOALS_POWER, "power throws", [](int32_t s, uint16_t f) { return s >= DISC_ST_THROW && s <= DISC_ST_CURVE_M && (f & DISC_POWER); }},
    {MC_GOALS_JUMP_HEAVY, "heavy jump throws", [](int32_t, uint16_t f) { return (f & (DISC_JUMP | DISC_HEAVY)) == (DISC_JUMP | DISC_HEAVY); }},
    {MC_GOALS_SUPER_LOB, "super lobs", [](int32_t s, uint16_t) { return s == DISC_ST_SUPER_LOB || s == DISC_ST_SLIDE; }},
    {MC_GOALS_SPIN, "spin throws", [](int32_t s, uint16_t) { return s == DISC_ST_SPIN || s == DISC_ST_SPIN_M; }},
    {MC_GOALS_SPECIAL, "specials", [](int32_t s, uint16_t) { return s >= DISC_ST_SPECIAL && s < DISC_ST_SPECIAL_EX; }},
    {MC_GOALS_SUPER_SMASH, "super smashes", [](int32_t s, uint16_t) { return s == DISC_ST_SUPER_SMASH; }},
    {MC_GOALS_GRABBED, "grabbed discs", [](int32_t s, uint16_t) { return s == DISC_ST_GRABBED; }},
};

// Side 0's bot throws at once whenever it holds the disc (a power throw) and otherwise walks to
// the disc's row; `last` is its previous word.
uint32_t quick_thrower(const match_ctx_t* mm, uint32_t last) {
    const plr_t& p = mm->players[0];
    if (p.flags & PLR_HOLDING) return (last & SYS_PAD_A) ? 0u : uint32_t(SYS_PAD_A);
    const int32_t dy = (mm->disc.y >> 14) - (p.y >> 14);
    if (mm->disc.state == DISC_ST_IDLE || (dy > -8 && dy < 8)) return 0;
    return dy > 0 ? SYS_PAD_UP : SYS_PAD_DOWN;
}

TEST_F(DiscPlay, GoalCountersAndTheFloorPointsCueFollowTheDiscThatScored) {
    struct row_t { int32_t court, chars[2], control0; uint32_t seed; } rows[] = {
        {1, {3, 5}, 0, 3}, {4, {0, 7}, 0, 5}, {8, {12, 2}, 0, 9}, {0, {4, 10}, 1, 7}, {9, {13, 6}, 1, 11},
    };
    int32_t expected_total[std::size(kGoalCounters)] = {};
    int32_t drops = 0, quiet_drops = 0, goals = 0;
    heard.clear();
    svc_table.netplay_sound_play = hear_cue;
    for (const row_t& r : rows) {
        matchrun::options_t o = mf2test::on_court(r.court);
        o.chars[0] = r.chars[0], o.chars[1] = r.chars[1];
        o.control[0] = r.control0, o.control[1] = 1;
        o.rules = {60, 15, 2, 7};
        o.seed = r.seed;
        begin(o);
        int32_t expected[2][std::size(kGoalCounters)] = {};
        uint32_t word = 0;
        for (int32_t t = 0; t < 30000 && matchrun::match() && m->result == 0; ++t) {
            const int32_t state = m->disc.state;
            const uint16_t flags = m->disc.flags;
            const int32_t table = m->phase_table;
            word = r.control0 == 0 ? quick_thrower(m, word) : 0u;
            step(word);
            if (!matchrun::match() || table != MATCH_TABLE_RALLY || m->phase_table != MATCH_TABLE_POINT) continue;
            if (m->last_point.drop) {
                ++drops;
                quiet_drops += m->last_point.quiet;
                continue;
            }
            ++goals;
            // The disc that scored: as it is now, unless it has gone on into the goal since the
            // last tick (a grab that scores keeps its state; a throw enters the goal at once).
            const bool went_on = m->disc.state == DISC_ST_GOAL || m->disc.state == DISC_ST_IDLE;
            const int32_t s_state = went_on ? state : m->disc.state;
            const uint16_t s_flags = went_on ? flags : m->disc.flags;
            for (size_t k = 0; k < std::size(kGoalCounters); ++k)
                if (kGoalCounters[k].counts(s_state, s_flags)) ++expected[m->last_point.side][k], ++expected_total[k];
        }
        ASSERT_NE(matchrun::match(), nullptr);
        EXPECT_NE(m->result, 0) << "court " << r.court << ": the match ends";
        for (int32_t side = 0; side < 2; ++side)
            for (size_t k = 0; k < std::size(kGoalCounters); ++k)
                EXPECT_EQ(m->counters[side][kGoalCounters[k].counter], expected[side][k])
                    << "court " << r.court << " side " << side << ": goals from " << kGoalCounters[k].what;
        matchrun::stop();
    }
    EXPECT_GT(expected_total[0], 0) << "power throws scored";
    EXPECT_GT(goals, 0);
    // Every disc that dies on the floor rests (13) or lands from a lob (18) first: all quiet.
    EXPECT_GT(drops, 0) << "discs died on the floor";
    EXPECT_EQ(quiet_drops, drops);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), 283), 0) << "the floor point's loud cue";
}

// ---- a forfeit ----

TEST_F(DiscPlay, AForfeitStopsAFlyingDiscAndTheMatchEnds) {
    // The disc in flight when side 0's place leaves: the first tick of each kind of flight (a
    // special rebuilds its velocity every tick).
    struct row_t { const char* what; bool (*flying)(int32_t state); } rows[] = {
        {"straight", [](int32_t s) { return s == DISC_ST_THROW; }},
        {"lob", [](int32_t s) { return s == DISC_ST_LOB; }},
        {"special", [](int32_t s) { return s >= DISC_ST_SPECIAL && s < DISC_ST_DROPPED; }},
    };
    for (const row_t& r : rows) {
        svc_table.app_get_state = [] { return int32_t(4); };  // connected
        matchrun::options_t o;
        o.mode = GAME_MODE_ONLINE;
        o.court = 2;
        o.chars[0] = 5, o.chars[1] = 8;
        o.control[0] = o.control[1] = 1;
        o.rules = {255, 15, 2, 7};
        begin(o);
        int32_t t = 0;
        for (; t < 40000 && !((m->rally & RALLY_IN_FLIGHT) && r.flying(m->disc.state) && m->phase_table == MATCH_TABLE_RALLY); ++t)
            step();
        ASSERT_LT(t, 40000) << r.what << ": no such flight";
        match_setup_online_get()->online.left_sides = 1;  // place 0 quit
        step();
        const int32_t x = m->disc.x, y = m->disc.y;
        int32_t ended = -1;
        for (int32_t u = 0; u < 3000 && ended < 0; ++u) {
            step();
            if (m->result != 0) ended = u;
            if (m->phase_table == MATCH_TABLE_RALLY) {
                EXPECT_EQ(m->disc.x, x) << r.what << ": the disc stays where it stopped";
                EXPECT_EQ(m->disc.y, y) << r.what;
            }
        }
        EXPECT_GE(ended, 0) << r.what << ": the set ends after the forfeit";
        EXPECT_EQ(m->result, MATCH_SIDE_1_WON) << r.what;
        matchrun::stop();
        svc_reset_defaults();
    }
}

}  // namespace
