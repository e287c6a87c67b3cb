/*
 * Shows how to perform the current objective: an instruction text with player 1's own control
 * names filled in, and rows of matching icons. lesson_prompt_build clears the old prompt, fills
 * the text and then adds the heading and the icon rows. The objective's number selects both its
 * instruction and its entry in lesson_prompt_layouts, so the two tables must keep the same order.
 * The sprites and the filled text live in lesson_state, shared with the lesson match, which builds
 * and frees the prompt.
 */
#include "modes/lesson_prompt.h"

#include "engine/content_keys_lesson.h"
#include "engine/font.h"
#include "engine/input.h"
#include "engine/loc.h"
#include "engine/text_fill.h"
#include "modes/lesson_checks.h"

namespace {

// Arrow numbers are one above their index in kArt's arrows, since 0 in a row means no arrow.
enum { UI_SET_SLOT = 1, ARROW_0 = 1, ARROW_1 = 2, ARROW_2 = 3 };
enum : uint16_t { LAYER_BACK = 0xC100, LAYER_TEXT = 0xC102, LAYER_ICONS = 0xC104 };
// Sprite indices within the prompt's block. A row takes five, its back and then the four icon
// slots, so row 0 starts at 4 and row 1 at 9.
enum { TEXT_BACK = 0, TEXT = 1, HEADING_ICON = 2, HEADING_TEXT = 3, FIRST_ROW = 4, ROW_SPRITES = 5 };
// Holds the indices to the size of the block that lesson_prompt_free clears; a new row or sprite
// has to change both.
static_assert(int{FIRST_ROW} + int{LESSON_PROMPT_ROWS} * int{ROW_SPRITES} == int{LESSON_PROMPT_SPRITES});

constexpr uint8_t M = LESSON_ICON_MOVE, A14 = LESSON_ICON_A14, A15 = LESSON_ICON_A15, A16 = LESSON_ICON_A16,
                  A17 = LESSON_ICON_A17;

constexpr lesson_icon_row_t alone(uint8_t icon) { return {icon, LESSON_ICON_NONE, 0, 0, 0}; }
// The movement icon comes first and the given button follows the plus sign.
constexpr lesson_icon_row_t plus(uint8_t icon) { return {M, icon, 0, 0, 0}; }
// The movement icon with an arrow laid over it, plus A14. A turn of 0x2000 is an eighth of a
// circle and 0xC000 three quarters.
constexpr lesson_icon_row_t turned(uint8_t arrow, uint16_t turn, bool mirrored = false) {
    return {M, A14, arrow, uint8_t(mirrored ? 1 : 0), turn};
}

const lesson_icon_art_t kArt = {UI_SET_SLOT, IMG_LESSON_PLUS, {IMG_LESSON_ARROW_0, IMG_LESSON_ARROW_1, IMG_LESSON_ARROW_2},
                                LAYER_ICONS};

sprite_t* prompt_sprite(int32_t i) { return &lesson_state.sprites[LESSON_SPR_PROMPT + i]; }

void image(sprite_t* s, uint32_t hash, float x, float y, uint16_t layer) {
    spr_init_image(s, UI_SET_SLOT, hash);
    spr_set_position(s, x, y);
    spr_set_layer(s, layer);
}

void text(sprite_t* s, int16_t size, uint8_t align, const char* t, float x, float y) {
    spr_init_text(s, 0, size, align, t);
    spr_set_position(s, x, y);
    spr_set_layer(s, LAYER_TEXT);
    spr_set_color_preset(s, 3);
}

}  // namespace

// Each entry holds the number of names, the names in the order the text takes them, and the icon
// rows. Names and icons are independent: entry 01 names A14 alone but shows movement plus A14.
// Rows left out are zero, which reads as LESSON_ICON_NONE and is skipped.
constexpr lesson_prompt_layout_t lesson_prompt_layouts[24] = {
    {1, {M}, {alone(M)}},                              // 00 walk
    {1, {A14}, {plus(A14)}},                           // 01 dash
    {1, {M}, {alone(M)}},                              // 02 catch
    {2, {M, A14}, {turned(ARROW_1, 0xC000)}},          // 03 straight
    {2, {M, A14}, {turned(ARROW_1, 0xE000)}},          // 04 up-right
    {2, {M, A14}, {turned(ARROW_1, 0)}},               // 05 up
    {2, {M, A14}, {turned(ARROW_1, 0x2000)}},          // 06 up-left
    {2, {M, A14}, {turned(ARROW_2, 0x2000)}},          // 07 down-right
    {2, {M, A14}, {turned(ARROW_2, 0)}},               // 08 down
    {2, {M, A14}, {turned(ARROW_2, 0xE000)}},          // 09 down-left
    {1, {A14}, {plus(A14)}},                           // 10 power throw
    {2, {M, A15}, {plus(A15)}},                        // 11 long lob
    {2, {M, A15}, {plus(A15)}},                        // 12 short lob
    {2, {M, A14}, {turned(ARROW_0, 0)}},               // 13 mirrored curve
    {2, {M, A14}, {turned(ARROW_0, 0, true)}},         // 14 curve
    {1, {A15}, {alone(A15)}},                          // 15 dropshot
    {1, {A16}, {alone(A16)}},                          // 16 slapshot
    {1, {A17}, {alone(A17)}},                          // 17 recover
    {1, {A17}, {alone(A17)}},                          // 18 catch in the air
    {2, {M, A14}, {alone(A17), plus(A14)}},            // 19 throw in the air
    {2, {A14, A14}, {alone(A14), plus(A14)}},          // 20 special throw
    {2, {M, A14}, {turned(ARROW_0, 0, true), turned(ARROW_0, 0)}},  // 21 spin throw
    {2, {M, A15}, {plus(A15)}},                        // 22 super lob
    {2, {M, A14}, {alone(A17), plus(A14)}},            // 23 super smash
};

// The text file's formats hold exactly the places each layout fills (the generator checks them).
constexpr bool fills_match_formats() {
    for (int i = 0; i < 24; ++i)
        if (lesson_prompt_layouts[i].fill_count != content_lesson_instruction_places[i]) return false;
    return true;
}
static_assert(fills_match_formats());

// Needs an objective of 0..23 and room for TEXT_FILL_MAX in out. Names are looked up at each
// build, so a prompt carries the device and bindings of that moment.
size_t lesson_prompt_fill(int32_t objective, char* out) {
    const lesson_prompt_layout_t& layout = lesson_prompt_layouts[objective];
    const int32_t device = lesson_icon_device();
    const char* names[LESSON_PROMPT_FILLS] = {};
    for (int32_t i = 0; i < layout.fill_count; ++i) {
        const uint8_t kind = layout.fills[i];
        // Movement has no single bound button, so it takes the device's direction name; for the
        // others the kind is itself the action number to look up.
        names[i] = kind == LESSON_ICON_MOVE ? input_direction_name(device)
                                            : input_button_name(device, input_binding_get(device, kind));
    }
    return text_fill(out, TEXT_FILL_MAX, loc_get(lesson_objectives[objective].instruction), names, layout.fill_count);
}

void lesson_prompt_add_icons(int32_t objective) {
    const lesson_prompt_layout_t& layout = lesson_prompt_layouts[objective];
    image(prompt_sprite(HEADING_ICON), IMG_LESSON_HEADING_ICON, 0.0f, 840.0f, LAYER_ICONS);
    text(prompt_sprite(HEADING_TEXT), 40, FONT_ALIGN_LEFT, loc_get(TXT_LESSON_PROMPT_HEADING), 100.0f, 840.0f);
    for (int32_t r = 0; r < LESSON_PROMPT_ROWS; ++r) {
        sprite_t* row = prompt_sprite(FIRST_ROW + r * ROW_SPRITES);
        // Skipped rows keep the empty sprites that lesson_prompt_build left by freeing the block
        // first.
        if (layout.rows[r].first == LESSON_ICON_NONE) continue;
        const float y = static_cast<float>(735 - 112 * r);
        image(row, IMG_LESSON_ROW_BACK, 0.0f, y, LAYER_BACK);
        // Row 0 lies at y = 735 and starts at once; row 1 lies at 623 and waits 8 ticks. This is
        // the delay the row's icons use, so back and icons slide in together.
        lesson_icon_slide_start(row, 8 * r);
        lesson_howto_add_icon_row(row + 1, layout.rows[r], r, HOWTO_ICON_X, y, kArt);
    }
}

void lesson_prompt_build(int32_t objective) {
    // Without this, a prompt with one row would leave the second row of the prompt before it on
    // screen.
    lesson_prompt_free();
    lesson_prompt_fill(objective, lesson_state.prompt_text);
    image(prompt_sprite(TEXT_BACK), IMG_LESSON_PROMPT_BACK, 1455.0f, 144.0f, LAYER_BACK);
    sprite_t* t = prompt_sprite(TEXT);
    text(t, 40, FONT_ALIGN_LEFT | FONT_ALIGN_TOP, lesson_state.prompt_text, 1105.0f, 54.0f);
    spr_set_size(t, 700.0f, 180.0f);
    lesson_prompt_add_icons(objective);
}

void lesson_prompt_free() { spr_array_free(prompt_sprite(0), LESSON_PROMPT_SPRITES); }
