/*
 * Drives the referee sprite through three variants: watching play, serving the disc and signalling
 * a point. Setup places the sprite and installs a tick callback, which runs the handler for the
 * variant held in the sprite's first owner word. A variant change clears the sprite's progress
 * bytes, so the serve and signal handlers use their first tick to start an animation and later
 * ticks to step it. The serve follows the hand attachment in the animation: the disc rides on it
 * and is tossed when it disappears. Courts where a launcher serves share this path with their own
 * image, sequence and toss.
 */
#include "match/ref.h"

#include "engine/content_keys_match.h"
#include "engine/game.h"
#include "engine/match_setup.h"
#include "engine/spr_set.h"
#include "match/court.h"
#include "match/disc.h"
#include "match/match_ctx.h"
#include "match/match_phase.h"

namespace {

constexpr uint16_t kRefLayer = 24836, kLauncherLayer = 10241;
constexpr int32_t kAideRowBelow = 24, kTossAbove = 76;
constexpr uint8_t kWatchImages[16] = {2, 2, 1, 1, 0, 0, 0, 0, 4, 4, 4, 4, 4, 3, 3, 2};
constexpr uint32_t kWatchHashes[5] = {IMG_REF_WATCH_0, IMG_REF_WATCH_1, IMG_REF_WATCH_2, IMG_REF_WATCH_3,
                                      IMG_REF_WATCH_4};

// The aides: court array entries, x and layers; the first two move when the serve starts.
struct aide_t {
    int32_t entry;
    int32_t x;
    uint16_t layer;
};
// Order matters: setup gives the first two their tags and the serve moves just those, while odd
// and even entries take different images.
constexpr aide_t kAides[4] = {{17, 88, 0x6103}, {15, 104, 0x6103}, {18, 88, 0x6104}, {16, 104, 0x6104}};
enum { AIDE_WAITS = 1, AIDE_RISES = 2 };

// The referee sprite's own bytes: serve started, disc seen in the hand, disc released.
enum { REF_STARTED = 0, REF_IN_HAND = 1, REF_RELEASED = 2 };

sprite_t* ref_sprite(match_ctx_t* m) { return &m->block[MATCH_SPR_REFEREE]; }
int32_t base_y(const sprite_t* s) { return s->owner_word[1]; }

// Gives the hand attachment of the current frame, or null when the sequence has no hand or the
// frame marks it absent with y = -32768. The serve reads that null as the moment of release.
const spr_seq_attach_t* hand_of(const sprite_t* s) {
    const spr_seq_t* seq = spr_seq_get(s->anim.set_slot, s->anim.seq_index);
    if (!seq || !(seq->flags & SPR_SEQ_HAND)) return nullptr;
    const spr_seq_attach_t* a = spr_seq_extra(seq, s->anim.frame);
    return a && a->y != -32768 ? a : nullptr;
}

// Finds where the toss should land: at player 0 on launcher courts, otherwise halfway between near
// and far, inset from the serving side's edge. Player positions carry 14 fraction bits, hence the
// shift.
void serve_position(const match_ctx_t* m, int32_t side, int32_t* x, int32_t* y) {
    const court_t* c = court_get_current();
    if (court_traits_current()->launcher_serves) {
        *x = m->players[0].x >> 14, *y = m->players[0].y >> 14;
        return;
    }
    const int32_t inset = court_traits_current()->serve_inset;
    *x = side == 0 ? c->x_min + inset : c->x_max - inset;
    *y = (c->y_near + c->y_far) / 2;
}

// An aide's serve animation, counted in its second owner word: the first waits 40 ticks and walks
// 16 pixels left; its partner shows 30 pixels below the row at x 136 and rises for 30 ticks.
int32_t aide_tick(sprite_t* s, int32_t, int32_t) {
    int32_t& t = s->owner_word[1];
    const int32_t row = s->owner_word[0];
    ++t;
    if (s->tag == AIDE_WAITS) {
        // Moves one pixel on each of ticks 41 to 56, from x 88 to 72.
        if (t > 40 && t <= 56) spr_set_position(s, s->x - 1.0f, static_cast<float>(row));
        if (t <= 56) return 0;
    } else {
        if (t == 1) spr_set_visible(s, 1);
        if (t <= 30) {
            spr_set_position(s, 136.0f, static_cast<float>(row - 30 + t));
            return 0;
        }
    }
    // Reached on tick 57 for the first aide and tick 31 for its partner: each goes to its x from
    // kAides and drops its callback, so it stays still until the next serve.
    spr_set_position(s, s->tag == AIDE_WAITS ? 88.0f : 104.0f, static_cast<float>(row));
    spr_set_callback(s, nullptr, nullptr);
    return 0;
}

void aides_start(match_ctx_t* m) {
    if (!court_traits_current()->referee_aides) return;
    for (int i = 0; i < 2; ++i) {
        sprite_t* s = &m->court_sprites[kAides[i].entry];
        if (!(s->flags & SPR_IN_USE)) continue;
        // The counter must restart at 0, as it still holds the last serve's final tick.
        s->owner_word[1] = 0;
        if (s->tag == AIDE_RISES) {
            spr_set_visible(s, 0);
            spr_set_position(s, 136.0f, static_cast<float>(s->owner_word[0] - 30));
        }
        spr_set_callback(s, aide_tick, nullptr);
    }
}

void watch(match_ctx_t* m, sprite_t* s) {
    if (court_traits_current()->launcher_serves) {
        spr_anim_step(s, 1, 0);
        if (m->disc.state == DISC_ST_IDLE) spr_place_attached(s, hand_of(s), &m->disc.body);
        return;
    }
    int32_t tx = m->disc.x >> 14, ty = m->disc.y >> 14;
    if (court_traits_current()->kind == COURT_KIND_LESSON) tx = m->players[0].x >> 14, ty = m->players[0].y >> 14;
    // The x needs no offset because the referee stands at x 0; only y is taken relative to his
    // base.
    const uint8_t angle = disc_heading_towards(tx, ty - base_y(s));
    const uint32_t image = kWatchHashes[ref_watch_image_index(angle)];
    if (s->image.hash != image) spr_set_image(s, image);
}

void serve(match_ctx_t* m, sprite_t* s) {
    disc_t* d = &m->disc;
    // Read before the training override below, which is harmless to the toss: that tick returns
    // early, and the release on a later tick reads the updated side.
    const int32_t side = m->serving_side & 1;
    if (!s->owner[REF_STARTED]) {
        s->owner[REF_STARTED] = 1;
        // A training serve_side of 0 leaves the server alone; 1 picks side 0 and 2 picks side 1.
        if (game_mode_get() == GAME_MODE_TRAINING && game->training.serve_side)
            m->serving_side = (game->training.serve_side - 1) & 1;
        const int32_t server = m->serving_side & 1;
        spr_seq_start(s, REF_SEQ_SLOT, court_traits_current()->launcher_serves ? SEQ_REF_LAUNCHER : server ? SEQ_REF_SERVE_1 : SEQ_REF_SERVE_0);
        // Exactly one player is told to walk to the serve, so the flag is cleared on the other.
        m->players[server].control |= PLR_WALK_TO_SERVE;
        m->players[server ^ 1].control &= static_cast<uint8_t>(~PLR_WALK_TO_SERVE);
        disc_reset(m, d);
        return;
    }
    if (m->flags & MATCH_TIME_UP) {
        disc_reset(m, d);
        ref_set_variant(m, REF_SIGNAL);
        return;
    }
    spr_anim_step(s, 1, 0);
    if (const spr_seq_attach_t* hand = hand_of(s); hand && !s->owner[REF_RELEASED]) {
        // Runs before REF_IN_HAND is set, so the aides start once per serve, on the first frame
        // that shows the hand.
        if (!s->owner[REF_IN_HAND]) aides_start(m);
        s->owner[REF_IN_HAND] = 1;
        spr_set_visible(&d->body, 1);
        spr_place_attached(s, hand, &d->body);
    } else if (s->owner[REF_IN_HAND] && !s->owner[REF_RELEASED]) {
        s->owner[REF_RELEASED] = 1;
        int32_t to_x = 0, to_y = 0;
        serve_position(m, side, &to_x, &to_y);
        if (court_traits_current()->launcher_serves) disc_serve_toss(m, d, 300, 300, to_x, to_y, REF_SERVE_SPEED);
        else disc_serve_toss(m, d, 0, base_y(s) + kTossAbove, to_x, to_y, REF_SERVE_SPEED);
    }
    if (spr_anim_is_stopped(s)) ref_set_variant(m, REF_WATCH);
}

void signal(match_ctx_t* m, sprite_t* s) {
    if (!s->owner[REF_STARTED]) {
        s->owner[REF_STARTED] = 1;
        int32_t scorer = (m->rally & RALLY_TO_SIDE_0) ? 0 : 1;
        // A decided match overrides the rally flag; the subtraction relies on the two win results
        // being consecutive, side 0 first.
        if (m->result == MATCH_SIDE_0_WON || m->result == MATCH_SIDE_1_WON) scorer = m->result - MATCH_SIDE_0_WON;
        spr_seq_start(s, REF_SEQ_SLOT, scorer ? SEQ_REF_SIGNAL_1 : SEQ_REF_SIGNAL_0);
        return;
    }
    spr_anim_step(s, 1, 0);
    // With a result set, the referee stays in the signal instead of going back to watching.
    if (spr_anim_is_stopped(s) && m->result == 0) ref_set_variant(m, REF_WATCH);
}

int32_t ref_tick(sprite_t* s, int32_t, int32_t) {
    auto* m = static_cast<match_ctx_t*>(s->callback_data);
    if (!m) return 0;
    const int32_t v = ref_get_variant(m);
    if (court_traits_current()->referee_signals && v != REF_SIGNAL &&
        ((m->rally & RALLY_POINT) || m->result == MATCH_SIDE_0_WON || m->result == MATCH_SIDE_1_WON))
        ref_set_variant(m, REF_SIGNAL);
    // The variant is read again, so a signal chosen just above starts on this same tick.
    switch (ref_get_variant(m)) {
    case REF_SERVE: serve(m, s); break;
    case REF_SIGNAL: signal(m, s); break;
    default: watch(m, s); break;
    }
    return 0;
}

}  // namespace

// Turns the angle into one of 16 sectors, wrapping at 256. Angle 0 gives 72 >> 4 = 4, image 0;
// angle 200 wraps to 128, sector 8, image 4.
int32_t ref_watch_image_index(uint8_t angle) { return kWatchImages[static_cast<uint8_t>(72 - angle) >> 4]; }

int32_t ref_get_variant(const match_ctx_t* m) { return m->block[MATCH_SPR_REFEREE].owner_word[0]; }

void ref_set_variant(match_ctx_t* m, int32_t variant) {
    sprite_t* s = ref_sprite(m);
    // Asking for the current variant does nothing, so repeated calls cannot restart a running
    // animation.
    if (s->owner_word[0] == variant) return;
    s->owner_word[0] = variant;
    s->owner[REF_STARTED] = s->owner[REF_IN_HAND] = s->owner[REF_RELEASED] = 0;
    // The launcher keeps its sequence picture, while the referee drops the last serve or signal
    // frame.
    if (variant == REF_WATCH && !court_traits_current()->launcher_serves) spr_set_image(s, IMG_REF_STAND);
}

// Loads the image and sequence sets first, since the sprites below draw from them, then places the
// referee or launcher and installs the callback last.
void ref_setup(match_ctx_t* m) {
    spr_set_load(REF_SET_SLOT, "round", "ref");
    spr_seq_set_load(REF_SEQ_SLOT, "round", "ref", nullptr);
    sprite_t* s = ref_sprite(m);
    const court_t* c = court_get_current();
    if (court_traits_current()->launcher_serves) {
        spr_init_image(s, REF_SET_SLOT, IMG_REF_LAUNCHER);
        spr_set_seq_set(s, REF_SEQ_SLOT);
        spr_set_layer(s, kLauncherLayer);
        spr_set_position(s, 100.0f, 300.0f);
        spr_seq_start(s, REF_SEQ_SLOT, SEQ_REF_LAUNCHER);
        // Same as the y set above; base_y reads this word, not the sprite's position.
        s->owner_word[1] = 300;
        disc_state_enter(m, &m->disc, DISC_ST_IDLE);
    } else {
        const int32_t y = c->y_near - 32 - ((c->referee_flag & 1) ? 24 : 0);
        spr_init_image(s, REF_SET_SLOT, IMG_REF_STAND);
        spr_set_seq_set(s, REF_SEQ_SLOT);
        spr_set_layer(s, kRefLayer);
        spr_set_position(s, 0.0f, static_cast<float>(y));
        s->owner_word[1] = y;
        if (court_traits_current()->referee_aides) {
            for (int i = 0; i < 4; ++i) {
                sprite_t* a = &m->court_sprites[kAides[i].entry];
                spr_init_image(a, REF_SET_SLOT, i & 1 ? IMG_REF_AIDE_1 : IMG_REF_AIDE_0);
                spr_set_layer(a, kAides[i].layer);
                spr_set_position(a, static_cast<float>(kAides[i].x), static_cast<float>(y + kAideRowBelow));
                spr_set_tag(a, i == 0 ? AIDE_WAITS : i == 1 ? AIDE_RISES : 0);
                // On an aide this word holds its row, which aide_tick uses as the resting y; on
                // the referee the same word holds the variant.
                a->owner_word[0] = y + kAideRowBelow;
            }
        }
    }
    s->owner_word[0] = REF_WATCH;
    spr_set_callback(s, ref_tick, m);
}
