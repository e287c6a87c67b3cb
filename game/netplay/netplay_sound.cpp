/*
 * Takes the game's sound calls during online play and holds them until a rollback can no longer
 * undo their frame. The slot functions pack a call into an operation, offer decides whether net
 * play takes it, and netplay_sound_queue files it in the ring or passes it to netplay_sound_exec,
 * which calls the output table. netplay_sound_frame_step has to run at every frame advance: it
 * plays confirmed frames, discards those about to run again and sets filing and filing_frame,
 * which steer the queue until the next step.
 */
#include "netplay/netplay_sound.h"

#include <algorithm>

#include "engine/game.h"
#include "engine/log.h"
#include "engine/match_setup.h"
#include "engine/snd.h"
#include "netplay/netplay_ctx.h"
#include "netplay/netplay_frames.h"
#include "netplay/svc.h"

namespace {

void* engine_play(int32_t cue, float value, void* reuse) { return snd_event_play(cue, value, reuse); }
constexpr netplay_sound_out_t kEngine = {engine_play, snd_event_stop, snd_event_set_param, snd_event_set_pitch};
// Kept by pointer, so a table given to netplay_sound_out_set must stay alive while it is in use.
const netplay_sound_out_t* out_fns = &kEngine;

netplay_ctx_t* ctx() { return netplay_ctx(); }

bool takes() { return game_mode_get() == GAME_MODE_ONLINE && netplay_is_active(); }

// True means net play took the operation, even when the queue then discards it.
bool offer(const netplay_sound_op_t& op) {
    if (!takes()) return false;
    netplay_sound_queue(op);
    return true;
}

netplay_sound_ring_t& ring() { return ctx()->sounds; }

// With first at 62, entry 3 is slot (62 + 3) % 64 = 1.
netplay_sound_frame_t& at(uint32_t i) { return ring().frames[(ring().first + i) % NETPLAY_SOUND_FRAMES]; }

void free_frames() {
    netplay_sound_ring_t& r = ring();
    r.first = r.count = 0;
    r.filing = 0;
    // Without this, the low frame numbers of a new match would count as frames that run again.
    r.newest = 0;
}

// Plays the oldest frame and takes it off the ring.
void play_oldest() {
    netplay_sound_ring_t& r = ring();
    const netplay_sound_frame_t& f = r.frames[r.first];
    // The slot leaves the ring before its operations run. Its contents stay intact because the
    // callers turn filing off first, so nothing is written into it meanwhile.
    r.first = (r.first + 1) % NETPLAY_SOUND_FRAMES;
    --r.count;
    for (uint32_t i = 0; i < f.count; ++i) netplay_sound_exec(f.ops[i]);
}

void log_full(const char* what) {
    netplay_sound_ring_t& r = ring();
    if (!r.full_logged) LOG("netplay sound: %s at frame %u", what, r.filing_frame);
    r.full_logged = 1;
}

// The instance an operation acts on: its own, or the one started last in this step.
void* target(const netplay_sound_op_t& op) {
    // The handle is read when the operation runs, not when it is filed, so a parameter filed after
    // a start sees the instance that start stored. The pointer must still be valid by then.
    if (op.handle && *op.handle) return *op.handle;
    return ctx()->sound_last;
}

}  // namespace

void netplay_sound_out_set(const netplay_sound_out_t* out) { out_fns = out ? out : &kEngine; }

bool netplay_sound_play(int32_t cue, float value, void* reuse, void** out) {
    return offer({0, cue, value, reuse, out, 0});
}
bool netplay_sound_stop(void** instance) { return offer({1, 0, 0.0f, nullptr, instance, 0}); }
bool netplay_sound_param(void** instance, int32_t index, float value) {
    return offer({2, 0, value, nullptr, instance, index});
}
bool netplay_sound_pitch(void** instance, float pitch) { return offer({3, 0, pitch, nullptr, instance, 0}); }

void netplay_sound_queue(const netplay_sound_op_t& op) {
    if (svc_table.netplay_watch_state() == 1) return;
    netplay_sound_ring_t& r = ring();
    if (!r.filing) {
        netplay_sound_exec(op);
        return;
    }
    if (!r.count || at(r.count - 1).frame != r.filing_frame) {
        if (r.count == NETPLAY_SOUND_FRAMES) {
            log_full("the sound ring is full, its oldest frame plays");
            // Playing files nothing: the filing mode is off meanwhile.
            r.filing = 0;
            play_oldest();
            r.filing = 1;
        }
        // After an early play the count is 63, so the new record is entry 63 and the ring is full
        // again.
        netplay_sound_frame_t& f = at(r.count++);
        f.frame = r.filing_frame;
        f.count = 0;
    }
    netplay_sound_frame_t& f = at(r.count - 1);
    if (f.count == NETPLAY_SOUND_OPS) {
        log_full("a frame holds no more sounds, the rest are dropped");
        return;
    }
    f.ops[f.count++] = op;
}

void netplay_sound_exec(const netplay_sound_op_t& op) {
    switch (op.kind) {
    case 0: {
        void* instance = out_fns->play(op.cue, op.value, op.reuse);
        if (op.handle) *op.handle = instance;
        ctx()->sound_last = instance;
        break;
    }
    case 1:
        // A stop has no fall-back to the instance started last, unlike the two kinds below.
        out_fns->stop(op.handle ? *op.handle : nullptr);
        break;
    case 2:
        out_fns->param(target(op), op.index, op.value);
        break;
    case 3:
        out_fns->pitch(target(op), op.value);
        break;
    default:
        break;
    }
}

void netplay_sound_frame_step() {
    netplay_ctx_t* c = ctx();
    netplay_sound_ring_t& r = c->sounds;
    const uint32_t frame = c->frames.current_frame;
    const uint32_t predicted = netplay_first_predicted();
    c->sound_last = nullptr;
    r.filing = 0;
    // In other input modes filing stays 0 and operations play as they arrive.
    if (c->inputs.input_mode != 1) return;
    // At frame 100 with 98 as the first predicted frame the bound is 97, so 98 and 99 keep
    // waiting. With nothing predicted it is 99.
    const uint32_t bound = predicted ? predicted - 1 : frame - 1;
    // Confirmed frames play, oldest first (playing files nothing: filing is off).
    while (r.count && at(0).frame <= bound) play_oldest();
    // The frames from this one on run again: their sounds go (the re-run files them anew).
    while (r.count && at(r.count - 1).frame >= frame) --r.count;
    // A frame that runs again and is no longer predicted plays its sounds at once; any other frame
    // files them under itself.
    const bool rerun = frame <= r.newest;
    // Stepping back from 105 to 101 leaves this at 105, so 101 to 105 count as run again and 106
    // does not.
    r.newest = std::max(r.newest, frame);
    if (rerun && !predicted) return;
    r.filing = 1;
    r.filing_frame = frame;
}

void netplay_sound_flush() {
    netplay_sound_ring_t& r = ring();
    r.filing = 0;
    while (r.count) play_oldest();
    free_frames();
}

void netplay_sound_drop() { free_frames(); }

void netplay_sound_reset() {
    if (ctx()->inputs.input_mode == 1) netplay_sound_flush();
    free_frames();
}
