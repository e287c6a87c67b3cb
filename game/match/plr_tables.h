// The players' constant tables: the sine table of the velocity helper.
#pragma once

#include <cstdint>

extern const int16_t plr_sine[256];
