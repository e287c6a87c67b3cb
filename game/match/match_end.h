// Pieces of the match end screens.
#pragma once

#include <cstdint>

// The fill of a rating plate's bar, 0..1: how far the rating stands between its tier's bounds.
// Full when the tier has no span (upper <= lower, as the top tier's 3500 and 3500) and held
// within 0..1, since the profile comes from the backend.
float match_rating_bar_fill(int32_t rating, int32_t lower, int32_t upper);

struct match_ctx_t;

// End phases of the results table; each returns -1 (stay) and ends by setting the match-over flag.
// The button wait of versus and training.
int32_t match_end_wait(match_ctx_t* m);
// The arcade end: the score tally of the stage, then, for a lost match, the continue countdown or
// the game over. Its result goes to the set-up record's arcade view (1 won, 2 continue, 3 game over).
int32_t match_end_arcade(match_ctx_t* m);
// Starts the arcade end afresh; the match screen's init calls it.
void match_end_arcade_reset();
