// Court 10's floor lights: a 23 x 12 field of lamps that idles on the court's point value, spins a
// roulette while a point is latched and sweeps back afterwards.
#include <cstring>
#include <initializer_list>

#include "engine/content_keys_match.h"
#include "engine/gfx_backend.h"
#include "engine/snd.h"
#include "engine/spr_set.h"
#include "match/court.h"
#include "match/match_ctx.h"

namespace {

enum : uint8_t { LIGHT_ON = 0x80, LIGHT_IDLE = 0, LIGHT_ROULETTE = 1, LIGHT_RESET = 2 };
constexpr int32_t kCueRoulette = 312;
constexpr int32_t kCueResetDone = 313;
// Bit n lights row n. Each phase widens the band by one row on both sides of the middle: 0x060 is
// rows 5 and 6, 0x0F0 rows 4 to 7, and 0xFFF all twelve.
constexpr uint16_t kBandMasks[7] = {0x000, 0x060, 0x0F0, 0x1F8, 0x3FC, 0x7FE, 0xFFF};
constexpr uint8_t kRoulettePalette[4][3] = {{255, 255, 0}, {0, 255, 255}, {255, 255, 255}, {255, 0, 255}};
// Point value -> its colour: 1 blue, 2 green, 3 yellow, 5 red, 8 purple.
constexpr uint8_t kValueColors[9][3] = {{255, 255, 255}, {40, 80, 255}, {40, 220, 60}, {255, 230, 0}, {255, 255, 255},
                                        {255, 40, 40},   {255, 255, 255}, {255, 255, 255}, {170, 40, 230}};
// The digits drawn in the idle show: 3 x 5 patterns, one row a byte (bit 2 the left column).
constexpr uint8_t kDigits[9][5] = {{}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {}, {7, 4, 7, 1, 7},
                                   {}, {}, {7, 5, 7, 5, 7}};
// One column is lit per tick, then the field closes from both edges at once. With 23 columns that
// is 23 ticks and then 12, the last of which falls on the middle column.
constexpr int32_t kResetSweepTicks = COURT_LIGHT_COLUMNS;
constexpr int32_t kResetCloseTicks = COURT_LIGHT_COLUMNS / 2 + 1;

// Keeps the old intensity, so a newly lit lamp brightens through fade instead of jumping to full.
void light(court_lights_t& l, int32_t row, int32_t col, uint8_t color) {
    uint8_t& c = l.cells[row][col];
    c = static_cast<uint8_t>(LIGHT_ON | ((color & 7) << 4) | (c & 0x0F));
}

// Clears only the on bit. Colour and intensity stay, which lets the lamps dim gradually in their
// old colour.
void all_off(court_lights_t& l) {
    for (auto& row : l.cells)
        for (uint8_t& c : row) c &= 0x7F;
}

// Relies on mode_ticks being 0 on the first step after a change of mode: that step plays the cue
// and loads the palette.
void roulette_step(court_lights_t& l) {
    if (l.mode_ticks == 0) {
        snd_cue_play(kCueRoulette, 0.0f, -1.0f, nullptr, nullptr);
        std::memcpy(l.palette, kRoulettePalette, sizeof kRoulettePalette);
    }
    if (l.mode_ticks % 8 != 0) return;
    for (auto& row : l.cells)
        for (uint8_t& c : row) {
            uint16_t r = rnd_lfsr_next(&l.random);
            // Lights a lamp when the low three bits of the draw are 1 or 2, about a quarter of the
            // time, and uses that number as the colour. A draw of 10 has low bits 2 and gives
            // colour 2; a draw of 8 has low bits 0 and puts the lamp out.
            if (((r - 1) & 7) <= 1) {
                uint8_t color = (r & 7) < 3 ? (r & 7) : 0;
                c = static_cast<uint8_t>(LIGHT_ON | (color << 4) | (c & 0x0F));
            } else {
                c &= 0x7F;
            }
        }
}

// Returns true when the reset has finished.
bool reset_step(court_lights_t& l) {
    int32_t t = l.mode_ticks;
    if (t < kResetSweepTicks) {
        // 0xB3 is on, colour 3, intensity 3. The palette still holds the roulette's colours here,
        // because a reset is only entered from the roulette.
        for (int32_t row = 0; row < COURT_LIGHT_ROWS; ++row) l.cells[row][t] = 0xB3;
        return false;
    }
    int32_t k = t - kResetSweepTicks;
    // Step 0 puts out columns 0 and 22, and step 11 reaches column 11 from both sides.
    if (k < kResetCloseTicks) {
        for (int32_t row = 0; row < COURT_LIGHT_ROWS; ++row) {
            l.cells[row][k] &= 0x7F;
            l.cells[row][COURT_LIGHT_COLUMNS - 1 - k] &= 0x7F;
        }
        return false;
    }
    snd_cue_play(kCueResetDone, 0.0f, -1.0f, nullptr, nullptr);
    return true;
}

void idle_step(court_lights_t& l, uint8_t value) {
    // The show is redrawn every 32 ticks, and holds twice as long on the full band.
    int32_t period = l.phase == 6 ? 64 : 32;
    if (l.mode_ticks % period != 0) return;
    l.phase = (l.phase + 1) % 7;
    // The lamps of the idle show use colour 0, so writing this one palette entry gives them the
    // colour of the point value. Values above 8 take the white of entry 0.
    std::memcpy(l.palette[0], kValueColors[value <= 8 ? value : 0], 3);
    all_off(l);
    for (int32_t col : {0, 1, 21, 22})
        for (int32_t row = 0; row < COURT_LIGHT_ROWS; ++row) light(l, row, col, 0);
    for (int32_t col = 9; col <= 13; ++col)
        for (int32_t row = 0; row < COURT_LIGHT_ROWS; ++row)
            if (kBandMasks[l.phase] >> row & 1) light(l, row, col, 0);
    // Boxes around the two digits, and the digit itself in its three-frame blink.
    if (value > 8 || (l.phase % 3) == 2) return;
    // Each box is five columns by seven rows, leaving a 3 x 5 space inside. For value 2, the
    // second pattern row is 1, its right column, so the left box lights row 4, column 6.
    for (int32_t box : {3, 15}) {
        for (int32_t col = box; col < box + 5; ++col) light(l, 2, col, 0), light(l, 8, col, 0);
        for (int32_t row = 2; row <= 8; ++row) light(l, row, box, 0), light(l, row, box + 4, 0);
        for (int32_t row = 0; row < 5; ++row)
            for (int32_t col = 0; col < 3; ++col)
                if (kDigits[value][row] >> (2 - col) & 1) light(l, 3 + row, box + 1 + col, 0);
    }
}

// A lit lamp goes from 0 to 15 in four ticks (4, 8, 12, 15), while one put out at 15 needs fifteen
// ticks to go dark.
void fade(court_lights_t& l) {
    for (auto& row : l.cells)
        for (uint8_t& c : row) {
            uint8_t level = c & 0x0F;
            if (c & LIGHT_ON) level = static_cast<uint8_t>(level + 4 > 15 ? 15 : level + 4);
            else if (level > 0) --level;
            c = static_cast<uint8_t>((c & 0xF0) | level);
        }
}

}  // namespace

// While run is set, it chooses the mode, lets that mode change the lamps, then fades them, so a
// lamp lit this tick already shows. When run is 0 the lamps hold still, but the sprite is still
// updated.
void court_lights_update(match_ctx_t* m, int32_t run, int32_t shown) {
    court_lights_t& l = m->court_objects.lights;
    sprite_t* s = &m->court_objects.light_sprite;
    if (!l.set_up) {
        spr_register_builder(SPR_KIND_COURT_LIGHTS, [](sprite_t* light) { court_lights_geometry(light); });
        spr_init(s, COURT_SET_SLOT, "court lights");
        s->kind = SPR_KIND_COURT_LIGHTS;
        s->callback_data = m;  // the geometry builder's match
        gfx_drawable_set_shader(&s->drawable, GFX_PROG_SPRITE);
        spr_set_blend(s, GFX_BLEND_ADD);
        spr_set_layer(s, 0x3000);
        // The lights draw from their own copy of the random state, so the roulette does not
        // advance the match's generator.
        l.random = m->random ? m->random : 0xF100;
        l.set_up = 1;
    }
    if (run) {
        uint8_t mode = l.mode;
        // The point flag wins over any mode, so a point latched during a reset starts the roulette
        // again. The reset follows only once the flag has cleared.
        if (m->rally & RALLY_POINT) mode = LIGHT_ROULETTE;
        else if (l.mode == LIGHT_ROULETTE) mode = LIGHT_RESET;
        if (mode != l.mode) {
            // Both counters restart with the mode, since reset_step uses the tick as a column
            // number and the roulette waits for tick 0.
            l.mode = mode;
            l.mode_ticks = 0;
            l.phase = 0;
        }
        if (l.mode == LIGHT_ROULETTE) roulette_step(l);
        else if (l.mode == LIGHT_RESET) {
            // The -1 becomes 0 at the increment below, so the idle show draws its first picture on
            // the next running tick.
            if (reset_step(l)) l.mode = LIGHT_IDLE, l.mode_ticks = -1, l.phase = 0;
        } else idle_step(l, m->inner_points);
        ++l.mode_ticks;
        fade(l);
    }
    spr_update(s, run, shown);
}

// Rebuilds the vertices from the lamp cells. The counts are zeroed first, so leaving early without
// a match or buffer draws nothing. A full field is 276 cells of 6 vertices with 8 floats, 52992
// bytes, which fits COURT_LIGHT_BUFFER_BYTES.
int32_t court_lights_geometry(sprite_t* s) {
    const auto* m = static_cast<const match_ctx_t*>(s->callback_data);
    gfx_geometry_t& g = s->drawable.geometry;
    g.vertex_count = g.draw_count = 0;
    if (!m || !m->court_objects.lights.vertices) return 0;
    const court_lights_t& l = m->court_objects.lights;
    float* v = l.vertices;
    const spr_frame_t* img = spr_set_find_image(COURT_SET_SLOT, IMG_COURT_LIGHT);
    float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
    if (img) {
        uint16_t pw = 1, ph = 1;
        spr_set_page_size(COURT_SET_SLOT, &pw, &ph);
        u0 = img->x / float(pw), u1 = (img->x + img->width) / float(pw);
        // Image rows are measured from the top of the page and texture v from the bottom, hence
        // the subtraction from 1.
        v0 = 1.0f - img->y / float(ph), v1 = 1.0f - (img->y + img->height) / float(ph);
        s->drawable.texture[0] = spr_set_page_texture(COURT_SET_SLOT, img->page);
        s->drawable.texture_count = 1;
    }
    int32_t n = 0;
    for (int32_t row = 0; row < COURT_LIGHT_ROWS; ++row)
        for (int32_t col = 0; col < COURT_LIGHT_COLUMNS; ++col) {
            uint8_t c = l.cells[row][col];
            // Tests the intensity rather than the on bit, so lamps that are fading out are still
            // drawn.
            if ((c & 0x0F) == 0) continue;
            const uint8_t* rgb = l.palette[(c >> 4) & 7];
            // Intensity goes into alpha, so 15 is opaque and 3 gives 0.2.
            const float color[4] = {rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f, (c & 0x0F) / 15.0f};
            // Lamps are 60 pixels wide on a 66-pixel grid, leaving gaps of 6. Column 0 starts at
            // -755 and column 22 at 697; row 0 is at the top, at 1101, and later rows go down.
            const float x0 = float(-755 + 66 * col), y0 = float(1101 - 66 * row), x1 = x0 + 60, y1 = y0 - 60;
            const float corners[6][4] = {{x0, y0, u0, v0}, {x1, y0, u1, v0}, {x1, y1, u1, v1},
                                         {x0, y0, u0, v0}, {x1, y1, u1, v1}, {x0, y1, u0, v1}};
            for (const auto& k : corners) {
                *v++ = k[0], *v++ = k[1];
                for (float f : color) *v++ = f;
                *v++ = k[2], *v++ = k[3];
            }
            ++n;
        }
    g.vertices = n ? l.vertices : nullptr;
    g.indices = nullptr;
    g.vertex_count = g.draw_count = static_cast<uint32_t>(n * 6);
    g.primitive = 2;
    g.layout = GFX_LAYOUT_PCT;
    return n * 6;
}
