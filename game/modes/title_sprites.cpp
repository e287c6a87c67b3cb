/*
 * Animates the title's sprites one callback call at a time, keeping progress in the sprite itself.
 * Owner word 0 holds either a call counter or a float base alpha, so one sprite cannot use both.
 * The arrow and plate callbacks instead take their state from the shared owner record through
 * callback_data, which must stay valid while they run.
 */
#include "modes/title_sprites.h"

#include <cmath>
#include <cstring>

#include "engine/content_keys_interface.h"
#include "engine/game.h"

namespace {

enum { TITLE_MODE_CONFIRMED = 11, TITLE_SET_SLOT = 1 };

const uint32_t kArrows[4] = {IMG_TITLE_ARROW_0, IMG_TITLE_ARROW_1, IMG_TITLE_ARROW_2, IMG_TITLE_ARROW_3};

uint16_t bump_counter(sprite_t* s) {
    uint16_t n = static_cast<uint16_t>(s->owner_word[0] + 1);
    s->owner_word[0] = n;
    return n;
}

}  // namespace

int32_t title_text_fade_cb(sprite_t* s, int32_t, int32_t) {
    uint16_t n = bump_counter(s);
    if (n <= 60) {
        float f = static_cast<float>(n);
        // Each channel falls to about 0.05 at count 60, for example red 0.184 - 60 * 0.00224, and
        // then keeps that near-black.
        spr_set_rgb(s, 0.18431373f - 0.002238562f * f, 0.81960785f - 0.012826798f * f, 1.0f - 0.015833333f * f);
    }
    if (n >= 210) {
        spr_free(s);
        return 0;
    }
    if (n >= 180) spr_set_alpha(s, (30.0f - static_cast<float>(n - 180)) / 30.0f);
    return 1;
}

void title_follow_set_base_alpha(sprite_t* s, float alpha) { std::memcpy(&s->owner_word[0], &alpha, sizeof alpha); }

int32_t title_blink_follow_cb(sprite_t* s, int32_t, int32_t) {
    const auto* leader = static_cast<const sprite_t*>(s->callback_data);
    if (leader) spr_set_position(s, leader->x, leader->y);
    float base;
    std::memcpy(&base, &s->owner_word[0], sizeof base);
    // The cosine swings the factor between 0.4 and 1.0, so a base of 0.5 gives alpha 0.2 to 0.5.
    spr_set_alpha(s, base * (0.7f + 0.3f * std::cos(static_cast<float>(game_tick_count()) * 0.025f)));
    return 1;
}

int32_t title_arrow_cb(sprite_t* s, int32_t, int32_t) {
    const auto* owner = static_cast<const title_owner_t*>(s->callback_data);
    uint32_t state = owner ? owner->arrow_state : 0;
    bool flipped_x = (s->flags & SPR_FLIP_X) != 0;
    spr_set_position(s, 960, 540);
    spr_set_scale(s, 2.0f);
    spr_set_layer(s, 0xE00A);
    // XOR with 3 mirrors the index, so the arrows step through the pictures in opposite orders:
    // state 5 gives picture 2 to the flipped arrow and 1 to the other.
    spr_set_image(s, kArrows[((state >> 1) & 3u) ^ (flipped_x ? 0u : 3u)]);
    bool flip_y = flipped_x ? (state & 1u) != 0 : (state & 2u) != 0;
    spr_set_flip(s, flipped_x, flip_y);
    return 1;
}

int32_t title_scale_in_cb(sprite_t* s, int32_t, int32_t) {
    s->scale_y += 1.0f / 30.0f;
    if (s->scale_y >= 1.0f) {
        spr_set_scale_xy(s, 1.0f, 1.0f);
        spr_set_callback(s, nullptr, nullptr);
    }
    return 1;
}

int32_t title_blink_cb(sprite_t* s, int32_t, int32_t) {
    const auto* owner = static_cast<const title_owner_t*>(s->callback_data);
    uint8_t counter = static_cast<uint8_t>(s->owner_word[0]);
    // Normally hidden for 16 calls of every 64; once confirmed, two hidden and two shown. The
    // 8-bit wrap at 256 fits both cycles.
    bool shown = (owner && owner->mode == TITLE_MODE_CONFIRMED) ? (counter & 0x02) != 0 : (counter & 0x30) != 0;
    spr_set_position(s, 960, 192);
    spr_set_layer(s, 0xE014);
    spr_set_visible(s, shown);
    s->owner_word[0] = static_cast<uint8_t>(counter + 1);
    return 1;
}

void title_arrows_init(sprite_t* first, sprite_t* second, title_owner_t* owner) {
    spr_init(first, TITLE_SET_SLOT, "title arrow");
    spr_init(second, TITLE_SET_SLOT, "title arrow flipped");
    // The x flip is how title_arrow_cb tells the two apart.
    spr_set_flip(second, 1, 0);
    spr_set_callback(first, title_arrow_cb, owner);
    spr_set_callback(second, title_arrow_cb, owner);
}
