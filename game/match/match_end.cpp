#include "match/match_end.h"

#include <algorithm>

float match_rating_bar_fill(int32_t rating, int32_t lower, int32_t upper) {
    if (upper <= lower) return 1.0f;
    const double f = (double(rating) - double(lower)) / (double(upper) - double(lower));
    return static_cast<float>(std::clamp(f, 0.0, 1.0));
}
