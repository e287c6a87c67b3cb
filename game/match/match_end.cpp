// The end phases of the results table. The button wait ends versus and training matches; until
// the arcade tally and the online results exist, arcade and online matches end the same way.
#include "engine/content_keys.h"
#include "engine/game.h"
#include "engine/loc.h"
#include "engine/ui.h"
#include "engine/ui_menu.h"
#include "match/match.h"
#include "match/match_phase.h"

namespace {
constexpr uint32_t kConfirm = 0x100000;
constexpr int32_t kHintSlot = 3;
}  // namespace

int32_t match_end_wait(match_ctx_t* m) {
    if (m->sub_step == 0) {
        ui_menu_t* layer = ui_layer();
        ui_menu_reset(layer);
        ui_hint_set(layer, kHintSlot, kConfirm, loc_get(TXT_MATCH_CONTINUE));
        m->sub_step = 1;
    }
    for (const input_pad_state_t& pad : game->pads)
        if (pad.pressed & kConfirm) m->over = 1;
    return -1;
}

int32_t match_end_arcade(match_ctx_t* m) { return match_end_wait(m); }
int32_t match_end_online(match_ctx_t* m) { return match_end_wait(m); }
