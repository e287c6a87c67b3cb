// The course of a match: the match flow tick (set timer, camera height, slow motion and hit-stop,
// the phase machine) and the four phase tables (intro, rally, point, results), the awarding of
// points, the end of a set and the outcome of the match.
#pragma once

#include <cstdint>

struct match_ctx_t;
struct disc_t;

// A phase returns -1 to stay, or the index of the next phase of its table.
using match_phase_fn = int32_t (*)(match_ctx_t* m);

enum match_phase_table_id : int32_t {
    MATCH_TABLE_INTRO = 0, MATCH_TABLE_RALLY = 1, MATCH_TABLE_POINT = 2, MATCH_TABLE_RESULTS = 3,
};

enum match_outcome_code : int32_t { MATCH_GOES_ON = 0, MATCH_DRAW = 1, MATCH_SIDE_0_WON = 2, MATCH_SIDE_1_WON = 3 };

// Match counters the phases keep (the rest are counted by the disc and the players).
enum match_counter_id : int32_t {
    MC_GOALS_SUPER_LOB = 3, MC_GOALS_SPIN = 4, MC_GOALS_SPECIAL = 5, MC_GOALS_SUPER_SMASH = 6, MC_FLOOR_POINTS = 7,
    MC_GOALS_3 = 8, MC_GOALS_5 = 9, MC_GOALS_POWER = 10, MC_GOALS_JUMP_HEAVY = 11, MC_GOALS_GRABBED = 12,
    MC_SETS_TO_NIL = 25, MC_SETS_AT_TIME_0 = 26, MC_TIME_LEFT_MOST = 27, MC_SET_POINTS_MOST = 28,
    MC_RALLY_TOUCHES_MOST = 29,
};

// The headless runner's rally mode plays rallies without the match's course (set timer, phases,
// referee); the camera height, slow motion and hit-stop still run. Everything else leaves this on.
extern bool match_flow_enabled;

void match_flow_tick(match_ctx_t* m);
void match_phase_switch(match_ctx_t* m, int32_t table);
void match_rally_resume(match_ctx_t* m);
void match_award_points(match_ctx_t* m, int32_t side, int32_t points);
// Points for a goal, by the scoring disc the latch remembered.
void match_score_goal(match_ctx_t* m);
void match_set_end(match_ctx_t* m);
int32_t match_outcome(const match_ctx_t* m);
// Points that win a set: 1 during a tie-break, else the rule (at least 1).
int32_t match_points_to_win(const match_ctx_t* m);
// Sets that win the match (at least 1).
int32_t match_sets_to_win();

// The end phases of the results table (4 button wait, 5 arcade tally, 6 online results).
int32_t match_end_wait(match_ctx_t* m);
int32_t match_end_arcade(match_ctx_t* m);
int32_t match_end_online(match_ctx_t* m);
