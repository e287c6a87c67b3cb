// The pause overlay, the notices and the selection-record rules check of the match screen.
#include "match/match_pause.h"

#include "engine/content_keys_match.h"
#include "engine/game.h"
#include "engine/input.h"
#include "engine/loc.h"
#include "engine/log.h"
#include "engine/match_setup.h"
#include "engine/sprite.h"
#include "engine/ui.h"
#include "match/match_ctx.h"
#include "netplay/svc.h"

namespace {

struct notice_row_t {
    uint32_t text[INPUT_ICON_FAMILIES];  // by the gamepad icon family
    uint8_t priority;
    uint8_t blocking;
};
// Indexed by the notice number itself. Row 0 stands for no notice, and match_notice_show and
// match_notice_clear turn it away before they index. The connection notice outranks the device
// notice, and only the device notice may freeze the match.
constexpr notice_row_t kNotices[3] = {
    {{0, 0, 0}, 0, 0},
    {{TXT_NOTICE_CONNECTION, TXT_NOTICE_CONNECTION, TXT_NOTICE_CONNECTION}, 1, 0},
    {{TXT_NOTICE_NO_DEVICE_0, TXT_NOTICE_NO_DEVICE_1, TXT_NOTICE_NO_DEVICE_2}, 0, 1},
};

// The training rows (items 1..4): caption and value texts.
struct training_row_t {
    uint32_t caption;
    uint8_t count;
    // Judged by the first entry alone: when values[0] is 0 the whole row shows numbers from
    // kLevelTexts, so such a row can have at most 8 values.
    uint32_t values[3];           // 0: the value's number is shown
};
constexpr training_row_t kTrainingRows[4] = {
    {TXT_TRAINING_SERVE, 3, {TXT_TRAINING_SERVE_0, TXT_TRAINING_SERVE_1, TXT_TRAINING_SERVE_2}},
    {TXT_TRAINING_STRENGTH, 8, {0, 0, 0}},
    {TXT_TRAINING_HOLD, 2, {TXT_TRAINING_HOLD_0, TXT_TRAINING_HOLD_1, 0}},
    {TXT_TRAINING_GAUGE, 3, {TXT_TRAINING_GAUGE_0, TXT_TRAINING_GAUGE_1, TXT_TRAINING_GAUGE_2}},
};
constexpr const char* kLevelTexts[8] = {"1", "2", "3", "4", "5", "6", "7", "8"};
// These are menu item numbers, not row indexes: TRAINING_HOLD_ROW 3 is kTrainingRows[2], because
// item 0 is the title.
enum { TRAINING_TITLE = 0, TRAINING_HOLD_ROW = 3, TRAINING_QUIT = 5, OVERLAY_QUIT = 1 };
enum { HINT_ACTION_CONFIRM = 4, HINT_ACTION_BACK = 5 };

bool online() { return game_mode_get() == GAME_MODE_ONLINE; }
match_ctx_t* of(void* user) { return static_cast<match_ctx_t*>(user); }

// The pointer leads into game->training, so a write through it changes the setting itself. The
// order must match kTrainingRows, and row must be 0..3, as nothing checks it here.
uint8_t* training_value(int32_t row) {
    game_training_t& t = game->training;
    uint8_t* fields[4] = {&t.serve_side, &t.cpu_strength, &t.cpu_hold, &t.gauge};
    return fields[row];
}

// A value outside the row's count is shown as value 0; the stored setting is left as it is.
const char* row_value_text(int32_t row, int32_t value) {
    const training_row_t& r = kTrainingRows[row];
    if (value < 0 || value >= r.count) value = 0;
    return r.values[0] ? loc_get(r.values[value]) : kLevelTexts[value];
}

// Detaches the layer's child only if it is this notice, so another popup in that place survives.
// The freeze is not touched here; match_notice_clear handles it.
void notice_close(match_ctx_t* m) {
    match_side_rec_t* rec = m->side_rec;
    ui_menu_t* layer = ui_layer();
    if (layer->child == &rec->notice) ui_menu_set_child(layer, nullptr);
    ui_menu_reset(&rec->notice);
    rec->notice.active = 0;
    rec->notice_shown = 0;
}

bool notice_open(const match_ctx_t* m) {
    return m->side_rec->notice_shown != 0 && ui_layer()->child == &m->side_rec->notice;
}

// Lays the items out downwards from y 760, each add returning the height to subtract for the next.
// The item numbers (0 title, 1..4 rows, 5 quit) are what match_pause_training_event decodes.
void build_training(ui_menu_t* layer, match_ctx_t* m) {
    int16_t y = 760;
    y = static_cast<int16_t>(y - ui_menu_add_button(layer, TRAINING_TITLE, ui_pack_position(960, y), nullptr, nullptr,
                                                    nullptr, loc_get(TXT_PAUSE_TRAINING)));
    for (int32_t row = 0; row < 4; ++row) {
        const ui_choice_t choice = {loc_get(kTrainingRows[row].caption), kTrainingRows[row].count, 0, 0};
        sprite_t* value = nullptr;
        y = static_cast<int16_t>(y - ui_menu_add_choice(layer, row + 1, ui_pack_position(960, y), nullptr, &choice, &value));
        const int32_t v = *training_value(row);
        ui_menu_item_set_value(layer, row + 1, v);
        if (value) spr_set_text(value, row_value_text(row, v));
        // Kept so that the value event can rewrite the text in place; it may be null, and the
        // event checks for that.
        m->side_rec->row_values[row] = value;
    }
    ui_menu_add_button(layer, TRAINING_QUIT, ui_pack_position(960, y), nullptr, nullptr, nullptr, loc_get(TXT_PAUSE_QUIT));
    // A copy, so that the smaller size does not reach the shared button style.
    ui_text_style_t help = ui_button_style;
    help.size = 32;
    m->side_rec->row_help = ui_menu_add_text(layer, ui_box_t{460, 200, 1000, 2}, &help, "");
}

void build_resume_quit(ui_menu_t* layer) {
    const uint32_t quit = online() && !match_watching() ? TXT_PAUSE_QUIT_ONLINE : TXT_PAUSE_QUIT;
    const float h = ui_menu_add_button(layer, 0, ui_pack_position(960, 600), nullptr, nullptr, nullptr, loc_get(TXT_PAUSE_RESUME));
    ui_menu_add_button(layer, OVERLAY_QUIT, ui_pack_position(960, static_cast<int16_t>(600 - h)), nullptr, nullptr, nullptr,
                       loc_get(quit));
}

}  // namespace

// Resets the shared layer before filling it, then picks the handler by mode. The match context
// travels as the user pointer, which the handlers cast back, so m must outlive the open overlay.
void match_pause_open(match_ctx_t* m) {
    ui_menu_t* layer = ui_layer();
    ui_menu_reset(layer);
    ui_background_set(UI_BG_NONE);
    ui_ring_set(1.0f);
    layer->user = m;
    const bool training = game_mode_get() == GAME_MODE_TRAINING;
    layer->callback = online() ? match_pause_online_event : training ? match_pause_training_event : match_pause_event;
    if (training) build_training(layer, m);
    else build_resume_quit(layer);
    ui_menu_select(layer, 0, 0);
    // Back on the left, confirm on the right, as on every menu.
    ui_hint_set(layer, 2, HINT_ACTION_BACK, loc_get(TXT_HINT_BACK));
    ui_hint_set(layer, 3, HINT_ACTION_CONFIRM, loc_get(TXT_HINT_SELECT));
    ui_menu_bind_pad(layer, 0, 1);
    ui_menu_bind_pad(layer, 1, online() ? 0 : 2);
    m->side_rec->paused = 1;
    // An online match runs on behind the overlay; any other mode stands still until
    // match_pause_close.
    m->freeze = online() ? 0 : 1;
}

void match_pause_close(match_ctx_t* m) {
    ui_layer()->active = 0;
    m->side_rec->paused = 0;
    m->freeze = 0;
}

void match_pause_event(ui_menu_t*, uint64_t event, void* user) {
    match_ctx_t* m = of(user);
    const uint32_t kind = ui_event_kind(event);
    if (kind != UI_EVENT_CONFIRMED && kind != UI_EVENT_BACK) return;
    // The kind is tested as well as the item: going back with the cursor on quit only resumes.
    if (kind == UI_EVENT_CONFIRMED && ui_event_item(event) == OVERLAY_QUIT) m->over = 1;
    match_pause_close(m);
}

// A watcher who quits ends the match locally at once. A player who quits only marks the own side
// in left_sides and sends the forfeit; online_forfeit in the phase code then settles the score.
// Place 1, for example, sets the value 2. Once left_sides is nonzero, a further quit sends
// nothing.
void match_pause_online_event(ui_menu_t*, uint64_t event, void* user) {
    match_ctx_t* m = of(user);
    const uint32_t kind = ui_event_kind(event);
    if (kind != UI_EVENT_CONFIRMED && kind != UI_EVENT_BACK) return;
    if (kind == UI_EVENT_CONFIRMED && ui_event_item(event) == OVERLAY_QUIT) {
        match_setup_online_t& o = match_setup_online_get()->online;
        if (match_watching()) {
            svc_table.lobby_leave_after_match();
            m->over = 1;
            o.watcher_left = 1;
        } else if (o.left_sides == 0 && o.local_place >= 0 && o.local_place < 2) {
            // The match then ends through the forfeit path.
            o.left_sides = static_cast<uint8_t>(1u << o.local_place);
            svc_table.netplay_forfeit_alt();
        }
    }
    match_pause_close(m);
}

void match_pause_training_event(ui_menu_t* menu, uint64_t event, void* user) {
    match_ctx_t* m = of(user);
    match_side_rec_t* rec = m->side_rec;
    const int32_t item = static_cast<int32_t>(ui_event_item(event));
    switch (ui_event_kind(event)) {
    case UI_EVENT_VALUE: {
        // Keeps the row index derived below within 0..3.
        if (item < 1 || item > 4) return;
        const int32_t row = item - 1, v = ui_menu_item_value(menu, item);
        *training_value(row) = static_cast<uint8_t>(v);
        // Row 1 is the strength: it is also copied to the players, so that the running match takes
        // it up without a restart.
        if (row == 1)
            for (plr_t& p : m->players) p.cpu_strength = static_cast<uint8_t>(v);
        if (rec->row_values[row]) spr_set_text(rec->row_values[row], row_value_text(row, v));
        return;
    }
    case UI_EVENT_MOVED:
        if (rec->row_help) spr_set_text(rec->row_help, item == TRAINING_HOLD_ROW ? loc_get(TXT_TRAINING_HOLD_HELP) : "");
        return;
    case UI_EVENT_CONFIRMED:
        if (item == TRAINING_QUIT) m->over = 1;
        // Confirming on a value row does nothing; only the title and quit rows close the overlay.
        if (item == TRAINING_TITLE || item == TRAINING_QUIT) match_pause_close(m);
        return;
    case UI_EVENT_BACK: match_pause_close(m); return;
    default: return;
    }
}

void match_pause_step(match_ctx_t* m) {
    match_side_rec_t* rec = m->side_rec;
    uint32_t pressed = game->pads[GAME_PAD_PLAYER1].pressed | game->pads[GAME_PAD_MENU].pressed;
    if (!online()) pressed |= game->pads[GAME_PAD_PLAYER2].pressed;
    const bool press = (pressed & MATCH_PAD_PAUSE) != 0;
    bool by_itself = false;
    // auto_paused is a latch: the overlay opens by itself on the first training tick that allows a
    // pause, and not again after it is closed.
    if (game_mode_get() == GAME_MODE_TRAINING && m->pause_allowed && !rec->auto_paused) {
        rec->auto_paused = 1;
        by_itself = true;
    }
    // Taken before this step opens or closes anything, so a difference from paused afterwards
    // shows a change made here.
    rec->paused_prev = rec->paused;
    if (rec->paused) {
        // The overlay also closes when pausing stops being allowed, as when results_match clears
        // pause_allowed. The else below keeps one press from closing and reopening it in the same
        // tick.
        if (press || !m->pause_allowed) match_pause_close(m);
    } else if (m->pause_allowed && (press || game->input_paused || by_itself)) {
        match_pause_open(m);
    }
}

// Under the pause overlay a notice is not opened, and one already recorded as shown is closed, so
// the caller has to ask again after the pause. Repeated calls for a notice that is already open
// change nothing.
void match_notice_show(match_ctx_t* m, int32_t n) {
    if (n < 1 || n > 2) return;
    match_side_rec_t* rec = m->side_rec;
    if (rec->paused) {
        if (rec->notice_shown == n) notice_close(m);
        return;
    }
    ui_menu_t* layer = ui_layer();
    // With notice 2 open (priority 0), notice 1 (priority 1) takes its place; the other way round
    // the request is dropped. A child that is not this notice is never replaced.
    const bool replace = notice_open(m) && kNotices[rec->notice_shown].priority < kNotices[n].priority;
    if (layer->child && !replace) return;
    ui_popup_notice(layer, &rec->notice, loc_get(kNotices[n].text[input_icon_family()]), nullptr);
    rec->notice_shown = n;
    if (!online()) m->freeze = kNotices[n].blocking;
}

void match_notice_clear(match_ctx_t* m, int32_t n) {
    if (n < 1 || n > 2) return;
    match_side_rec_t* rec = m->side_rec;
    if (rec->notice_shown == n) notice_close(m);
    // The freeze is lifted even if notice n was not the one on show, but not under the overlay,
    // which holds a freeze of its own.
    if (!rec->paused && kNotices[n].blocking) m->freeze = 0;
}

void match_notice_devices(match_ctx_t* m) {
    bool missing = false;
    // Online only device 0 matters, as the other side plays elsewhere. Otherwise both sides are
    // checked, and sides not under human control need no device.
    if (online()) {
        missing = game->device[0] == GAME_DEVICE_NONE;
    } else {
        for (int32_t side = 0; side < 2; ++side)
            if (game->side_control[side] == GAME_SIDE_HUMAN && game->device[side] == GAME_DEVICE_NONE) missing = true;
    }
    if (missing) match_notice_show(m, MATCH_NOTICE_NO_DEVICE);
    else match_notice_clear(m, MATCH_NOTICE_NO_DEVICE);
}

void match_rules_from_selection(const uint8_t selection[4], game_rules_t* rules) {
    struct row_t {
        const char* name;
        uint8_t game_rules_t::*field;
        uint8_t fallback;
        uint8_t count;
        uint8_t allowed[5];
    };
    static constexpr row_t kRows[3] = {
        {"time limit", &game_rules_t::time_limit, 90, 5, {15, 30, 45, 90, 255}},
        {"points", &game_rules_t::points, 15, 3, {12, 15, 21}},
        {"sets", &game_rules_t::sets, 2, 3, {1, 2, 3}},
    };
    for (int32_t i = 0; i < 3; ++i) {
        const row_t& row = kRows[i];
        uint8_t v = selection[i];
        bool ok = false;
        // Only the first count entries are compared. The rest of the array is zero-filled, so
        // looping over all five would let a 0 pass for points or sets.
        for (int32_t k = 0; k < row.count; ++k) ok = ok || row.allowed[k] == v;
        if (!ok) {
            LOG("selection record: %s %u is not a rules value; %u is used", row.name, unsigned(v), unsigned(row.fallback));
            v = row.fallback;
        }
        rules->*row.field = v;
    }
}
