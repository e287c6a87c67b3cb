// Pieces of the match end screens.
#pragma once

#include <cstdint>

// The fill of a rating plate's bar, 0..1: how far the rating stands between its tier's bounds.
// Full when the tier has no span (upper <= lower, as the top tier's 3500 and 3500) and held
// within 0..1, since the profile comes from the backend.
float match_rating_bar_fill(int32_t rating, int32_t lower, int32_t upper);
