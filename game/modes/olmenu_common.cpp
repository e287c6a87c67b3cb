/*
 * Holds the shared pieces of the online screens: a countdown, player panels, checks on values from
 * the peer, message texts and the side panel. The screen owns the structs and passes them in; the
 * code here fills them with sprites added to the given menu and keeps the texts in the structs'
 * own buffers. olmenu_versus_panel ties the parts together: it builds the panels and the link
 * icon, then starts the countdown with callbacks chosen by whether this program is the host. From
 * then on the screen calls the countdown's tick and the panel's tick separately. Sprites can come
 * back null, so they are tested before use.
 */
#include "modes/olmenu_common.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/content_keys_online.h"
#include "engine/game.h"
#include "engine/loc.h"
#include "engine/log.h"
#include "engine/match_setup.h"
#include "engine/save.h"
#include "engine/text_fill.h"
#include "engine/ui.h"
#include "match/match.h"
#include "modes/menu_common.h"
#include "modes/olmenu_screens.h"

// The limit counts bytes without the terminator, so text_fill gets limit + 1: with OLMENU_NAME_MAX
// (127) the buffer must hold 128 bytes. The text is passed as an argument of "%s", not as the
// format, so a percent sign in a player's name is copied as it stands.
void olmenu_copy_text(char* out, const char* text, int32_t limit) {
    // A cut text ends before the sequence it would split; a null text is empty.
    text_fill(out, size_t(limit) + 1, "%s", &text, 1);
}

// Call this before adding items, since it resets the interface layer. The callback and its user
// pointer are written after the reset, so the reset cannot undo them. The user pointer must stay
// valid for as long as the layer can send events.
void olmenu_layer_reset(ui_menu_event_fn callback, void* user) {
    menu_sets_load("main");
    ui_menu_t* layer = ui_layer();
    ui_menu_reset(layer);
    ui_background_set(UI_BG_PATTERN);
    layer->callback = callback;
    layer->user = user;
}

// Ignores its screen instance, so it can serve as the exit of screens that have nothing of their
// own to settle.
int32_t olmenu_exit_to_hub(screen_inst_t*) {
    mem_arena_reset(&game->screen_arena);
    scr_set_next(&olmenu_hub_screen);
    return 1;
}

// ---- The pick countdown ----

void olmenu_countdown_init(olmenu_countdown_t* c, int32_t seconds, olmenu_may_start_fn may_start,
                           olmenu_external_fn external, olmenu_changed_fn changed, void* owner) {
    *c = {};
    // No value in 1 to 99 equals -1, so the olmenu_countdown_set call below cannot return early
    // and always fills the text and reports the first value. The callback fields must therefore be
    // set before that call.
    c->value = -1;
    c->may_start = may_start;
    c->external = external;
    c->changed = changed;
    c->owner = owner;
    olmenu_countdown_set(c, std::max(std::min(seconds, 99), 1));
}

// Changes the value, restarts its 60 ticks and reports the new text. An unchanged value returns at
// once, so a peer repeating the same number neither restarts the second nor calls the callback
// again. A value below 1 is stored as 0 and ends the countdown.
void olmenu_countdown_set(olmenu_countdown_t* c, int32_t value) {
    if (value == c->value) return;
    c->ticks_left = 60;
    c->value = value;
    if (value < 1) {
        c->value = 0;
        c->state = 2;
    }
    // The text is one less than the value: a start of 20 shows "19", and 1 shows "0" for the whole
    // last second. The clamp keeps "0" when the value reaches 0, and holds a larger number from
    // outside to two digits, which fit the four-byte buffer.
    const int32_t shown = std::clamp(c->value - 1, 0, 99);
    std::snprintf(c->text, sizeof c->text, "%d", int(std::clamp(shown, 0, 99)));
    if (c->changed) c->changed(c->owner, c->text);
}

// Expects one call per tick. A waiting countdown whose start condition holds, or that has none,
// starts and already counts in the same call. Once done it returns before asking the external
// source, so a late value from the peer cannot revive it.
void olmenu_countdown_tick(olmenu_countdown_t* c) {
    if (c->state == 0 && (!c->may_start || c->may_start(c->owner))) c->state = 1;
    if (c->state != 1) return;
    const int32_t external = c->external ? c->external(c->owner) : -1;
    // An external value of 0 or more replaces local counting for this tick and leaves ticks_left
    // alone unless the value changes. With -1 the local clock goes on, so the countdown still runs
    // out if no values come.
    if (external >= 0) {
        olmenu_countdown_set(c, external);
    } else if (--c->ticks_left <= 0) {
        olmenu_countdown_set(c, c->value - 1);
    }
}

bool olmenu_countdown_done(const olmenu_countdown_t* c) { return c->state == 2; }

// Ends the countdown where it stands: value and text stay, and the changed callback is not called.
void olmenu_countdown_stop(olmenu_countdown_t* c) { c->state = 2; }

// ---- Player panels ----

namespace {

// Opaque orange, for the level number on its badge.
constexpr float kLevelColour[4] = {1.0f, 0.6f, 0.0f, 1.0f};
// Shared by the panel texts, the platform labels and the tag of the local player.
constexpr ui_text_style_t kPanelText = {0, 40, 0, 0x1, 0, 0};
// The right panel's texts end left of the button hints in the top right corner.
constexpr int16_t kPanelX[2] = {130, 1100};
// In the order of olmenu_link_quality's results, which index this table directly.
constexpr uint32_t kLinkIcons[3] = {IMG_OL_LINK_GOOD, IMG_OL_LINK_MEDIUM, IMG_OL_LINK_BAD};

}  // namespace

// Clears the panel struct and adds new sprites; it does not remove older ones, so call it once per
// panel and menu. Positions are offsets from the side's x: on the right (x 1100) the bar starts at
// 1400 and the name at 1220. Side is masked to 0 or 1 to stay inside kPanelX.
void olmenu_player_panel(ui_menu_t* menu, olmenu_panel_t* panel, int32_t side, const svc_profile_t* profile,
                         int32_t name_slot, int16_t y) {
    *panel = {};
    const int16_t x = kPanelX[side & 1];
    // The tier's range gives both the fill of the bar and the number after the slash, so the score
    // reads as the rating against the upper end of its tier.
    const int32_t tier = game_rating_tier(profile->rating);
    int32_t lower = 0, upper = 0;
    game_rating_tier_range(tier, &lower, &upper);
    panel->tier = ui_menu_add_image(menu, {int16_t(x + 50), y, 200}, {UI_SET_MENU, game_rating_tier_icon(tier)});
    if (panel->tier) spr_set_scale(panel->tier, 0.6f);
    ui_placement_t bar = {int16_t(x + 300), int16_t(y - 20), 200};
    ui_gauge_create(panel->bar, menu, &bar, match_rating_bar_fill(profile->rating, lower, upper));
    std::snprintf(panel->score_text, sizeof panel->score_text, "%6d / %4d", int(profile->rating), int(upper));
    panel->score = ui_menu_add_text_at(menu, ui_pack_position(int16_t(x + 120), int16_t(y + 30)), &kPanelText,
                                       panel->score_text);
    // A label of 0 means the platform kind has no text, and the panel then goes without one.
    if (const uint32_t label = game_platform_label(profile->platform_kind))
        panel->platform = ui_menu_add_text_at(menu, ui_pack_position(int16_t(x + 120), int16_t(y - 60)),
                                              &kPanelText, loc_get(label));
    // The name goes into the panel's own buffer because callers pass a profile that lives on their
    // stack.
    olmenu_copy_text(panel->name_text, profile->name, OLMENU_NAME_MAX);
    panel->name = ui_menu_add_ttf_text(menu, ui_pack_position(int16_t(x + 120), int16_t(y + 90)), 440,
                                       &kPanelText, panel->name_text, name_slot);
    // A level below 1 draws neither badge nor number. Higher levels are held to 99, so the text
    // stays within level_text.
    if (profile->level >= 1) {
        ui_menu_add_image(menu, {int16_t(x), int16_t(y - 60), 200}, {UI_SET_MENU, IMG_OL_LEVEL_BADGE});
        std::snprintf(panel->level_text, sizeof panel->level_text, "%d", int(std::clamp(profile->level, int32_t(1), int32_t(99))));
        panel->level = ui_menu_add_text_at(menu, ui_pack_position(x, int16_t(y - 60)), &kPanelText,
                                           panel->level_text);
        if (panel->level) spr_set_rgba(panel->level, kLevelColour);
    }
}

// The limits belong to the worse class: 99 ms gives 0, 100 and 199 give 1, 200 gives 2.
int32_t olmenu_link_quality(uint32_t rtt_ms) { return rtt_ms < 100 ? 0 : rtt_ms < 200 ? 1 : 2; }

namespace {

// Masked to 0 or 1 so that it can index the panels; XOR with 1 then gives the other player's
// place.
int32_t local_place() { return match_setup_online_get()->online.local_place & 1; }

// The start condition used on the host: the countdown waits at its first value until the peer has
// a pick for the current phase (set->code).
bool remote_has_picked(void* owner) {
    auto* set = static_cast<olmenu_versus_panel_t*>(owner);
    return svc_table.netplay_get_pick_c(set->code, local_place() ^ 1) != 0;
}

// The external source used by the program that is not the host, which follows the peer's number.
int32_t peer_word(void*) { return svc_table.netplay_get_pick_word(local_place() ^ 1); }

// Runs within olmenu_countdown_set, the first time during olmenu_countdown_init. The host sends
// the raw value, 20 while its text says 19, because the subtraction belongs to the display.
// last_sent keeps one value from being sent twice.
void countdown_changed(void* owner, const char* text) {
    auto* set = static_cast<olmenu_versus_panel_t*>(owner);
    if (set->countdown_text) spr_set_text(set->countdown_text, text);
    if (svc_table.netplay_is_host() && set->countdown && set->countdown->value != set->last_sent) {
        set->last_sent = set->countdown->value;
        svc_table.netplay_send_option(local_place(), set->countdown->value);
    }
}

}  // namespace

// Builds everything for one select screen. The set must outlive the countdown, which keeps it as
// the owner of its callbacks, and must not move once this has run.
void olmenu_versus_panel(ui_menu_t* menu, olmenu_versus_panel_t* set, olmenu_countdown_t* countdown, int32_t code) {
    *set = {};
    // No countdown value is -1, so the host's first value counts as new and is sent.
    set->last_sent = -1;
    set->code = code;
    const int32_t kind = match_setup_online_get()->online.match_kind;
    for (int32_t place = 0; place < 2; ++place) {
        svc_profile_t profile = {};
        // A place without a profile stays empty, including its tag for the local player; the other
        // place is still built.
        if (!svc_table.session_get_player_profile(&profile, place)) continue;
        olmenu_panel_t& p = set->panels[place];
        // Match kind 2 gets the full panel with rating and tier; other kinds show just name and
        // platform. The place also serves as the name slot, so the two names use different slots.
        if (kind == 2) {
            olmenu_player_panel(menu, &p, place, &profile, place);
        } else {
            olmenu_copy_text(p.name_text, profile.name, OLMENU_NAME_MAX);
            p.name = ui_menu_add_ttf_text(menu, ui_pack_position(kPanelX[place], int16_t(OLMENU_PANEL_Y + 90)), 440,
                                          &kPanelText, p.name_text, place);
            if (const uint32_t label = game_platform_label(profile.platform_kind))
                p.platform = ui_menu_add_text_at(menu, ui_pack_position(kPanelX[place], int16_t(OLMENU_PANEL_Y + 30)),
                                                 &kPanelText, loc_get(label));
        }
        // Which of the two is the player at this program.
        if (place == local_place())
            set->you = ui_menu_add_text_at(menu,
                                           kind == 2 ? ui_pack_position(kPanelX[place], int16_t(OLMENU_PANEL_Y + 90))
                                                     : ui_pack_position(kPanelX[place], int16_t(OLMENU_PANEL_Y - 30)),
                                           &kPanelText, loc_get(TXT_OL_YOU));
    }
    // Stored as the starting class, so the tick changes the icon only when the class differs from
    // it.
    set->link_quality = olmenu_link_quality(svc_table.netplay_peer_rtt_ms(local_place() ^ 1));
    // Under the roster and the court labels, in the middle of the screen's foot.
    set->link = ui_menu_add_image(menu, {960, 60, 200}, {UI_SET_MENU, kLinkIcons[set->link_quality]});
    // Created empty, but before the countdown starts, since the init below writes the first number
    // into it.
    set->countdown_text = ui_menu_add_text_at(menu, ui_pack_position(960, 140), &ui_button_style, "");
    // Must be set before olmenu_countdown_init, whose first callback reads the value through this
    // pointer to send it.
    set->countdown = countdown;
    const bool lead = svc_table.netplay_is_host();
    // The host waits for the peer's pick and then counts by itself. The other program has no start
    // condition, so it runs from its first tick and takes the peer's number when there is one.
    olmenu_countdown_init(countdown, 20, lead ? remote_has_picked : nullptr, lead ? nullptr : peer_word,
                          countdown_changed, set);
}

// Touches the sprite only when the class changes, for example from 199 ms to 200. It does not
// advance the countdown; the screen ticks that itself.
void olmenu_versus_panel_tick(olmenu_versus_panel_t* set) {
    const int32_t q = olmenu_link_quality(svc_table.netplay_peer_rtt_ms(local_place() ^ 1));
    if (q == set->link_quality) return;
    set->link_quality = q;
    if (set->link) spr_set_image(set->link, kLinkIcons[q]);
}

// ---- What the peer sends ----

int32_t olmenu_remote_char_cell(int32_t value) {
    // Tested first, so that the normal "nothing sent" case does not fill the log.
    if (value == 255) return -1;
    if (value >= 0 && value <= 12) return value;
    // A value of 20 gives cell 7. The result no longer tells that it was the alternate, so a
    // caller that needs this must keep the raw value.
    if (value >= 13 && value <= 25) return value - 13;
    LOG("online: remote character value %d ignored", int(value));
    return -1;
}

int32_t olmenu_remote_court_cell(int32_t value) {
    if (value == 255) return -1;
    // Results index the court cells, so callers must test for -1 before using one.
    if (value >= 0 && value <= 9) return value;
    LOG("online: remote court value %d ignored", int(value));
    return -1;
}

// ---- Texts ----

uint32_t olmenu_join_failure_text(int32_t code) {
    // Ordered by failure code 0 to 5. A new code needs both an entry here and a higher bound in
    // the test below.
    static constexpr uint32_t kTexts[6] = {TXT_OL_JOIN_FAIL_0, TXT_OL_JOIN_FAIL_1, TXT_OL_JOIN_FAIL_2,
                                           TXT_OL_JOIN_FAIL_3, TXT_OL_JOIN_FAIL_4, TXT_OL_JOIN_FAIL_5};
    return code >= 0 && code < 6 ? kTexts[code] : kTexts[0];
}

// ---- The side panel ----

void olmenu_side_panel(ui_menu_t* menu, olmenu_side_panel_t* panel, uint32_t text) {
    *panel = {};
    // The struct is already cleared, so with the setting off both pointers are null and
    // olmenu_side_panel_show does nothing.
    if (!save_settings_get()->online_intro) return;
    static constexpr ui_text_style_t kSideText = {0, 40, 0, 0, 0, 0};
    // Right of the hub's items (they end at x 1470), the text centred on its backing; the backing
    // lies under the lobby list's pictures (depth 200) that share its column.
    panel->backing = ui_menu_add_image(menu, {1695, 700, 190}, {UI_SET_MENU, IMG_OL_SIDE_PANEL});
    // The text box from its lower left corner.
    panel->text = ui_menu_add_text(menu, {1515, 560, 360, 280}, &kSideText, loc_get(text));
}

// The null tests let screens call this without asking for the setting themselves.
void olmenu_side_panel_show(olmenu_side_panel_t* panel, bool shown) {
    for (sprite_t* s : {panel->backing, panel->text})
        if (s) spr_set_visible(s, shown);
}
