/*
 * Provides default hooks that do nothing, answer a fixed value or hand back their argument.
 * sm_hooks starts out holding them, so code such as sm_session_fill_players can call through the
 * table before other functions are put in. sm_hooks_defaults returns a copy of the same table.
 * sm_log_code is separate and builds the text of a log code.
 */
#include "online/online.h"

#include <cstdio>

void sm_log_nop(const char*, ...) {}

const char* sm_client_version_empty() { return ""; }

namespace {

void nothing() {}
bool answer_false() { return false; }
bool answer_true() { return true; }
const char* empty_text() { return ""; }
const char* same_name(const char* name) { return name; }
void nothing_text(const char*) {}
void nothing_index(uint32_t) {}
void nothing_index_bits(uint32_t, uint32_t) {}
void nothing_settings(const uint8_t*, uint32_t, const char*, uint32_t) {}
bool false_settings(const uint8_t*, uint32_t, const char*, uint32_t) { return false; }
void nothing_member_data(uint32_t, const uint8_t*, uint32_t) {}
bool false_member_data(uint32_t, const uint8_t*, uint32_t) { return false; }
// Leaves the output untouched; on false, sm_session_fill_players uses the place itself as the
// member index.
bool false_place_user(int32_t, uint32_t*) { return false; }
// Takes the pointer by value, so a reference moved into the call is dropped on return, as in the
// two release_peer functions.
void release_scene(std::shared_ptr<Galewind::Scene>) {}
void nothing_local_place(int32_t, uint8_t) {}
void nothing_player_status(const char*, int32_t, const void*) {}
void nothing_data(const uint8_t*, uint32_t) {}
void release_peer(std::shared_ptr<Galewind::IScenePeer>) {}
void release_peer_reason(std::shared_ptr<Galewind::IScenePeer>, int32_t) {}

// Filled by position, so the order has to match the fields of sm_hooks_t. Swapping two neighbours
// of the same signature, such as answer_true and answer_false, would still compile.
constexpr sm_hooks_t defaults{
        sm_log_nop,
        empty_text,  // user dir: the default does nothing; an empty text is its harmless answer
        sm_client_version_empty,
        nothing,
        same_name,
        nothing_text,
        nothing,
        nothing,
        nothing,
        nothing,
        nothing,
        nothing_settings,
        false_settings,
        nothing_index,
        nothing_index,
        nothing_index_bits,
        nothing_index_bits,
        nothing_member_data,
        false_member_data,
        nothing_index,
        nothing_index,
        false_place_user,
        answer_false,
        answer_false,
        answer_true,
        answer_false,
        nothing,
        nothing,
        nothing,
        release_scene,
        nothing_local_place,
        nothing,
        nothing_player_status,
        empty_text,
        nothing_data,
        nothing,
        release_peer,
        release_peer_reason,
        answer_false,
        answer_false,
        nothing,
        nothing,
        nothing,
        nothing,
        nothing,
};

}  // namespace

// Constant-initialised, so the table is whole before any start-up code runs.
constinit sm_hooks_t sm_hooks = defaults;

sm_hooks_t sm_hooks_defaults() { return defaults; }

// One buffer a thread: the layer's continuations may log from pool threads when no dispatcher runs.
const char* sm_log_code(int code) {
    // Room for six digits and the closing zero: 7 gives sm_07 and 107 gives sm_107. The next call
    // on the same thread overwrites the text.
    static thread_local char text[10];
    std::snprintf(text, sizeof text, "sm_%02d", code);
    return text;
}
