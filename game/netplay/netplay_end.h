// The end of an online match: the match-phase flag, the result exchange and its chain, the
// result report, the finish entry and its chain, the notice to watchers, and the leave and
// forfeit entries.
#pragma once

#include <cstdint>

// Slot 117: the local match ended at the current frame.
void netplay_result_send(int32_t local_score, int32_t other_score);
bool netplay_results_agree(uint32_t frame);
void netplay_results_clear();
// Slot 105.
void netplay_result_report(int32_t local_score, int32_t other_score, int32_t place);
// Slot 103.
void netplay_finish(int32_t local_score, int32_t other_score, int32_t place);
// Slots 102 and 104.
bool netplay_forfeit();
bool netplay_forfeit_alt();
// A state was restored to `frame`: a pending result of a later frame no longer holds.
void netplay_result_restored(uint32_t frame);
// Whether a result chain is pending.
bool netplay_result_pending();

enum { NETPLAY_CHAIN_BUDGET_MS = 5000 };
