/*
 * Holds the players' constant data and turns held direction bits into the angles that throws and
 * movement use. Angles run from 0 to 255 round a full turn, with bit 1 at 0, bit 8 at 64, bit 2 at
 * 128 and bit 4 at 192. The throw lookups first map the bits to one of nine columns, then pick a
 * row by the kind of throw and the thrower's side. Eighth turns have a numbering of their own that
 * converts to direction bits and back. All of it is constant, so the calls may come in any order.
 */
#include "match/plr_tables.h"

#include "match/plr.h"

// 4096 sin(2 pi a / 256), rounded; the cosine column is the same table a quarter turn on.
const int16_t plr_sine[256] = {
    0, 101, 201, 301, 401, 501, 601, 700, 799, 897, 995, 1092, 1189, 1285, 1380, 1474,
    1567, 1660, 1751, 1842, 1931, 2019, 2106, 2191, 2276, 2359, 2440, 2520, 2598, 2675, 2751, 2824,
    2896, 2967, 3035, 3102, 3166, 3229, 3290, 3349, 3406, 3461, 3513, 3564, 3612, 3659, 3703, 3745,
    3784, 3822, 3857, 3889, 3920, 3948, 3973, 3996, 4017, 4036, 4052, 4065, 4076, 4085, 4091, 4095,
    4096, 4095, 4091, 4085, 4076, 4065, 4052, 4036, 4017, 3996, 3973, 3948, 3920, 3889, 3857, 3822,
    3784, 3745, 3703, 3659, 3612, 3564, 3513, 3461, 3406, 3349, 3290, 3229, 3166, 3102, 3035, 2967,
    2896, 2824, 2751, 2675, 2598, 2520, 2440, 2359, 2276, 2191, 2106, 2019, 1931, 1842, 1751, 1660,
    1567, 1474, 1380, 1285, 1189, 1092, 995, 897, 799, 700, 601, 501, 401, 301, 201, 101,
    0, -101, -201, -301, -401, -501, -601, -700, -799, -897, -995, -1092, -1189, -1285, -1380, -1474,
    -1567, -1660, -1751, -1842, -1931, -2019, -2106, -2191, -2276, -2359, -2440, -2520, -2598, -2675, -2751, -2824,
    -2896, -2967, -3035, -3102, -3166, -3229, -3290, -3349, -3406, -3461, -3513, -3564, -3612, -3659, -3703, -3745,
    -3784, -3822, -3857, -3889, -3920, -3948, -3973, -3996, -4017, -4036, -4052, -4065, -4076, -4085, -4091, -4095,
    -4096, -4095, -4091, -4085, -4076, -4065, -4052, -4036, -4017, -3996, -3973, -3948, -3920, -3889, -3857, -3822,
    -3784, -3745, -3703, -3659, -3612, -3564, -3513, -3461, -3406, -3349, -3290, -3229, -3166, -3102, -3035, -2967,
    -2896, -2824, -2751, -2675, -2598, -2520, -2440, -2359, -2276, -2191, -2106, -2019, -1931, -1842, -1751, -1660,
    -1567, -1474, -1380, -1285, -1189, -1092, -995, -897, -799, -700, -601, -501, -401, -301, -201, -101
};

// Rows are indexed by character number, in the same order as kSuperThrowTableOf and the
// per-character tables of the player tick; a character added here needs an entry in each of them.
const plr_character_t plr_characters[PLR_CHARACTERS] = {
    {24, 100, 16, 1, 0, 4, 72, 31},  {28, 124, 28, 2, 1, 4, 64, 34},  {20, 136, 20, 1, 0, 4, 86, 28},
    {36, 188, 18, 3, 2, 3, 80, 40},  {32, 112, 32, 2, 1, 4, 88, 37},  {40, 180, 32, 3, 2, 3, 80, 43},
    {32, 148, 32, 3, 2, 3, 86, 43},  {26, 112, 16, 2, 4, 4, 114, 34}, {44, 140, 24, 3, 2, 3, 48, 46},
    {32, 112, 24, 2, 1, 4, 88, 37},  {32, 112, 24, 2, 1, 4, 88, 37},  {36, 188, 18, 3, 2, 3, 80, 40},
    {32, 72, 48, 3, 2, 16, 106, 31}, {24, 100, 16, 2, 3, 4, 90, 43},
};

namespace {

// Columns of the direction tables: the direction bits 0, 1, 2, 4, 5, 6, 8, 9, 10.
int32_t direction_column(uint8_t bits) {
    // Opposite directions held together, such as 1 with 2 or 4 with 8, have no column and give -1,
    // which table_entry turns into angle 0.
    switch (bits & 0x0F) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 2;
    case 4: return 3;
    case 5: return 4;
    case 6: return 5;
    case 8: return 6;
    case 9: return 7;
    case 10: return 8;
    default: return -1;
    }
}

// Indexed by kind (0 ordinary, 1 counter), side and column. Side 0 aims around 64 and side 1
// around 192; a counter throw turns half as far from that. On side 0, bits 8 and 1 give 48 for an
// ordinary throw, 16 off, and 56 for a counter, 8 off.
constexpr uint8_t kThrowDirections[2][2][9] = {
    {{64, 32, 96, 64, 16, 112, 64, 48, 80}, {192, 224, 160, 192, 208, 176, 192, 240, 144}},
    {{64, 48, 80, 64, 40, 88, 64, 56, 72}, {192, 208, 176, 192, 200, 184, 192, 216, 168}},
};

// Each row holds just two angles. In the first three tables, holding straight away from the
// opponent picks the same angle as bit 2: on side 0 of the first, bit 4 gives 124 where no input
// gives 4. In the last table that direction gives the same angle as no input.
constexpr uint8_t kSuperThrowDirections[4][2][9] = {
    {{4, 4, 124, 124, 4, 124, 4, 4, 124}, {252, 252, 132, 252, 252, 132, 132, 252, 132}},
    {{32, 32, 96, 96, 32, 96, 32, 32, 96}, {224, 224, 160, 224, 224, 160, 160, 224, 160}},
    {{0, 0, 128, 128, 0, 128, 0, 0, 128}, {0, 0, 128, 0, 0, 128, 128, 0, 128}},
    {{62, 62, 66, 62, 62, 66, 62, 62, 66}, {194, 194, 190, 194, 194, 190, 194, 194, 190}},
};
constexpr uint8_t kSuperThrowTableOf[PLR_CHARACTERS] = {0, 1, 2, 2, 2, 2, 3, 2, 2, 3, 2, 2, 3, 3};

// Entry i is the direction at angle 32 * i, so neighbouring octants differ by one modulo 8; the
// curve detection relies on this order.
constexpr uint8_t kOctantBits[8] = {1, 9, 8, 10, 2, 6, 4, 5};

uint8_t table_entry(const uint8_t (&row)[9], uint8_t bits) {
    int32_t c = direction_column(bits);
    return c < 0 ? 0 : row[c];
}

}  // namespace

// No direction and opposite pairs give 0, the same as bit 1, so a caller that must tell them apart
// has to check the bits first.
uint8_t plr_angle_from_bits(uint8_t bits) {
    switch (bits & 0x0F) {
    case 0x01: return 0;
    case 0x02: return 128;
    case 0x04: return 192;
    case 0x08: return 64;
    case 0x05: return 224;
    case 0x06: return 160;
    case 0x09: return 32;
    case 0x0A: return 96;
    default: return 0;
    }
}

// -1 means no direction or an opposite pair; the direction ring stores it as a break in the
// motion.
int32_t plr_octant_from_bits(uint8_t bits) {
    for (int32_t i = 0; i < 8; ++i)
        if (kOctantBits[i] == (bits & 0x0F)) return i;
    return -1;
}

uint8_t plr_bits_from_octant(int32_t octant) { return octant >= 0 && octant < 8 ? kOctantBits[octant] : 0; }

uint8_t plr_dir_bits_from_octant(int32_t index) {
    // 1, then 9 x 4, 8 x 4, 10 x 4, 2 x 4, 6 x 4, 4 x 4, 5 x 4, then 1 x 3.
    if (index <= 0 || index >= 29) return 1;
    // Four index values share an octant: index 10 gives 9 / 4 + 1 = 3, which is bits 10.
    return kOctantBits[(index - 1) / 4 + 1 > 7 ? 0 : (index - 1) / 4 + 1];
}

uint8_t plr_throw_direction(int32_t side, uint8_t bits) { return table_entry(kThrowDirections[0][side & 1], bits); }

uint8_t plr_counter_throw_direction(int32_t side, uint8_t bits) {
    return table_entry(kThrowDirections[1][side & 1], bits);
}

uint8_t plr_super_throw_direction(int32_t character, int32_t side, uint8_t bits) {
    // A character number out of range takes table 2 instead of reading past the array.
    const int32_t t = character >= 0 && character < PLR_CHARACTERS ? kSuperThrowTableOf[character] : 2;
    return table_entry(kSuperThrowDirections[t][side & 1], bits);
}
