// The lobby: a room of up to eight players on a party of the online layer (party mode 3). Its
// members queue; the first two play a match while the others wait or watch; after the match the
// loser (both after a tie) goes to the back and the winner stays. The party leader runs the queue
// and the pairing phases and publishes them as the party settings (with the lobby description as
// the party's searchable text); every member publishes its status and counters as its member data.
// The screens reach it through service slots 72 to 95, the layer through the mode-3 party handler
// set, and the net-play service tick runs its tick handlers every frame.
#pragma once

#include <cstdint>

#include "netplay/netplay_hooks.h"
#include "netplay/netplay_rep.h"
#include "netplay/svc.h"

enum { LOBBY_MEMBERS = 8, LOBBY_NO_PLACE = 255, LOBBY_PHASES = 5 };

enum lobby_state_t : int32_t {
    LOBBY_IDLE = 0,
    LOBBY_FAILED = 1,
    LOBBY_LEAVING = 2,
    LOBBY_CREATING = 3,
    LOBBY_JOINING = 4,
    LOBBY_IN_AS_CREATOR = 5,
    LOBBY_IN_AS_JOINER = 6,
};

// Member status: 0 free record, 1 arrived, 2 waiting, 3 called up, 4 accepted, 5 and 6 in the match
// (6 playing in the game session), 7 joining the pair's game session to watch, 8 in the party's
// game session, 9 back after a match, 10 declined.
enum lobby_status_t : int32_t {
    LOBBY_FREE = 0,
    LOBBY_ARRIVED = 1,
    LOBBY_WAITING = 2,
    LOBBY_CALLED = 3,
    LOBBY_ACCEPTED = 4,
    LOBBY_IN_MATCH = 5,
    LOBBY_PLAYING = 6,
    LOBBY_WATCH_JOINING = 7,
    LOBBY_IN_SESSION = 8,
    LOBBY_BACK = 9,
    LOBBY_DECLINED = 10,
};

// Pairing phases: 0 no pair, 1 countdown to accept, 2 both accepted (waiting for the party's game
// session), 3 in the game session (waiting for both players to start), 4 the match runs.
enum lobby_phase_t : int32_t {
    LOBBY_PHASE_IDLE = 0,
    LOBBY_PHASE_COUNTDOWN = 1,
    LOBBY_PHASE_ACCEPTED = 2,
    LOBBY_PHASE_SESSION = 3,
    LOBBY_PHASE_MATCH = 4,
};

// Match outcomes: 0 none, 1 tie, 2 win, 3 loss, 4 quit, 5 win because the other side left.
enum lobby_outcome_t : uint32_t {
    LOBBY_OUTCOME_NONE = 0,
    LOBBY_OUTCOME_TIE = 1,
    LOBBY_OUTCOME_WIN = 2,
    LOBBY_OUTCOME_LOSS = 3,
    LOBBY_OUTCOME_QUIT = 4,
    LOBBY_OUTCOME_WIN_LEFT = 5,
};

// Member data on the wire: status, last outcome (a byte each), played, wins, losses, ties, quits
// (4 bytes each), then kind 1's current and best streak (4 bytes each).
enum : uint32_t { LOBBY_MEMBER_DATA_BYTES = 22, LOBBY_MEMBER_DATA_KIND1_BYTES = 30 };
// The settings value's fixed part before its queue list; the list holds at most eight user ids.
enum : uint32_t { LOBBY_SETTINGS_FIXED_BYTES = 20 };

struct lobby_member_t {
    uint32_t last_outcome;
    int32_t played, wins, losses, ties, quits;  // wins counts outcomes 2 and 5
    int32_t kind_data[2];                       // kind 1: best streak, current streak
    int32_t status;
    netplay_rep_t value;                        // carries the member data
    uint32_t party_index;                       // index in the party's member list
    uint8_t slot;                               // this record's number
    uint8_t queue_pos;                          // 255 when not queued
    uint8_t is_leader;
};

struct lobby_phase_timer_t {
    int32_t count;
    float period;
    float elapsed;
    uint8_t armed;
};

// The lobby's request-body callbacks: the description, its reader and the search filter.
struct lobby_bodies_t {
    const char* (*describe)(const svc_lobby_info_t* info, uint64_t* length, uint8_t sequence);
    bool (*read)(svc_lobby_info_t* info, const char* text, uint64_t length, uint8_t* sequence);
    const char* (*filter)(const svc_lobby_filter_t* filter, uint64_t* length);
};

struct lobby_t {
    int32_t state;
    lobby_member_t* local;          // null until known
    uint16_t flag_word = 3930;      // the creation flag record: word (low, high) and byte
    uint8_t flag_byte = 2;
    int32_t phase;
    int64_t deadline;               // backend clock (slot 19) by which both players must accept
    uint8_t round;                  // rematches of the current pair
    uint16_t tie_break;
    uint8_t places[2] = {LOBBY_NO_PLACE, LOBBY_NO_PLACE};  // queue positions of place 0 and 1
    lobby_phase_timer_t timers[LOBBY_PHASES];
    float pairing_seconds;          // the pairing tick's one-second accumulator
    int32_t kind;                   // 0 for a joiner until the settings arrive
    uint8_t capacity;
    uint8_t member_count;
    netplay_rep_t settings;         // head of the chain
    netplay_rep_t info;             // follows the settings
    uint8_t info_dirty;             // the leader must refresh the lobby info
    svc_lobby_info_t info_block;
    lobby_member_t members[LOBBY_MEMBERS];
    lobby_member_t* queue[LOBBY_MEMBERS];
    lobby_bodies_t bodies;          // kept across resets
};

// The one lobby.
lobby_t& netplay_lobby();
// Zeroes the lobby, its members, the queue and the state, and sets its values up again.
void netplay_lobby_reset();
// Stores the request-body callbacks (sm_hooks_install).
void netplay_lobby_set_bodies(const lobby_bodies_t& bodies);
// The mode-3 party handler set.
party_mode_handlers_t netplay_lobby_handlers();
// The five tick handlers, run by the service tick while the lobby state is 5 or 6.
void netplay_lobby_tick(float seconds);
// Fills service slots 72 to 95.
void netplay_lobby_install();

// The settings value and member data as the lobby writes them (for tests and tools).
void netplay_lobby_write_settings(mem_stream_t* out);
void netplay_lobby_write_member(const lobby_member_t* member, mem_stream_t* out);
