// The rollback frame synchronisation of an online match: which frame each due tick simulates with
// which inputs. The local input is recorded a few frames ahead and sent as runs; a missing remote
// input repeats its last known byte; a contradicting input restores a state from the ring of 16
// and the frames since then run again in the same displayed frame. Confirmed frames are hashed and
// the hashes compared with the other program's. A watcher runs the same steps without inputs of
// its own, after fast-forwarding to a point behind the live match.
#pragma once

#include <cstdint>

struct netplay_ctx_t;
struct netplay_match_t;
struct netplay_msg_t;

// How far ahead of the current frame inputs and hashes are taken: a player's window, and a
// watcher's, which buffers the live match.
enum : uint32_t { NETPLAY_WINDOW_PLAYER = 600, NETPLAY_WINDOW_WATCHER = 1u << 18 };
// Frame listener lists.
enum { NETPLAY_LISTEN_OFFLINE_TICK = 0, NETPLAY_LISTEN_STOP = 1, NETPLAY_LISTEN_RESTORE = 2 };

// Slot 109: one step per due tick (the main loop's contract).
bool netplay_frame_advance(uint32_t* pad1, uint32_t* pad2, bool more, uint32_t first, uint32_t* extra);
// Slot 114.
void netplay_begin(int32_t flag);
// Slot 113: running, and the set-up record online or watching.
bool netplay_is_active();
// Slot 97: mode 1 (watching) also starts the catch-up.
void netplay_set_mode(int32_t mode);
// Slot 124.
int32_t netplay_frames_ahead(int32_t place);
// While a match runs: a connected peer whose input has not grown for NET_SILENT_MS (it may still
// answer pings) closes its channel as a link that timed out.
void netplay_inputs_watch(uint64_t now);

void netplay_input_send(const uint8_t* input, uint32_t first);
void netplay_input_record(int32_t place, uint32_t frame, uint8_t input);
uint8_t netplay_input_get(int32_t place);
void netplay_request_rollback(uint32_t frame);
uint32_t netplay_predicted_count(uint32_t frame);
bool netplay_frame_ok(uint32_t frame);
void netplay_rollback_apply();
void netplay_frame_done();
void netplay_state_hash_send();
bool netplay_state_hash_check();
void netplay_hash_record(int32_t place, uint32_t frame, uint32_t hash);
// The smallest first predicted frame of any place, 0 when nothing is predicted.
uint32_t netplay_first_predicted();

// Received input runs (kind 12 from a player: ack then runs; kinds 12 and 27 on a watcher's
// channel: the runs of the place in the first word).
void netplay_input_received(int32_t from, const netplay_msg_t& message);
void netplay_watch_input_received(const netplay_msg_t& message);

// Catch-up phases of a watcher.
void netplay_catchup_set(uint32_t frames);
uint32_t netplay_catchup_take(uint32_t frames);

// The match the frames drive (null: the versus match of the game).
void netplay_match_set(const netplay_match_t* match);

// Module hooks: the frames and inputs resets, a removed place, the frame listeners.
void netplay_frames_reset();
void netplay_inputs_reset();
void netplay_frames_place_removed(int32_t place);
void netplay_frames_create();
void netplay_frames_destroy();
// Tells the frame listeners of a list (and net play's own reactions to it).
void netplay_frames_notify(uint32_t list, uint32_t frame);
