// A stand-in for the match net play drives: a frame field, a random state and an accumulator of
// every input byte, 16 save slots, the end of the match (slot 117) at a set frame, and a sound
// started every 50 frames. One stand-in per net-play context; net play's match hooks find the
// current context's.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "netplay/netplay_ctx.h"
#include "netplay/svc.h"

namespace netplay_test {

struct standin_state_t {
    uint32_t frame;   // the frame this state runs next
    uint32_t random;
    uint32_t acc;
};

inline uint32_t standin_hash(const standin_state_t& s) {
    uint32_t h = 2166136261u;
    for (uint32_t w : {s.frame, s.random, s.acc})
        for (int b = 0; b < 4; ++b) h = (h ^ ((w >> (8 * b)) & 0xffu)) * 16777619u;
    return h;
}

// One frame of the stand-in with the two input bytes.
inline void standin_step(standin_state_t& s, uint8_t a, uint8_t b) {
    s.random = s.random * 1664525u + 1013904223u;
    s.acc = (s.acc * 31u) ^ (uint32_t(a) << 8 | b) ^ (s.random >> 16);
    ++s.frame;
}

struct standin_t {
    standin_state_t state{1, 12345, 0};
    standin_state_t slot[16] = {};
    bool valid[16] = {};
    uint32_t end_frame = 0;       // the frame whose tick ends the match (slot 117)
    uint32_t highest = 0;         // the highest frame run so far
    uint32_t reruns = 0;          // ticks that ran a frame again
    uint32_t rerun_shown = 0;     // of those, ticks with run code 0 (the shown tick)
    uint32_t rerun_not_1 = 0;     // of those, ticks whose run code was not 1
    uint32_t ticks = 0;
    uint32_t end_calls = 0;
    std::vector<int32_t> played;  // the cues the sound queue played, in order

    static std::map<const netplay_ctx_t*, standin_t*>& all() {
        static std::map<const netplay_ctx_t*, standin_t*> m;
        return m;
    }
    static standin_t& current() { return *all().at(netplay_ctx()); }

    // The match scores at its end, taken from the state.
    int32_t score(int which) const { return int32_t((state.acc >> (8 * which)) % 4); }

    void tick(uint32_t pad1, uint32_t pad2) {
        ++ticks;
        if (!svc_table.netplay_rollback_enabled()) return;
        const uint32_t frame = state.frame;
        if (frame <= highest) {
            ++reruns;
            // A frame run again is never the one shown.
            if (netplay_ctx()->frames.run_code == 0) ++rerun_shown;
            if (netplay_ctx()->frames.run_code != 1) ++rerun_not_1;
        }
        highest = std::max(highest, frame);
        standin_step(state, uint8_t(pad1), uint8_t(pad2));
        if (frame % 50 == 0) svc_table.netplay_sound_play(int32_t(frame), 0.0f, nullptr, nullptr);
        if (frame == end_frame) {
            ++end_calls;
            const int32_t local = netplay_ctx()->peers.local_place & 1;
        svc_table.netplay_send_result(score(local), score(local ^ 1));
        }
    }

    static void save(int32_t n) {
        standin_t& s = current();
        s.slot[n] = s.state;
        s.valid[n] = true;
    }
    static void load(int32_t n) { current().state = current().slot[n]; }
    static uint32_t slot_frame(int32_t n) { return current().valid[n] ? current().slot[n].frame : 0; }
    static uint32_t hash() { return standin_hash(current().state); }
    static const netplay_match_t* match() {
        static const netplay_match_t m = {save, load, slot_frame, hash};
        return &m;
    }
};

}  // namespace netplay_test
