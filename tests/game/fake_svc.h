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

// The lobby of slots 72 to 94 and the party records of slot 61. Create (74) and join (75, 76)
// act in lobby states 0 and 1 only: the state becomes 3 or 4 and, `delay` ticks later, 5 or 6
// (or 1 when the outcome says so); leave (77) gives 2. Members answer slot 87 in queue order;
// slot 61 answers a member's party record by its party index, unless the member has none.
struct lobby_member_t {
    svc_lobby_member_t view;
    std::string name, user_id;
    int32_t platform_kind = 6;
    bool leader = false;
    bool has_party_record = true;
};

struct lobby_t {
    int32_t state = 0;
    int32_t delay = 30;
    int32_t outcome = 0;              // 0: created or joined; 1: the request fails
    int32_t pending_state = -1;
    uint32_t pending_tick = 0;
    int32_t capacity = 0;             // slot 85, with the member count (at most 255 each)
    int32_t member_count = -1;        // -1: members.size()
    std::vector<lobby_member_t> members;
    int32_t self = -1;                // index into members
    uint8_t flags[3] = {90, 15, 2};   // slot 81
    bool setting = false;             // slot 86
    // The search: slot 73 answers the count once the search's ticks passed, and the entries.
    bool searching = false;
    uint32_t search_ready_tick = 0;
    int32_t search_ticks = 10;
    int32_t list_count = 0;
    std::vector<svc_lobby_entry_t> entries;
    std::deque<std::string> ids;      // the entries' party ids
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
    lobby_t lobby;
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
// A lobby member at the end of the queue (party index = its position); a list entry.
lobby_member_t& add_lobby_member(const std::string& name, int32_t status, int32_t wins = 0);
void add_lobby_entry(const std::string& leader, uint8_t members, uint8_t capacity, bool needs_code,
                     uint8_t time = 90, uint8_t points = 15, uint8_t sets = 2);

// The log: the calls of one slot, how often it was called, and the slot numbers in order.
std::vector<call_t> calls_of(int32_t slot);
int32_t count(int32_t slot);
std::vector<int32_t> slots();

}  // namespace fake_svc
