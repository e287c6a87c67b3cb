// A scripted service table for the game's tests. fake_svc::install() puts a logging stub in every
// slot: it records the call (tick, slot, arguments) and answers what the test scripted for the slot
// (by call, or from a tick on), else the slot's default. A fake peer keeps the pick messages of both
// places: what the local side sends lands in its own place, the test scripts the remote place, and
// ready flags (slot 137) and the selection record (slot 140) take effect one second after sending.
#pragma once

#include <climits>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "netplay/svc.h"

namespace fake_svc {

struct call_t {
    uint32_t tick;
    int32_t slot;
    int64_t args[5];
    std::string text;     // a text argument (names, codes, user ids)
};

enum { PICK_CODES = 4, NONE = 255, MESSAGE_DELAY = 60, BOARDS = 3, CHARACTERS = 14 };

struct peer_t {
    int32_t pick[PICK_CODES][2];     // slot 142 (255 none)
    int32_t flag[PICK_CODES][2];     // slot 143
    int32_t done[PICK_CODES][2];     // slot 144
    int32_t ready[PICK_CODES][2];    // message 17: slot 145 is true when both places are ready
    int32_t word[2];                 // slot 147 (-1 none)
    uint8_t selection[4];            // slot 120's record; the top bit of byte 3 while none arrived
};

struct fake_t {
    std::vector<call_t> calls;
    std::map<int32_t, std::deque<int64_t>> by_call;
    std::map<int32_t, std::vector<std::pair<uint32_t, int64_t>>> by_tick;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> pending_selection;
    std::vector<std::pair<uint32_t, int32_t>> pending_ready;  // {tick, code}
    peer_t peer;
    int32_t local_place = 0;
    bool has_local_profile = false;
    svc_profile_t local_profile = {};
    bool has_player[2] = {false, false};
    svc_profile_t player[2] = {};
    std::string names[3];            // storage for the profiles' names
    std::string code;                // slot 84
    // Leaderboards (slot 66, by board; not ready until set) and statistics (slot 150, by character).
    struct board_t {
        bool ready = false;
        svc_leaderboard_t record = {};
        std::string names[SVC_LEADERBOARD_ROWS];
    } boards[BOARDS];
    bool has_stats[CHARACTERS] = {};
    svc_stats_t stats[CHARACTERS] = {};
};

extern fake_t fake;

// Resets the fake and fills every slot of the table (slot 63, which has no default, included).
void install();
// Puts the defaults back.
void uninstall();

// Scripting: the slot answers `value` from `tick` on; on every call from now; on its next calls.
void at(int32_t slot, uint32_t tick, int64_t value);
void set(int32_t slot, int64_t value);
void next(int32_t slot, std::initializer_list<int64_t> values);
// The scripted answer of a slot now, if any (consumes a by-call answer).
bool answer(int32_t slot, int64_t* value);

void set_local_profile(const svc_profile_t& p, const std::string& name);
void set_player(int32_t place, const svc_profile_t& p, const std::string& name);

// A board's answer from now on: rows {position, rating, platform kind} with names (the first nine
// are kept), the local row index and the row count (by default the number of rows).
struct board_row_t {
    int32_t position, rating, platform_kind;
    std::string name;
};
enum : int32_t { ROWS_GIVEN = INT32_MIN };
void set_board(int32_t board, const std::vector<board_row_t>& rows, int32_t local_row, int32_t row_count = ROWS_GIVEN);
void set_stats(int32_t character, const svc_stats_t& s);

// The log: the calls of one slot, how often it was called, and the slot numbers in order.
std::vector<call_t> calls_of(int32_t slot);
int32_t count(int32_t slot);
std::vector<int32_t> slots();

}  // namespace fake_svc
