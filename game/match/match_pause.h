// The match's pause overlay (with the training rows) and its notices, kept in the side record and
// never rolled back; and the check of the rules an online match takes from the selection record.
#pragma once

#include <cstdint>

#include "engine/ui_menu.h"

struct match_ctx_t;
struct game_rules_t;

enum { MATCH_NOTICE_CONNECTION = 1, MATCH_NOTICE_NO_DEVICE = 2 };
enum : uint32_t { MATCH_PAD_PAUSE = 0x800000 };

void match_pause_open(match_ctx_t* m);
void match_pause_close(match_ctx_t* m);
void match_pause_event(ui_menu_t* menu, uint64_t event, void* user);
void match_pause_online_event(ui_menu_t* menu, uint64_t event, void* user);
void match_pause_training_event(ui_menu_t* menu, uint64_t event, void* user);
// One tick of the pause step: opens or closes the overlay by the pause action, the input-paused
// flag and, in training, once by itself.
void match_pause_step(match_ctx_t* m);

void match_notice_show(match_ctx_t* m, int32_t n);
void match_notice_clear(match_ctx_t* m, int32_t n);
// Notice 2 for a local human side without an input device.
void match_notice_devices(match_ctx_t* m);

// Time limit, points and sets from the selection record's bytes 0..2. Only the rules menu's values
// are taken (time 15, 30, 45, 90 or 255; points 12, 15 or 21; sets 1, 2 or 3); any other value
// becomes its row's default (90, 15, 2) and is logged. Both peers read the same bytes, so they
// stay in step.
void match_rules_from_selection(const uint8_t selection[4], game_rules_t* rules);
