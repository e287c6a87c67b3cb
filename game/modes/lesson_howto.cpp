/*
 * Shows the how-to-play pages, each a picture, a heading, a body text and rows of input icons
 * taken from one constant table. The build step sets up the interface layer once and registers the
 * event handler; after that a page change only swaps texts and picture and makes the icon rows
 * anew. The icons are kept outside the layer in the screen's own data, so the screen's update has
 * to run them each tick, which also drives their slide-in. Back sets a flag that the update
 * reports, and the exit step then leads to the training menu.
 */
#include "modes/lesson_howto.h"

#include <cstring>

#include "engine/content_keys_front_end.h"
#include "engine/content_keys_lesson.h"
#include "engine/game.h"
#include "engine/input.h"
#include "engine/loc.h"
#include "engine/ui.h"
#include "modes/menu_common.h"
#include "modes/menu_main.h"

namespace {

enum { HINT_BACK = 2, HINT_NEXT = 3, HINT_PREVIOUS = 4, ACTION_CONFIRM = 4, ACTION_BACK = 5, ACTION_LEFT = 8 };
// A slide takes 12 ticks and each row starts 8 ticks after the one above, so neighbouring rows
// overlap: row 1 begins to move while row 0 is finishing.
enum { CUE_PAGE = 300, SLIDE_TICKS = 12, ROW_DELAY = 8, LAST_PAGE = HOWTO_PAGES - 1, BASICS_PAGES = 12 };

// Rows that a page leaves out of its list are zero-filled just like this one. They are skipped
// only if their first icon equals LESSON_ICON_NONE, so that constant has to be 0.
constexpr lesson_icon_row_t kNone = {};
constexpr lesson_icon_row_t only(uint8_t icon) { return {icon, LESSON_ICON_NONE, 0, 0, 0}; }
constexpr lesson_icon_row_t plus(uint8_t icon) { return {LESSON_ICON_MOVE, icon, 0, 0, 0}; }
// The movement icon with an arrow over the same spot, then a plus and the second icon. Arrow
// numbers count from 1, since 0 means no arrow.
constexpr lesson_icon_row_t arrow_plus(uint8_t icon, bool mirrored) {
    return {LESSON_ICON_MOVE, icon, 1, uint8_t(mirrored ? 1 : 0), 0};
}

constexpr uint32_t kNoBody = 0;
constexpr float kSlideDistance = HOWTO_SLIDE_DISTANCE, kSlideTicks = SLIDE_TICKS;

// The icons share the interface layer's sort group (14) and camera.
const lesson_icon_art_t kArt = {MENU_SET_OWN, IMG_HOWTO_PLUS, {IMG_HOWTO_ARROW, IMG_HOWTO_ARROW, IMG_HOWTO_ARROW},
                                0xE000 | 300};

const ui_text_style_t kSection = {0, 64, 0, 0, 0, 3};
const ui_text_style_t kHeading = {0, 54, 0, 0x1, 0, 3};
const ui_text_style_t kBody = {0, 44, 0, 0, 0, 3};

// Progress of one icon's slide, stored in the sprite's own owner bytes. Nothing else may use that
// field while the slide callback is set.
struct slide_t {
    int16_t delay;                // ticks before the slide starts
    int16_t n;                    // slide ticks done, 0..12
    float home_x;
};
static_assert(sizeof(slide_t) <= sizeof(sprite_t::owner));
slide_t* slide_of(sprite_t* s) { return reinterpret_cast<slide_t*>(s->owner); }

}  // namespace

// Page 10 shows action 18's icon alone in row 1's place, so it starts with row 1's delay. Page 11's
// rows follow its text: the super lob from the lob button, the super smash a throw from a jump.
const lesson_howto_page_t lesson_howto_pages[HOWTO_PAGES] = {
    {IMG_HOWTO_PAGE_00, TXT_HOWTO_HEADING_00, kNoBody, {only(LESSON_ICON_MOVE)}},
    {IMG_HOWTO_PAGE_01, TXT_HOWTO_HEADING_01, kNoBody, {plus(LESSON_ICON_A14)}},
    {IMG_HOWTO_PAGE_02, TXT_HOWTO_HEADING_02, kNoBody, {only(LESSON_ICON_A17)}},
    {IMG_HOWTO_PAGE_03, TXT_HOWTO_HEADING_03, kNoBody, {plus(LESSON_ICON_A14)}},
    {IMG_HOWTO_PAGE_04, TXT_HOWTO_HEADING_04, kNoBody, {plus(LESSON_ICON_A15)}},
    {IMG_HOWTO_PAGE_05, TXT_HOWTO_HEADING_05, kNoBody, {arrow_plus(LESSON_ICON_A14, true), arrow_plus(LESSON_ICON_A14, false)}},
    {IMG_HOWTO_PAGE_06, TXT_HOWTO_HEADING_06, TXT_HOWTO_BODY_06, {only(LESSON_ICON_A14)}},
    {IMG_HOWTO_PAGE_07, TXT_HOWTO_HEADING_07, TXT_HOWTO_BODY_07,
     {plus(LESSON_ICON_A14), plus(LESSON_ICON_A15), plus(LESSON_ICON_A17)}},
    {IMG_HOWTO_PAGE_08, TXT_HOWTO_HEADING_08, TXT_HOWTO_BODY_08, {only(LESSON_ICON_A15)}},
    {IMG_HOWTO_PAGE_09, TXT_HOWTO_HEADING_09, TXT_HOWTO_BODY_09, {plus(LESSON_ICON_A16)}},
    {IMG_HOWTO_PAGE_10, TXT_HOWTO_HEADING_10, TXT_HOWTO_BODY_10,
     {{LESSON_ICON_A14, LESSON_ICON_A15, 0, 0, 0}, only(LESSON_ICON_A18)}},
    {IMG_HOWTO_PAGE_11, TXT_HOWTO_HEADING_11, TXT_HOWTO_BODY_11,
     {plus(LESSON_ICON_A15), {LESSON_ICON_A17, LESSON_ICON_A14, 0, 0, 0}}},
    {IMG_HOWTO_PAGE_12, TXT_HOWTO_HEADING_12, TXT_HOWTO_BODY_12, {kNone}},
    {IMG_HOWTO_PAGE_13, TXT_HOWTO_HEADING_13, TXT_HOWTO_BODY_13, {plus(LESSON_ICON_A14)}},
    {IMG_HOWTO_PAGE_14, TXT_HOWTO_HEADING_14, TXT_HOWTO_BODY_14, {plus(LESSON_ICON_A15)}},
    {IMG_HOWTO_PAGE_15, TXT_HOWTO_HEADING_15, TXT_HOWTO_BODY_15, {arrow_plus(LESSON_ICON_A14, true), arrow_plus(LESSON_ICON_A14, false)}},
    {IMG_HOWTO_PAGE_16, TXT_HOWTO_HEADING_16, TXT_HOWTO_BODY_16,
     {plus(LESSON_ICON_A14), plus(LESSON_ICON_A15), plus(LESSON_ICON_A17)}},
    {IMG_HOWTO_PAGE_17, TXT_HOWTO_HEADING_17, TXT_HOWTO_BODY_17,
     {plus(LESSON_ICON_A14), arrow_plus(LESSON_ICON_A14, true), arrow_plus(LESSON_ICON_A14, false), plus(LESSON_ICON_A15)}},
};

// Falls back to the keyboard so that there are icons to show even when player 0 has no device. It
// is asked when a row is built, so a change of device shows from the next page drawn.
int32_t lesson_icon_device() {
    const int32_t device = game->device[0];
    return device == INPUT_DEVICE_NONE ? INPUT_DEVICE_KEYBOARD : device;
}

// Returns an image id that is valid only together with the set written to set_slot. Apart from the
// movement icon, the kind is itself the action number looked up in the bindings, so the icon
// follows the player's own mapping.
uint32_t lesson_icon_image(int32_t device, uint8_t kind, uint8_t* set_slot) {
    *set_slot = device == INPUT_DEVICE_KEYBOARD ? UI_SET_KEY_ICONS : UI_SET_PAD_ICONS;
    if (kind == LESSON_ICON_MOVE) return input_direction_icon(device);
    return input_button_icon(device, input_binding_get(device, kind));
}

// Place the sprite at its final position before calling this: the current x is taken as the
// slide's end. A second call in mid-slide would take the shifted x as home.
void lesson_icon_slide_start(sprite_t* s, int32_t delay) {
    if (!s) return;
    slide_t* f = slide_of(s);
    f->delay = static_cast<int16_t>(delay);
    f->n = 0;
    f->home_x = s->x;
    spr_set_alpha(s, 0.0f);
    spr_set_position(s, f->home_x - kSlideDistance, s->y);
    spr_set_callback(s, lesson_howto_icon_slide_cb, nullptr);
}

// First uses up the delay, then moves and fades in linearly. At step 3 of 12 the alpha is 0.25 and
// three quarters of the distance remain.
int32_t lesson_howto_icon_slide_cb(sprite_t* s, int32_t, int32_t) {
    slide_t* f = slide_of(s);
    if (f->delay > 0) {
        --f->delay;
        return 0;
    }
    // The last step writes the exact end position and removes the callback, so a finished icon
    // stays put.
    if (++f->n >= SLIDE_TICKS) {
        spr_set_alpha(s, 1.0f);
        spr_set_position(s, f->home_x, s->y);
        spr_set_callback(s, nullptr, nullptr);
        return 0;
    }
    const float t = static_cast<float>(f->n) / kSlideTicks;
    spr_set_alpha(s, t);
    spr_set_position(s, f->home_x - (1.0f - t) * kSlideDistance, s->y);
    return 0;
}

// Fills the slots in a fixed order: first icon, arrow, plus, second icon. Unused slots stay freed,
// and the sprites of a row share one delay, so they slide in as a unit.
void lesson_howto_add_icon_row(sprite_t out[HOWTO_ROW_SLOTS], const lesson_icon_row_t& row, int32_t row_index,
                               float x, float y, const lesson_icon_art_t& art) {
    // Freed before the empty-row test, so a row without icons also clears what the slots held.
    for (int32_t i = 0; i < HOWTO_ROW_SLOTS; ++i) spr_free(&out[i]);
    if (row.first == LESSON_ICON_NONE) return;
    const int32_t device = lesson_icon_device();
    auto place = [&](sprite_t* s, int32_t slot, uint32_t image, float at, uint16_t layer) {
        spr_init_image(s, slot, image);
        spr_set_position(s, at, y);
        spr_set_layer(s, layer);
        lesson_icon_slide_start(s, ROW_DELAY * row_index);
    };
    auto icon = [&](sprite_t* s, uint8_t kind, float at) {
        uint8_t slot = 0;
        const uint32_t image = lesson_icon_image(device, kind, &slot);
        place(s, slot, image, at, art.layer);
    };
    icon(&out[0], row.first, x);
    if (row.arrow) {
        // Arrow 1 picks entry 0 of the art's arrows, and the modulo keeps larger numbers inside
        // the three entries. The arrow sits at the same x as the first icon, hence its separate
        // layer value.
        place(&out[1], art.set_slot, art.arrows[(row.arrow - 1) % 3], x, static_cast<uint16_t>(art.layer + 1));
        spr_set_rotation_z(&out[1], row.turn);
        if (row.mirrored) spr_set_flip(&out[1], 1, 0);
    }
    if (row.third != LESSON_ICON_NONE) {
        place(&out[2], art.set_slot, art.plus, x + 80.0f, art.layer);
        icon(&out[3], row.third, x + 160.0f);
    }
}

// Brings the screen in line with d->page, using previous_page only to see which end of the list
// was left or reached.
void lesson_howto_draw_page(lesson_howto_t* d) {
    ui_menu_t* layer = ui_layer();
    spr_array_free(&d->icons[0][0], HOWTO_ROWS * HOWTO_ROW_SLOTS);
    // The hints change only on a step between an end page and its neighbour, which relies on pages
    // moving by one. A jump of several pages would leave a hint out of date.
    if (d->previous_page == 0 && d->page == 1) ui_hint_set(layer, HINT_PREVIOUS, ACTION_LEFT, loc_get(TXT_HOWTO_PREV));
    if (d->previous_page == 1 && d->page == 0) ui_hint_clear(layer, HINT_PREVIOUS);
    if (d->previous_page == LAST_PAGE && d->page == LAST_PAGE - 1)
        ui_hint_set(layer, HINT_NEXT, ACTION_CONFIRM, loc_get(TXT_HOWTO_NEXT));
    if (d->previous_page == LAST_PAGE - 1 && d->page == LAST_PAGE) ui_hint_clear(layer, HINT_NEXT);
    const lesson_howto_page_t& page = lesson_howto_pages[d->page];
    // Pages 0 to 11 carry the first section title, the later ones the second.
    if (d->section) spr_set_text(d->section, loc_get(d->page < BASICS_PAGES ? TXT_HOWTO_SECTION_0 : TXT_HOWTO_SECTION_1));
    if (d->heading) spr_set_text(d->heading, loc_get(page.heading));
    if (d->body) spr_set_text(d->body, loc_get(page.body));
    if (d->picture) spr_set_image(d->picture, page.picture);
    // The index sets both place and delay: row 2 sits two steps from row 0 and waits 16 ticks.
    for (int32_t r = 0; r < HOWTO_ROWS; ++r)
        lesson_howto_add_icon_row(d->icons[r], page.rows[r], r, HOWTO_ICON_X,
                                  static_cast<float>(HOWTO_ROW_Y - HOWTO_ROW_STEP * r), kArt);
}

void lesson_howto_on_event(ui_menu_t*, uint64_t event, void* user) {
    auto* d = static_cast<lesson_howto_t*>(user);
    int32_t page = d->page;
    switch (ui_event_kind(event)) {
    case UI_EVENT_CONFIRM_NONE:
        menu_cue(CUE_PAGE);
        ++page;
        break;
    case UI_EVENT_ACTION_8: --page; break;
    case UI_EVENT_BACK: d->exit = 1; return;
    default: return;
    }
    // Past either end the page is clamped back to the current one, and the early return then
    // spares a redraw that would restart the icon slides.
    page = page < 0 ? 0 : page > LAST_PAGE ? LAST_PAGE : page;
    if (page == d->page) return;
    d->previous_page = d->page;
    d->page = page;
    lesson_howto_draw_page(d);
}

// Needs a zeroed record, because the first page draw frees the icon slots before anything has been
// put in them.
void lesson_howto_build(lesson_howto_t* d) {
    menu_sets_load("main");
    ui_menu_t* layer = ui_layer();
    ui_menu_reset(layer);
    ui_background_set(UI_BG_PATTERN);
    layer->callback = lesson_howto_on_event;
    layer->user = d;
    ui_hint_set(layer, HINT_BACK, ACTION_BACK, loc_get(TXT_MENU_BACK));
    ui_hint_set(layer, HINT_NEXT, ACTION_CONFIRM, loc_get(TXT_HOWTO_NEXT));
    ui_menu_add_image(layer, {960, 980, 300}, {MENU_SET_OWN, IMG_HOWTO_TITLE});
    ui_menu_add_image(layer, {960, 540, 200}, {MENU_SET_OWN, IMG_HOWTO_FRAME_0});
    ui_menu_add_image(layer, {960, 540, 200}, {MENU_SET_OWN, IMG_HOWTO_FRAME_1});
    d->picture = ui_menu_add_image(layer, {1380, 560, 300}, {MENU_SET_OWN, lesson_howto_pages[0].picture});
    ui_menu_add_image(layer, {960, 160, 200}, {UI_SET_MENU, IMG_HOWTO_DECOR});
    // The three texts start empty and get their content from the page draw at the end, so that
    // draw must come after them.
    d->section = ui_menu_add_text_at(layer, ui_pack_position(960, 855), &kSection, "");
    d->heading = ui_menu_add_text_at(layer, ui_pack_position(100, 745), &kHeading, "");
    d->body = ui_menu_add_text(layer, {160, 80, 1600, 0}, &kBody, "");
    ui_menu_bind_pad(layer, 0, 1);
    ui_menu_bind_pad(layer, 1, 2);
    ui_fade_start(UI_FADE_CURTAIN_IN);
    // Equal page numbers keep the first draw from touching the hints set above: page 0 has next
    // but no previous.
    d->page = d->previous_page = 0;
    lesson_howto_draw_page(d);
}

namespace {

int32_t lesson_howto_init(screen_inst_t* inst) {
    scr_log_start("howtoplay");
    auto* d = static_cast<lesson_howto_t*>(scr_alloc_data(inst, sizeof(lesson_howto_t)));
    // Returning 0 without data makes the engine try the init again on a later tick.
    if (!d) return 0;
    std::memset(d, 0, sizeof *d);
    lesson_howto_build(d);
    return 1;
}

int32_t lesson_howto_update(screen_inst_t* inst) {
    auto* d = static_cast<lesson_howto_t*>(scr_get_data(inst));
    if (!d) return 1;
    // Called on ticks that are not drawn as well, with drawing switched off, so the slides keep
    // their pace.
    spr_array_update(&d->icons[0][0], HOWTO_ROWS * HOWTO_ROW_SLOTS, 1, scr_drawing_tick() ? 1 : 0);
    return d->exit ? 1 : 0;
}

int32_t lesson_howto_exit(screen_inst_t*) {
    mem_arena_reset(&game->screen_arena);
    scr_set_next(&menu_training_screen);
    return 1;
}

}  // namespace

const screen_desc_t lesson_howto_screen = {lesson_howto_init, lesson_howto_update, lesson_howto_exit};
