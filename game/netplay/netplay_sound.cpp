#include "netplay/netplay_sound.h"

#include "engine/game.h"
#include "engine/match_setup.h"
#include "engine/snd.h"
#include "netplay/netplay_ctx.h"
#include "netplay/netplay_frames.h"
#include "netplay/svc.h"

namespace {

void* engine_play(int32_t cue, float value, void* reuse) { return snd_event_play(cue, value, reuse); }
constexpr netplay_sound_out_t kEngine = {engine_play, snd_event_stop, snd_event_set_param, snd_event_set_pitch};
const netplay_sound_out_t* out_fns = &kEngine;

netplay_ctx_t* ctx() { return netplay_ctx(); }

bool takes() { return game_mode_get() == GAME_MODE_ONLINE && netplay_is_active(); }

bool offer(const netplay_sound_op_t& op) {
    if (!takes()) return false;
    netplay_sound_queue(op);
    return true;
}

void free_frames() {
    for (netplay_sound_frame_t* f : ctx()->sounds) delete f;
    ctx()->sounds.clear();
    ctx()->sound_current = nullptr;
}

// The instance an operation acts on: its own, or the one started last in this step.
void* target(const netplay_sound_op_t& op) {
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
    if (!ctx()->sound_current) {
        netplay_sound_exec(op);
        return;
    }
    ctx()->sound_current->ops.push_back(op);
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
    const uint32_t frame = c->frames.current_frame;
    const uint32_t predicted = netplay_first_predicted();
    c->sound_last = nullptr;
    c->sound_current = nullptr;
    if (c->inputs.input_mode != 1) return;
    const uint32_t bound = predicted ? predicted - 1 : frame - 1;
    bool freed_current = false;
    std::vector<netplay_sound_frame_t*> kept;
    // Executing may file nothing (no current frame), so the list is stable while it plays.
    for (netplay_sound_frame_t* f : c->sounds) {
        if (f->frame <= bound) {
            for (const netplay_sound_op_t& op : f->ops) netplay_sound_exec(op);
            delete f;
            continue;
        }
        if (f->frame >= frame) {
            f->ops.clear();
            if (f->frame == frame && predicted) {
                c->sound_current = f;
            } else if (f->frame == frame) {
                freed_current = true;
                delete f;
                continue;
            } else {
                delete f;
                continue;
            }
        }
        kept.push_back(f);
    }
    c->sounds = kept;
    if (!c->sound_current && !freed_current) {
        auto* f = new netplay_sound_frame_t{frame, {}};
        c->sounds.push_back(f);
        c->sound_current = f;
    }
}

void netplay_sound_flush() {
    netplay_ctx_t* c = ctx();
    std::vector<netplay_sound_frame_t*> frames;
    frames.swap(c->sounds);
    c->sound_current = nullptr;
    for (netplay_sound_frame_t* f : frames) {
        for (const netplay_sound_op_t& op : f->ops) netplay_sound_exec(op);
        delete f;
    }
}

void netplay_sound_drop() { free_frames(); }

void netplay_sound_reset() {
    if (ctx()->inputs.input_mode == 1) netplay_sound_flush();
    free_frames();
}
