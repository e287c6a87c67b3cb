// What a player needs to read a menu screen, checked on a captured frame: the widget boxes of the
// UI layer (and its open popup) are written in the child by `layout_boxes` (a probe), and
// `expect_readable` checks them in the parent against the frame: no label or value box under an
// icon, arrow, another text or the edge of a frame (on character and court select also a roster
// cell, a name plate, a cursor's marker or a court's marker); every text box and frame inside the
// 1920 x 1080 screen; text that stands out from the pixels behind it by a contrast of at least
// 3:1; every button hint with its label beside its icon. Texts of the bitmap and of the outline
// font count alike.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "engine/content_keys_arcade.h"
#include "engine/content_keys_front_end.h"
#include "engine/content_keys_interface.h"
#include "engine/content_keys_match.h"
#include "engine/font.h"
#include "engine/spr_set.h"
#include "engine/sprite.h"
#include "engine/ui.h"
#include "engine/ui_menu.h"
#include "game/e2e/harness.h"
#include "match/hud.h"

namespace mf2e2e {

struct box_t {
    std::string kind;  // "text", "icon" or "frame"
    int widget;        // items 0..12, hints 100.., other texts 1000..; a popup's 2000 higher
    float x0, y0, x1, y1;
};

// A sprite a player sees: in use, not hidden and not faded out (the match's gauges stay in use at
// the result, faded to nothing).
inline bool shown(const sprite_t* s) {
    return s && (s->flags & SPR_IN_USE) && !(s->flags & SPR_HIDDEN) && s->drawable.color[3] > 0.02f;
}

// The screen box of a sprite in game coordinates (y up); text boxes from the font's line width.
inline bool sprite_box(const sprite_t* s, box_t* b) {
    if (!shown(s)) return false;
    const float sx = std::fabs(s->scale_x), sy = std::fabs(s->scale_y);
    if (s->kind == SPR_KIND_TEXT) {
        if (!s->text || !*s->text || !spr_fonts || s->text_style.font >= spr_font_count) return false;
        const float size = s->text_style.size;
        float w = font_text_width(&spr_fonts[s->text_style.font], s->text, s->text_style.size) * sx;
        const uint8_t align = s->text_style.align;
        const float h = size * sy;
        if (s->width > 0) {
            // A wrapping box starts at x: its lines are placed within its width (one line's
            // height is checked).
            const float box_w = s->width * sx, box_h = s->height * sy;
            w = std::min(w, box_w);
            b->x0 = (align & FONT_ALIGN_LEFT) ? s->x : (align & FONT_ALIGN_RIGHT) ? s->x + box_w - w : s->x + (box_w - w) / 2;
            b->y0 = (align & FONT_ALIGN_TOP) ? s->y + box_h - h : (align & FONT_ALIGN_BOTTOM) ? s->y : s->y + (box_h - h) / 2;
        } else {
            b->x0 = (align & FONT_ALIGN_LEFT) ? s->x : (align & FONT_ALIGN_RIGHT) ? s->x - w : s->x - w / 2;
            b->y0 = (align & FONT_ALIGN_TOP) ? s->y - h : (align & FONT_ALIGN_BOTTOM) ? s->y : s->y - h / 2;
        }
        b->x1 = b->x0 + w;
        b->y1 = b->y0 + h;
        return w > 0;
    }
    if (s->kind == SPR_KIND_TEXT_BOX) {
        // An outline-font line: its laid-out width from the position, its ink below the ascender.
        const font_ttf_slot_t* slot = font_ttf_slot(s->set_slot);
        if (!slot || slot->width == 0) return false;
        const float ascender = slot->vertices[0].y;
        b->x0 = s->x, b->x1 = s->x + slot->width * sx;
        b->y1 = s->y + ascender * sy, b->y0 = b->y1 - s->box.pixel_size * sy;
        return true;
    }
    const float w = s->width * sx, h = s->height * sy;
    if (w <= 0 || h <= 0) return false;
    // A set image is drawn from its hot spot (measured from its bottom-left corner).
    const spr_frame_t* img = s->kind == SPR_KIND_IMAGE ? spr_set_find_image(s->set_slot, s->image.hash) : nullptr;
    const float hot_x = img ? img->hot_x * sx : w / 2, hot_y = img ? img->hot_y * sy : h / 2;
    b->x0 = s->x - hot_x, b->x1 = b->x0 + w, b->y0 = s->y - hot_y, b->y1 = b->y0 + h;
    return true;
}

inline void add_box(std::ostringstream& out, const char* kind, int widget, const sprite_t* s) {
    box_t b;
    if (!sprite_box(s, &b)) return;
    char line[160];
    std::snprintf(line, sizeof line, "%s %d %.0f %.0f %.0f %.0f;", kind, widget, b.x0, b.y0, b.x1, b.y1);
    out << line;
}

inline bool item_sprite(const ui_menu_t* m, const sprite_t* s) {
    for (int i = 0; i <= m->last_item && i < UI_MENU_ITEMS; ++i)
        for (const sprite_t* p : m->items[i].sprites)
            if (p == s) return true;
    return false;
}

// The pictures of character and court select that texts lie on or beside: the roster's cells,
// the name plates and the cursors' markers hold their texts ("frame"); a court's markers stand
// beside its label ("icon"). nullptr for any other picture.
inline const char* select_picture_kind(uint32_t hash) {
    for (int c = 0; c < 14; ++c)
        if (hash == content_sel_cell(c) || hash == content_sel_plate(c)) return "frame";
    switch (hash) {
    case IMG_SEL_EXTRA_CELL: case IMG_SEL_MARKER_P1: case IMG_SEL_MARKER_P2: case IMG_SEL_MARKER_CPU: return "frame";
    case IMG_SEL_COURT_MARK_0_L: case IMG_SEL_COURT_MARK_0_R: case IMG_SEL_COURT_MARK_1_L: case IMG_SEL_COURT_MARK_1_R:
        return "icon";
    default: return nullptr;
    }
}

// The layer's pictures that texts stand on: the popup's backdrop, the tally's and the arcade map's
// panels, and the online results' name, rating and rematch-answer plates.
inline bool is_frame_picture(uint32_t hash) {
    static constexpr uint32_t kFrames[] = {IMG_UI_POPUP_BACKDROP, IMG_UI_TALLY_PANEL,  IMG_TALLY_PANEL_TITLE,
                                           IMG_TALLY_PANEL_TOTAL, IMG_TALLY_PANEL_CREDITS, IMG_MAP_PANEL,
                                           IMG_END_PLAYER_PLATE,  IMG_END_RATING_PLATE, IMG_END_ANSWER_YES,
                                           IMG_END_ANSWER_NO};
    for (uint32_t h : kFrames)
        if (hash == h) return true;
    return false;
}

inline void add_menu(std::ostringstream& out, const ui_menu_t* m, int base) {
    // The menu's other texts (titles, descriptions): each a widget of its own.
    for (int i = 0; i < UI_MENU_POOL; ++i)
        if ((m->pool[i].kind == SPR_KIND_TEXT || m->pool[i].kind == SPR_KIND_TEXT_BOX) && !item_sprite(m, &m->pool[i]))
            add_box(out, "text", base + 1000 + i, &m->pool[i]);
    // The panels texts lie on and the popup's spinning ornaments, drawn at the text's depth: as
    // wide as their diagonal.
    for (int i = 0; i < UI_MENU_POOL; ++i) {
        const sprite_t& s = m->pool[i];
        if (s.kind == SPR_KIND_IMAGE && is_frame_picture(s.image.hash)) add_box(out, "frame", base + 1000 + i, &s);
        if (const char* kind = s.kind == SPR_KIND_IMAGE ? select_picture_kind(s.image.hash) : nullptr)
            add_box(out, kind, base + 1000 + i, &s);
        if (s.kind != SPR_KIND_IMAGE || s.image.hash != IMG_UI_ORNAMENT) continue;
        sprite_t turned = s;
        spr_set_scale_xy(&turned, s.scale_x * 1.42f, s.scale_y * 1.42f);
        add_box(out, "icon", base + 1000 + i, &turned);
    }
    for (int i = 0; i <= m->last_item && i < UI_MENU_ITEMS; ++i) {
        const ui_menu_item_t& it = m->items[i];
        if (it.kind != UI_ITEM_BUTTON && it.kind != UI_ITEM_CHOICE && it.kind != UI_ITEM_SPINNER) continue;
        add_box(out, "frame", base + i, it.sprites[UI_SPR_MAIN]);
        add_box(out, "icon", base + i, it.sprites[UI_SPR_ICON]);
        add_box(out, "text", base + i, it.sprites[UI_SPR_LABEL]);
        add_box(out, "text", base + i, it.sprites[UI_SPR_VALUE]);
        add_box(out, "icon", base + i, it.sprites[UI_SPR_ARROW0]);
        add_box(out, "icon", base + i, it.sprites[UI_SPR_ARROW1]);
    }
    for (int h = 0; h < UI_MENU_HINTS; ++h) {
        // The plate under icon and label: the label stays on it (it may run past the screen's edge).
        add_box(out, "plate", base + 100 + h, &m->hints[h].sprites[0]);
        add_box(out, "icon", base + 100 + h, &m->hints[h].sprites[1]);
        add_box(out, "text", base + 100 + h, &m->hints[h].sprites[2]);
    }
}

// The probe: every widget box of the UI layer, or while a popup is open (drawn over a dimming
// rectangle that covers the layer) the popup's, their numbers 2000 higher.
inline std::string layout_boxes() {
    std::ostringstream out;
    const ui_menu_t* m = ui_layer();
    if (!m) return "";
    if (m->child)
        add_menu(out, m->child, 2000);
    else
        add_menu(out, m, 0);
    return out.str();
}

// The match HUD's part in a layout (widgets 3000 + its sprite index): its texts, and the pictures a
// player reads (the point and set figures, the result words), count as texts; the plates they
// stand on as frames.
inline const char* hud_kind(const sprite_t& s) {
    if (s.kind == SPR_KIND_TEXT) return "text";
    if (s.kind != SPR_KIND_IMAGE) return nullptr;
    static constexpr uint32_t kRead[] = {
        IMG_HUD_DIGIT_0, IMG_HUD_DIGIT_1, IMG_HUD_DIGIT_2, IMG_HUD_DIGIT_3, IMG_HUD_DIGIT_4, IMG_HUD_DIGIT_5,
        IMG_HUD_DIGIT_6, IMG_HUD_DIGIT_7, IMG_HUD_DIGIT_8, IMG_HUD_DIGIT_9, IMG_HUD_SETS_0, IMG_HUD_SETS_1,
        IMG_HUD_SETS_2, IMG_HUD_SETS_3, IMG_HUD_SETS_4, IMG_HUD_SETS_5, IMG_HUD_RESULT_WON, IMG_HUD_RESULT_DRAW,
        IMG_HUD_RESULT_LOST, IMG_HUD_RESULT_QUIT, IMG_HUD_RESULT_VOID};
    static constexpr uint32_t kPlates[] = {IMG_HUD_SETS_BANNER, IMG_HUD_NAME_PLATE, IMG_HUD_PING_FRAME,
                                           IMG_HUD_GAUGE_FRAME};
    for (uint32_t h : kRead)
        if (s.image.hash == h) return "text";
    for (uint32_t h : kPlates)
        if (s.image.hash == h) return "frame";
    return nullptr;
}

inline std::string hud_boxes(const hud_t& hud) {
    std::ostringstream out;
    for (int i = 0; i < HUD_SPRITES; ++i)
        if (const char* kind = hud_kind(hud.sprites[i])) add_box(out, kind, 3000 + i, &hud.sprites[i]);
    return out.str();
}

inline std::vector<box_t> parse_boxes(const std::string& text) {
    std::vector<box_t> boxes;
    std::istringstream in(text);
    for (std::string rec; std::getline(in, rec, ';');) {
        std::istringstream r(rec);
        box_t b;
        if (r >> b.kind >> b.widget >> b.x0 >> b.y0 >> b.x1 >> b.y1) boxes.push_back(b);
    }
    return boxes;
}

inline double luminance(rgb_t c) {
    auto lin = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}

// The contrast of the text against what is behind it within its box: the ratio of the light and
// dark ends of the box's luminances (its 2nd and 98th percentiles, so a few stray pixels of an
// edge do not count).
inline double text_contrast(const Frame& f, const box_t& b) {
    std::vector<double> l;
    for (int y = int(b.y0) + 1; y < int(b.y1); y += 2)
        for (int x = int(b.x0) + 1; x < int(b.x1); x += 2)
            if (x >= 0 && y >= 0 && x < 1920 && y < 1080) l.push_back(luminance(f.at(x, y)));
    if (l.size() < 4) return 1.0;
    std::sort(l.begin(), l.end());
    const double dark = l[l.size() * 2 / 100], light = l[l.size() * 98 / 100];
    return (light + 0.05) / (dark + 0.05);
}

inline bool overlaps(const box_t& a, const box_t& b, float slack = 2) {
    return a.x0 + slack < b.x1 && b.x0 + slack < a.x1 && a.y0 + slack < b.y1 && b.y0 + slack < a.y1;
}
inline bool inside(const box_t& in, const box_t& out, float slack = 2) {
    return in.x0 >= out.x0 - slack && in.x1 <= out.x1 + slack && in.y0 >= out.y0 - slack && in.y1 <= out.y1 + slack;
}

// Checks the boxes a layout_boxes probe returned against the frame captured on the same tick;
// `screen` names the screen in the failures. A text lies under no icon or arrow and over no other
// text, and crosses no frame's or hint plate's edge (its own widget's or another's); every frame
// and text lies within the screen.
inline void expect_readable(const Frame& f, const std::string& probe, const std::string& screen) {
    ASSERT_TRUE(f.ok()) << screen;
    const std::vector<box_t> boxes = parse_boxes(probe);
    EXPECT_FALSE(boxes.empty()) << screen << ": no widget on screen";
    auto where = [&](const box_t& b) {
        return screen + ", widget " + std::to_string(b.widget) + " " + b.kind + " at " + std::to_string(int(b.x0)) +
               "," + std::to_string(int(b.y0)) + " to " + std::to_string(int(b.x1)) + "," + std::to_string(int(b.y1));
    };
    const box_t screen_box = {"frame", -1, 0, 0, 1920, 1080};
    for (const box_t& icon : boxes) {
        const bool hint = icon.widget % 2000 >= 100 && icon.widget % 2000 < 100 + UI_MENU_HINTS;
        if (!hint || icon.kind != "icon") continue;
        const bool labelled = std::any_of(boxes.begin(), boxes.end(),
                                          [&](const box_t& b) { return b.kind == "text" && b.widget == icon.widget; });
        EXPECT_TRUE(labelled) << where(icon) << ": a button hint without its label";
    }
    for (const box_t& t : boxes) {
        if (t.kind == "frame") {
            EXPECT_TRUE(inside(t, screen_box, 0)) << where(t) << ": off the screen";
        }
        if (t.kind != "text") continue;
        EXPECT_TRUE(inside(t, screen_box, 0)) << where(t) << ": off the screen";
        for (const box_t& o : boxes) {
            if (&o == &t) continue;
            const std::string whose = o.widget == t.widget ? " of its widget" : " of widget " + std::to_string(o.widget);
            if (o.kind == "icon") {
                EXPECT_FALSE(overlaps(t, o)) << where(t) << ": under an icon or arrow" << whose;
            } else if (o.kind == "frame" || o.kind == "plate") {
                EXPECT_TRUE(inside(t, o) || !overlaps(t, o)) << where(t) << ": across the edge of a frame" << whose;
            } else {
                // Two lines set one under the other may share the foot of the upper's box, where
                // no capital or figure reaches (8 of a 48 px line).
                EXPECT_FALSE(overlaps(t, o, 8)) << where(t) << ": over another text" << whose;
            }
        }
        EXPECT_GE(text_contrast(f, t), 3.0) << where(t) << ": too little contrast";
    }
}

}  // namespace mf2e2e
