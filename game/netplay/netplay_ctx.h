// Net play's whole state in one context record: the link to the online layer, the transport and
// its endpoints, the six modules (peer places, clock, frames, selection, inputs, sounds), the
// scheduled lists, the statistics table. Every net-play function acts on the current context;
// tests make two contexts in one process and switch between them before each peer's step.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "netplay/netplay_sound.h"
#include "netplay/netplay_stats.h"
#include "netplay/netplay_steps.h"

struct mem_stream_t;
struct net_transport_t;
struct net_conn_t;
struct net_endpoint_t;
namespace Galewind {
class Scene;
class IScenePeer;
}

using netplay_route_fn = void (*)(const char* sender, const uint8_t* bytes, uint32_t length);
// A route handler that runs where the message arrives, and its way to answer the sender from there.
using netplay_link_answer_fn = std::function<void(const char* route, const uint8_t* bytes, uint32_t length, int32_t flag)>;
using netplay_arrival_route_fn =
    std::function<void(const char* sender, const uint8_t* bytes, uint32_t length, const netplay_link_answer_fn& answer)>;
class netplay_arrivals_t;

// What net play asks of the online layer outside the service table. The defaults reach the layer
// (its session sends and the game session's peers); tests put an in-memory wire here.
struct netplay_link_t {
    // A scene message on a route of the game session to one peer (or every peer for ""), flag 1
    // reliable, 0 not.
    void (*session_send)(const char* route, const char* peer, const uint8_t* bytes, uint32_t length, uint32_t flag);
    bool (*session_is_open)();
    // True when `id` names a peer-to-peer peer of the game session's scene.
    bool (*scene_has_peer)(const char* id);
    // The session id of the player record playing `place`, "" when it names none.
    const char* (*place_peer_id)(int32_t place);
    // Microseconds of the clock under net_clock_ms.
    uint64_t (*time_us)();
    // Adds a route of the game session's scene whose messages reach `handler` with the sender's id.
    void (*scene_add_route)(const std::shared_ptr<Galewind::Scene>& scene, const char* route, netplay_route_fn handler);
    // The session id of a scene peer.
    std::string (*scene_peer_id)(const std::shared_ptr<Galewind::IScenePeer>& peer);
    // The same as scene_add_route for a handler that runs on the thread the message arrives on,
    // before the layer's next update.
    void (*scene_add_arrival_route)(const std::shared_ptr<Galewind::Scene>& scene, const char* route,
                                    netplay_arrival_route_fn handler);
};

// Peer places: two places with a state and the channel record bound to each.
enum netplay_place_state_t : int32_t {
    NETPLAY_PLACE_NONE = 0,
    NETPLAY_PLACE_KNOWN = 1,
    NETPLAY_PLACE_JOINING = 2,
    NETPLAY_PLACE_CONNECTED = 3,
};
struct netplay_place_t {
    int32_t state;
    net_conn_t* record;
};
struct netplay_peers_t {
    netplay_place_t place[2];
    int32_t local_place;  // -1 none
    uint8_t host;
    uint8_t latched;      // slot 98's answer, true until the places reset
};

// The net-play clock (seconds) and each place's join countdown and next sync time.
// The joining side also keeps when it last echoed the host's clock to each place, and of the
// last exchanges it set its clock from: its own round trip (ms, none when unknown) and the host's
// measure (s, none when 0).
enum { NETPLAY_CLOCK_EXCHANGES = 8 };
struct netplay_clock_t {
    float clock;
    int32_t countdown[2];
    float next_sync[2];
    uint64_t echoed_ms[2];  // 0 none
    uint32_t exchanges;     // exchanges taken in so far
    uint32_t own_ms[NETPLAY_CLOCK_EXCHANGES];
    float host_s[NETPLAY_CLOCK_EXCHANGES];
};

// The frame state of the rollback synchronisation.
struct netplay_frames_t {
    uint8_t running;
    int32_t mode;          // 0 player, 1 spectator
    uint8_t match_phase;
    uint8_t more_ticks;
    uint8_t frame_done;
    int32_t catchup_phase; // 0 none, 1 waiting to catch up, 2 fast-forwarding, 3 live
    uint32_t catchup_total;
    uint32_t catchup_remaining;
    uint32_t current_frame;
    uint32_t next_frame;
    int32_t earliest_corrected;  // -1 none
    uint32_t predicted_prev;     // predicted count of the previous step
    int32_t last_saved;          // -1 none
    uint32_t next_hash;
    uint32_t confirmed;
    uint32_t run_code;     // 0 last tick of its frame, 2 first of several, 1 any other
    int32_t result[2];     // each place's result value (the frame its match ended)
    uint32_t watch_frame;  // the frame of a watcher's last step or a player's last hash, and that hash
    uint32_t watch_hash;
    uint8_t mismatch_told;  // a hash mismatch was reported and the other side told
    uint32_t hashes_sent;     // a player: state hashes sent, and local hashes the others' matched,
    uint32_t hashes_matched;  // logged once when net play stops
    uint32_t matched_frame;   // the newest matched frame and its hash
    uint32_t matched_hash;
};

// One slot of the state ring: the match state lives in the match's own store; the slot keeps
// the game record's tick counter and the three pad words saved with it.
enum { NETPLAY_RING = 16 };
struct netplay_ring_slot_t {
    uint32_t tick_counter;
    uint32_t pad[3];
};

// What net play drives of the match: save, load and hash of the current match state, and the
// match frame field of a saved slot (the frame the saved state runs next).
struct netplay_match_t {
    void (*save)(int32_t slot);
    void (*load)(int32_t slot);
    uint32_t (*slot_frame)(int32_t slot);
    uint32_t (*hash)();
};

struct netplay_input_entry_t {
    uint32_t frame;
    uint8_t input;
};
struct netplay_hash_entry_t {
    uint32_t frame;
    uint32_t hash;
};

// Inputs and hashes of one place.
struct netplay_place_input_t {
    uint32_t last_input_frame;   // newest frame recorded
    uint32_t acked_frame;        // remote place: newest local frame it confirmed receiving
    netplay_input_entry_t last_known;
    std::deque<netplay_input_entry_t> list;
    uint32_t last_sent;          // remote place: newest local frame sent to it
    uint32_t delay;
    uint32_t first_predicted;    // input mode 1 (0 none)
    uint32_t predicted_count;
    int32_t waited;              // input mode 0 (-1 none)
    std::vector<netplay_hash_entry_t> hashes;
    uint32_t newest_hash_sent;
    uint8_t window_logged;       // an input or hash past the window was logged
    uint32_t heard_frame;        // remote place: its newest input frame at heard_ms
    uint64_t heard_ms;           // remote place: when its input last grew (0 not yet timed)
};

// The pick table of the select screens: four entries, per place a pick (255 none), a flag and a
// done byte, then a ready flag and a word (-1 none) per entry.
enum { NETPLAY_PICK_ENTRIES = 4, NETPLAY_PICK_NONE = 255 };
struct netplay_pick_t {
    uint8_t pick[2];
    uint8_t flag[2];
    uint8_t done[2];
    uint8_t ready;
    int32_t word;
};
struct netplay_selection_t {
    netplay_pick_t entry[NETPLAY_PICK_ENTRIES];
    uint8_t record[4];     // the 4-byte selection record (90, 15, 2, 255 after reset)
    uint16_t remote_word;  // the start word of message 13 until slot 110 takes it
};

// A message kept for later delivery: list 0 due by the net-play clock, list 1 by frame.
struct netplay_scheduled_t {
    uint32_t list;
    uint32_t due;          // f32 seconds as bits (list 0) or a frame (list 1)
    net_conn_t* record;
    std::vector<uint8_t> bytes;
};

// How far the other program's frames run ahead of this one's, measured from the input exchange
// (rollback only), and the ticks this one still runs on top of its due ones to come level.
enum { NETPLAY_SENDS_KEPT = 128, NETPLAY_LEAD_MEASURES = 8 };
struct netplay_send_mark_t {
    uint32_t top;   // newest local frame of a send
    uint32_t next;  // the next frame when it went out
};
struct netplay_pace_t {
    netplay_send_mark_t sends[NETPLAY_SENDS_KEPT];  // by top frame
    int32_t lead2[NETPLAY_LEAD_MEASURES];           // twice the other's lead, in frames
    uint32_t measured;                              // measures taken of the current set
    uint32_t owed;                                  // ticks still to run on top of the due ones
    uint32_t since;  // sends that went out before this next frame are too old to measure
};

// Net-play option words (defaults in netplay_options_default) and each place's inputs.
enum { NETPLAY_OPTION_WORDS = 15 };
struct netplay_inputs_t {
    int32_t option[NETPLAY_OPTION_WORDS];
    float delay_scale;      // word 14
    int32_t input_mode;     // word 12 at the last input reset: 0 lockstep, 1 rollback
    netplay_place_input_t place[2];
    netplay_pace_t pace;
};

struct game_listeners_t;

struct netplay_ctx_t {
    netplay_link_t link;
    // net_clock_ms: the first reading fixes its zero.
    uint64_t clock_zero_us;
    uint8_t clock_started;
    mem_stream_t* scratch;          // encodes each flush (1024 bytes, grows)
    net_transport_t* transport;
    net_conn_t* local;              // the local record: target of messages net play schedules for itself
    net_endpoint_t* endpoint;       // the peer endpoint on the game session (null while closed)
    net_endpoint_t* spectate;       // the spectate feed's or the watcher channel's endpoint
    const char* binding;            // the sender being bound to a place, while it is
    uint8_t modules_started;
    netplay_peers_t peers;
    netplay_clock_t clock;
    netplay_frames_t frames;
    netplay_selection_t selection;
    netplay_inputs_t inputs;
    netplay_ring_slot_t ring[NETPLAY_RING];
    const netplay_match_t* match;   // null: the versus match
    game_listeners_t* listeners;    // frame listeners: 0 a tick without net play, 1 stop, 2 restore
    netplay_sound_ring_t sounds;
    void* sound_last;               // the instance started last in this sound step
    netplay_step_t* result_chain;   // the pending result chain
    std::vector<netplay_scheduled_t> scheduled[2];
    save_stats_t stats;
    netplay_steps_t steps;          // the active step chains
    uint64_t frame_clock;           // net_clock_ms read before this frame
    uint8_t frame_clock_set;
    uint8_t leave_running;          // the leave chain runs (at most one at a time)
    // What the routes' handlers took in where it arrived, for the next receive phase; shared with
    // those handlers, which may run on the online layer's threads and outlive net play's run.
    std::shared_ptr<netplay_arrivals_t> arrivals;
};

// The current context (a process-wide one unless a test switched).
netplay_ctx_t* netplay_ctx();
void netplay_ctx_set(netplay_ctx_t* ctx);
// The link to the online layer that a new context starts with.
netplay_link_t netplay_link_default();
// Puts a context in its state before net play starts (link kept).
void netplay_ctx_init(netplay_ctx_t* ctx, const netplay_link_t& link);

// Net play's log lines: "go_%02d", "jn_%02d", "jo_%02d" with the number, and the forms with a
// value: "%s <%d>" (code), "%s (%d, %d)" (old, new), "%s [#%d]" (index).
void netplay_log(const char* prefix, int32_t code);
void netplay_log_value(const char* prefix, int32_t code, int32_t value);
void netplay_log_change(const char* prefix, int32_t code, int32_t old_value, int32_t new_value);
void netplay_log_index(const char* prefix, int32_t code, int32_t index);
