// What every content-key area shares: the content folder, the whole textures, the key records of
// the tables and the pictures' roles. Each area's keys are in a header of their own
// (content_keys_<area>.h); content_keys.h gathers every area into the tables the content
// generator writes from.
#pragma once

#include <cstdint>

// Each key of an area's list as a constant: CONTENT_<AREA>_..._KEYS(CONTENT_KEY_CONSTANT).
#define CONTENT_KEY_CONSTANT(name, hash, ...) inline constexpr uint32_t name = hash;

// Content files below the content folder.
#define CONTENT_DIR "./data/"
#define CONTENT_DISC_MESH "star_plate2.mesh"

// Whole textures: X(name, path below the content folder, width, height, what it shows). The code
// loads them by their "./data/..." paths, TEX_<name>.
#define CONTENT_TEXTURE_KEYS(X) \
    X(BG_OPENING, "sets/texture/bg_opening.png", 1024, 576, "title screen background") \
    X(DISC, "sets/texture/disc.png", 256, 256, "disc surface") \
    X(DISC_SHADE, "sets/clut/clut_discshade.png", 256, 1, "disc light ramp, dark to bright") \
    X(CLAY_DISC, "sets/texture/clay_disc.png", 256, 256, "clay disc surface") \
    X(DISC_LESSON, "sets/texture/disc_lesson.png", 256, 256, "lesson disc surface") \
    X(CASINODISC_1, "sets/texture/casinodisc_1.png", 256, 256, "court-10 disc worth 1") \
    X(CASINODISC_2, "sets/texture/casinodisc_2.png", 256, 256, "court-10 disc worth 2") \
    X(CASINODISC_3, "sets/texture/casinodisc_3.png", 256, 256, "court-10 disc worth 3") \
    X(CASINODISC_5, "sets/texture/casinodisc_5.png", 256, 256, "court-10 disc worth 5") \
    X(CLUT_SC_BLINK01, "sets/clut/clut_sc_blink01.png", 256, 1, "blink marker ramp, first leg") \
    X(CLUT_SC_BLINK02, "sets/clut/clut_sc_blink02.png", 256, 1, "blink marker ramp, second leg") \
    X(CLUT_SC_BLINK03, "sets/clut/clut_sc_blink03.png", 256, 1, "EX blink marker ramp, first leg") \
    X(CLUT_SC_BLINK04, "sets/clut/clut_sc_blink04.png", 256, 1, "EX blink marker ramp, second leg") \
    X(BG_LOGO, "sets/texture/bg_logo.png", 512, 512, "menu background tile") \
    X(BG_LOGO_2, "sets/texture/bg_logo_2.png", 512, 512, "menu background tile, second language variant") \
    X(BG_CHECKER, "sets/texture/bg_checker.png", 256, 256, "checker over the menu background") \
    X(BG_PATTERN, "sets/texture/bg_pattern.png", 128, 128, "pattern background tile") \
    X(BG_RING, "sets/texture/bg_ring.png", 512, 512, "eight bands of the background ring") \
    X(CLUT_DUST, "sets/clut/clut_dust.png", 256, 1, "dust colour ramp") \
    X(BG_EXMOVE, "sets/texture/bg_exmove.png", 256, 256, "special-move cut-in background") \
    X(BG_POWER_TOSS, "sets/texture/bg_power_toss.png", 256, 256, "power-toss cut-in background") \
    X(CLUT_VERSUS, "sets/clut/clut_versus.png", 256, 1, "versus banner palette") \
    X(CLUT_EXMOVE, "sets/clut/clut_exmove.png", 256, 1, "special-move cut-in palette") \
    X(CLUT_POWER_TOSS, "sets/clut/clut_power_toss.png", 256, 1, "power-toss cut-in palette") \
    X(FOCUS_LINES, "sets/texture/focus_lines.png", 512, 256, "focus lines of a power move") \
    X(VERSUS_STRIPES, "sets/texture/versus_stripes.png", 256, 256, "versus banner stripes, palette indices")

#define CONTENT_TEXTURE_PATH(name, path, width, height, what) inline constexpr const char TEX_##name[] = CONTENT_DIR path;
CONTENT_TEXTURE_KEYS(CONTENT_TEXTURE_PATH)
#undef CONTENT_TEXTURE_PATH

struct content_key_t {
    uint32_t hash;
    const char* name;
    const char* set;
    const char* file;
    const char* what;
};

struct content_text_key_t {
    uint32_t hash;
    const char* name;
    const char* english;
};

// What a picture is for, which decides how the placeholder content draws it.
enum content_role_t : uint8_t {
    ROLE_PLAIN,           // a flat shape of its own colour
    ROLE_BACKGROUND,      // fills the screen behind everything
    ROLE_COURT_FLOOR,     // the playing area with its lines, net and goal zones
    ROLE_COURT_DECOR,     // walls, props, decorations and the crowd: muted, behind the play
    ROLE_FIGURE_POSE,     // a player or the referee, upright, in its own colour
    ROLE_DISC,
    ROLE_SHADOW,          // a dark translucent ellipse on the floor
    ROLE_EFFECT,          // translucent
    ROLE_HUD_PART,
    ROLE_WIDGET_FRAME,    // a menu item's box: light, with a dark border (dark text reads on it)
    ROLE_WIDGET_CURSOR,   // the same box under the cursor: dark (it is tinted; white text reads on it)
    ROLE_ICON,            // a button or key icon, with the button's or key's name
    ROLE_DIGIT,           // the digit itself
    ROLE_TEXT_PLATE,      // a plate with its word
    ROLE_PALE_BACKDROP,   // a picture that dark text is drawn over: pale
    ROLE_PORTRAIT,        // a character standing, in its figure's colour, its number on the chest
    ROLE_ROSTER_CELL,     // a pale plate of the character's colour, its head and number at the top
    ROLE_CELL_MARKER,     // a cursor's hollow frame around a cell, its tag at the top-left corner
};
