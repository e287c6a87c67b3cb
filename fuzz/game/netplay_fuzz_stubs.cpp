// What net play's link reaches outside itself, stubbed for its fuzz targets: the screens it names,
// the game record, the set-up record, the log and the files.
#include <cstdlib>
#include <cstring>

#include "engine/game.h"
#include "engine/match_setup.h"
#include "engine/mem.h"
#include "engine/scr.h"
#include "engine/snd.h"
#include "engine/ui.h"
#include "match/match.h"
#include "match/match_state.h"
#include "modes/menu_main.h"
#include "modes/menu_versus.h"
#include "modes/mode_match.h"
#include "modes/olmenu_screens.h"
#include "netplay/svc_adapters.h"
#include "online/online.h"
#include "platform/sys.h"

game_record_t* game = nullptr;
const screen_desc_t menu_main_screen = {};
const screen_desc_t menu_versus_screen = {};
const screen_desc_t olmenu_hub_screen = {};
const screen_desc_t match_versus_screen = {};

namespace {
match_setup_t setup;
}

void scr_switch_now(const screen_desc_t*) {}
const match_hooks_t* mode_match_hooks(game_mode_t) { return nullptr; }
void match_versus_hooks_set(const match_hooks_t*) {}
void game_side_control_set(int32_t, int32_t) {}
void match_setup_fetch_names() {}
game_mode_t game_mode_get() { return GAME_MODE_ONLINE; }
match_setup_t* match_setup_get() { return &setup; }
int32_t log_printf(uint32_t, uint32_t, sys_file_t*, const char*, const char*, ...) { return 0; }
int32_t log_vprintf(uint32_t, uint32_t, sys_file_t*, const char*, const char*, va_list) { return 0; }
sys_file_t* log_file() { return nullptr; }
void log_content_refused(const char*, const char*) {}
uint64_t sys_time_us() { return 0; }
const char* sys_user_dir() { return nullptr; }
bool save_write_file(const char*, const void*, int32_t) { return false; }
uint8_t* sys_file_load(const char*, uint64_t, uint64_t*, sys_read_status*) { return nullptr; }

// The match net play saves, restores and hashes, and the engine's frame listeners: the targets
// feed packets and statistics, never a running match.
match_ctx_t* match_current = nullptr;
void match_state_save(const match_ctx_t*, int32_t) {}
void match_state_load(match_ctx_t*, int32_t) {}
uint32_t match_state_hash(const match_ctx_t*) { return 0; }
void game_set_tick_pass(int32_t) {}
void game_listeners_create(game_listeners_t** out, uint32_t) { *out = nullptr; }
void game_listeners_notify(game_listeners_t*, uint32_t, void*) {}
void game_listeners_destroy(game_listeners_t** table) { *table = nullptr; }
// The sound cues net play plays once confirmed, the menu overlay and the online layer's adapters.
snd_instance_t snd_event_play(int32_t, float, snd_instance_t) { return nullptr; }
void snd_event_set_param(snd_instance_t, int32_t, float) {}
void snd_event_set_pitch(snd_instance_t, float) {}
void snd_event_stop(snd_instance_t) {}
bool ui_is_open() { return false; }
const svc_adapter_table_t svc_adapter_table = {};
void sm_platform_use_storefront() {}
// The online layer's game session behind net play's default link: no session, no peers, no routes.
void sm_session_send(const char*, const char*, const uint8_t*, uint32_t, int32_t) {}
bool sm_session_has_peer(const char*) { return false; }
const char* sm_session_place_peer_id(int32_t) { return nullptr; }
std::string sm_scene_peer_id(const std::shared_ptr<Galewind::IScenePeer>&) { return std::string(); }
void sm_scene_add_route(const std::shared_ptr<Galewind::Scene>&, const char*, sm_route_fn) {}
void sm_scene_add_arrival_route(const std::shared_ptr<Galewind::Scene>&, const char*, sm_arrival_fn) {}
