// Player motion: velocity from an angle, damping, the court walls, placed catch boxes and the
// animation lookup.
#include <algorithm>
#include <cstdlib>

#include "engine/content_keys_match.h"
#include "engine/game.h"
#include "engine/spr_set.h"
#include "match/court.h"
#include "match/match_ctx.h"
#include "match/plr.h"
#include "match/plr_tables.h"

namespace {
// Turns angles into velocities, keeps players inside their half of the court and finds the boxes
// and sequences that go with their pose. Positions and velocities carry 14 fraction bits, whereas
// bounds and placed boxes are in whole pixels, so a position is shifted before it is compared. The
// clamp and the dash probe share plr_court_bounds and so agree on where the walls are.
constexpr int64_t kVelocityScale = 78994;
constexpr int32_t kWallInset = 57;
constexpr int32_t kKnockedOut = 45;
constexpr int32_t kHoldingInset = 19;
constexpr int32_t kNearInset = 88;
constexpr int32_t kFarInset = 56;
constexpr int32_t kDashProbeSpeed = 256;
}  // namespace

void plr_velocity_from_angle(int32_t speed, uint8_t angle, int32_t* out_x, int32_t* out_y) {
    // speed x 4096 x 78994 passes 2^31 at every walking speed: the products are 64-bit.
    const int64_t s = plr_sine[angle];
    // Angle 0 points along +y and 64 along +x. Negating here and again after the shift makes y
    // round up where x rounds down; speed 256 along an axis gives 1263904, about 77 pixels.
    const int64_t t = -int64_t{plr_sine[(angle + 64) & 0xFF]};
    *out_x = static_cast<int32_t>((speed * s * kVelocityScale) >> 16);
    *out_y = static_cast<int32_t>(-((speed * t * kVelocityScale) >> 16));
}

void plr_velocity_from_facing(plr_t* p) { plr_velocity_from_angle(p->move_speed, p->facing, &p->vx, &p->vy); }

// The shift rounds down, so small positive speeds never fade: with shift 3 a 7 stays 7, while -7
// climbs by 1 a tick to 0.
void plr_damp_velocity(plr_t* p, int32_t shift) {
    p->vx -= p->vx >> shift;
    p->vy -= p->vy >> shift;
    p->vz -= p->vz >> shift;
}

void plr_position_px(const plr_t* p, int32_t* x, int32_t* y) {
    *x = p->x >> 14;
    *y = p->y >> 14;
}

plr_bounds_t plr_court_bounds(const plr_t* p) {
    const court_t* c = court_get_current();
    const int32_t inner = court_net_half_width() + plr_characters[p->character].reach;
    // A knocked-down player may lie up to 45 pixels past the outer edge; others stop 57 inside it.
    // The net side is unaffected.
    const int32_t outer = (p->flags & PLR_KNOCKED_DOWN) ? -kKnockedOut : kWallInset;
    plr_bounds_t b = p->side == 0 ? plr_bounds_t{c->x_min + outer, -inner, 0, 0}
                                  : plr_bounds_t{inner, c->x_max - outer, 0, 0};
    b.y_lo = c->y_near + kNearInset;
    b.y_hi = c->y_far - kFarInset;
    if (p->flags & PLR_HOLDING) {
        b.x_lo += kHoldingInset, b.x_hi -= kHoldingInset;
        b.y_lo += kHoldingInset, b.y_hi -= kHoldingInset;
    }
    return b;
}

void plr_clamp_to_court(match_ctx_t* m, plr_t* p) {
    // The flag is dropped first, so it stands only for a tick whose position passed a bound;
    // resting exactly on one does not set it.
    p->flags &= ~PLR_AT_WALL;
    if (!court_traits_current()->player_walls) return;
    const plr_bounds_t b = plr_court_bounds(p);
    // {bound, angle away from it, wall id}: x low, x high, y low, y high.
    struct wall_t { int32_t* v; int32_t bound; bool upper; uint8_t angle, id; };
    const wall_t walls[4] = {{&p->x, b.x_lo, false, 64, 0}, {&p->x, b.x_hi, true, 192, 1},
                             {&p->y, b.y_lo, false, 0, 2}, {&p->y, b.y_hi, true, 128, 3}};
    const bool reacts = (p->flags & PLR_DASHING) || (p->character == 10 && p->pose == 257);
    for (const wall_t& w : walls) {
        const int32_t px = *w.v >> 14;
        if (w.upper ? px <= w.bound : px >= w.bound) continue;
        *w.v = w.bound << 14;
        p->flags |= PLR_AT_WALL;
        // In a corner the y wall is tested last, so its direction and id replace those of the x
        // wall.
        p->catch_direction = w.angle;
        p->wall_id = w.id;
        if (!reacts) continue;
        const bool net_line = (p->side == 0 && w.id == 1) || (p->side == 1 && w.id == 0);
        if (net_line) court_net_hit_anim(m, p->side);
        else if (w.id == 2) court_wall_hit_anim(m, 1, 2);
        else if (w.id == 3) court_wall_hit_anim(m, 0, 2);
    }
}

void plr_dash_probe_walls(plr_t* p) {
    if ((p->facing & 63) != 32 || !court_traits_current()->player_walls) return;
    // Try one move at speed 256 along the diagonal; a bound it would cross mirrors that axis of
    // the facing, so the dash slides along the wall instead of stopping against it. The position
    // itself never moves.
    int32_t vx = 0, vy = 0;
    plr_velocity_from_angle(kDashProbeSpeed, p->facing, &vx, &vy);
    const plr_bounds_t b = plr_court_bounds(p);
    const int32_t x = (p->x + vx) >> 14, y = (p->y + vy) >> 14;
    // Negating the angle mirrors x (32 becomes 224) and 128 minus it mirrors y (32 becomes 96); in
    // a corner both apply and the dash turns back, 32 to 160.
    if (x < b.x_lo || x > b.x_hi) p->facing = static_cast<uint8_t>(-p->facing);
    if (y < b.y_lo || y > b.y_hi) p->facing = static_cast<uint8_t>(128 - p->facing);
}

void plr_place_box(plr_box_t* out, const int16_t box[4], int32_t px, int32_t py, int32_t pz, int32_t scale,
                   bool mirror) {
    int32_t ox = mirror ? -box[0] : box[0], oy = box[1], hw = box[2], hh = box[3];
    if (scale != 0x4000) {
        ox = (ox * scale) >> 14, oy = (oy * scale) >> 14;
        hw = (hw * scale) >> 14, hh = (hh * scale) >> 14;
    }
    out->x = ox + (px >> 14);
    // Half of the height counts towards y, so a player 40 pixels up has its box 20 higher.
    out->y = oy + ((py + pz / 2) >> 14);
    out->half_w = hw;
    out->half_h = hh;
}

int32_t plr_sequence_for(const plr_t* p, int32_t group, int32_t sub, int32_t octant) {
    return spr_seq_index(PLR_BODY_SEQ_SLOT + p->side, content_anim_sequence(p->character, group, sub, octant));
}

int32_t plr_current_sequence(const plr_t* p) {
    return plr_sequence_for(p, plr_get_level(p), plr_get_pose_sub(p), plr_octant(p));
}

const spr_box_set_t* plr_catch_boxes(const plr_t* p) {
    const int32_t slot = PLR_BODY_SEQ_SLOT + p->side;
    const spr_seq_t* seq = spr_seq_get(slot, plr_current_sequence(p));
    if (!seq || !(seq->flags & SPR_SEQ_BOX_SET)) return nullptr;
    // An index at or past the file's count names no set.
    const spr_seq_set_t& set = spr_seq_sets[slot];
    if (!set.box_sets || seq->box_set >= set.box_set_count) return nullptr;
    return &set.box_sets[seq->box_set];
}

const spr_seq_attach_t* plr_hand_box(const plr_t* p) {
    const spr_seq_t* seq = spr_seq_get(PLR_BODY_SEQ_SLOT + p->side, plr_current_sequence(p));
    if (!seq || !(seq->flags & SPR_SEQ_HAND)) return nullptr;
    // The sequence follows the pose but the frame is the body's own, so both must belong to the
    // same animation. A y of -32768 marks a frame with no hand.
    const spr_seq_attach_t* a = spr_seq_extra(seq, p->body.anim.frame);
    return a && a->y != -32768 ? a : nullptr;
}
