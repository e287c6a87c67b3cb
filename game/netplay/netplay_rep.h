// Replicated lobby values: a small value shared among party members through the party's settings
// and member data, which every member receives whole. Each value carries an 8-bit sequence number
// (modulo 256) so that a member applies a newer value once and ignores its own echo and stale
// copies; a send timer batches requests, and the values of one chain (a head and at most one
// follower) that are due go out together in one combined message:
//   per member in chain order: u64 length n (0: nothing to send), u8 sequence (0 when n is 0), n bytes.
#pragma once

#include <cstdint>

#include "engine/mem.h"

struct netplay_rep_t;

struct netplay_rep_desc_t {
    const char* name;      // null: none
    void* context;         // handed to apply and write
    uint8_t window;        // how many sequences past the own one are accepted (0 acts as 1 for notes)
    float interval;        // seconds from a request to the send
};

struct netplay_rep_callbacks_t {
    // Optional: turns received bytes into the form `apply` reads (written to `out`, emptied first).
    void (*transform)(const uint8_t* bytes, uint64_t length, mem_stream_t* out);
    // The stream's read position is past the sequence byte.
    void (*apply)(void* context, mem_stream_t* stream);
    // Appends the value's bytes.
    void (*write)(void* context, mem_stream_t* stream);
    // Receives the whole combined message, read position at its start.
    void (*send)(mem_stream_t* message);
};

enum netplay_rep_state_t : int32_t {
    NETPLAY_REP_IDLE = 0,
    NETPLAY_REP_WAITING = 1,
    NETPLAY_REP_DUE = 2,
    NETPLAY_REP_SENDING = 3,
    NETPLAY_REP_SENT = 4,
};

struct netplay_rep_t {
    const char* name = "";
    void* context = nullptr;
    uint8_t has_sequence = 0;
    uint8_t count_off = 0;       // set: rejected values are not counted
    uint8_t own = 0;             // the last sequence sent or applied
    uint8_t last_seen = 0;
    uint8_t window = 0;
    uint8_t rejected = 0;
    float timer = 0;
    float interval = 0;
    int32_t state = NETPLAY_REP_IDLE;
    int32_t urgency = 0;         // the largest request level since the last send
    netplay_rep_callbacks_t callbacks{};
    mem_stream_t* last_value = nullptr;  // the sequence byte followed by the value
    netplay_rep_t* head = nullptr;
    netplay_rep_t* follower = nullptr;

    netplay_rep_t() = default;
    netplay_rep_t(const netplay_rep_t&) = delete;
    netplay_rep_t& operator=(const netplay_rep_t&) = delete;
    ~netplay_rep_t();
};

// One entry of a combined message: the value bytes (with the sequence byte first when asked).
struct netplay_rep_entry_t {
    const uint8_t* bytes;
    uint64_t length;
};

// Clears the value (its old last value freed) and takes the description and callbacks; with a head
// other than itself it becomes that head's follower.
void netplay_rep_init(netplay_rep_t* value, const netplay_rep_desc_t& desc, const netplay_rep_callbacks_t& callbacks,
                      netplay_rep_t* head);
// Asks for a send: level 0 restarts the timer, 1 keeps it, 2 makes the value due at the next tick.
void netplay_rep_request(netplay_rep_t* value, int32_t level);
void netplay_rep_count_off(netplay_rep_t* value);
// Moves the send timer on; true when the value is being sent.
bool netplay_rep_advance(netplay_rep_t* value, float seconds);
// Sends the chain's due values in one message once this value is due.
void netplay_rep_tick(netplay_rep_t* value, float seconds);
// Offers a value's bytes (sequence byte first); `force` accepts whatever its sequence.
void netplay_rep_apply(netplay_rep_t* value, mem_stream_t* stream, bool force);
// Received bytes: kept as the last value, then offered to apply.
void netplay_rep_receive(netplay_rep_t* value, const uint8_t* bytes, uint64_t length);
// Notes a sequence seen elsewhere without applying its value.
void netplay_rep_note(netplay_rep_t* value, const uint8_t* bytes, uint64_t length);
// Applies the stored last value again and takes its sequence as the own one.
void netplay_rep_resync(netplay_rep_t* value);
// Reads one entry of a combined message; false (entry zeroed, stream unmoved) when it is cut short.
bool netplay_rep_read_entry(netplay_rep_entry_t* entry, mem_stream_t* stream, bool include_sequence);
