// Script pieces of the end-to-end tests that run several game programs side by side on the real
// clock (tests/game/e2e/harness.h): which screen runs and for how long, conditions that must hold
// a while, presses that follow what the screen shows, the lines of a log, and small files through
// which the programs' scripts tell each other what they saw.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/game.h"
#include "engine/match_setup.h"
#include "engine/scr.h"
#include "game/e2e/harness.h"

namespace mf2programs {

using mf2e2e::screen_is;

// A game program on the real clock, its pad plugged, signed in to the backend at `http` as the
// storefront account `account` of the shared folder `shared`.
inline mf2e2e::Run& online_program(mf2e2e::Run& run, uint32_t account, const std::string& http,
                                   const std::string& shared) {
    return run.real_clock()
        .plug(0)
        .endpoint(http)
        .env("MF2_STOREFRONT_USER", std::to_string(account))
        .env("MF2_STOREFRONT_SHARED", shared);
}

// The local player place (0 or 1) of the online match set-up.
inline int32_t local_place() { return match_setup_online_get()->online.local_place & 1; }

// The screen that runs and the ticks since it started, as the child sees it between frames.
struct screen_clock_t {
    const void* screen = nullptr;
    uint32_t since = 0;
    uint32_t ticks() {
        if (!game || !game->screen) return 0;
        const void* now = reinterpret_cast<const void*>(game->screen->init);
        if (now != screen) {
            screen = now;
            since = game_tick_count();
        }
        return game_tick_count() - since;
    }
};

// How long a condition has held, for captures that wait for a change to settle on screen.
struct held_t {
    uint32_t since = UINT32_MAX;
    bool for_ticks(bool now, uint32_t ticks) {
        if (!now) {
            since = UINT32_MAX;
            return false;
        }
        if (since == UINT32_MAX) since = game_tick_count();
        return game_tick_count() - since >= ticks;
    }
};

// Presses chosen from what the screen shows: `choose` is asked once a pulse (buttons held for
// `on` ticks, then none for `off` ticks, long enough for the screen to take the press in), so a
// press follows the effect of the one before it.
struct pulse_t {
    uint32_t on = 8, off = 12;
    uint32_t start = 0, buttons = 0;
    bool started = false;
    uint32_t step(uint32_t tick, const std::function<uint32_t()>& choose) {
        if (started && tick - start < on) return buttons;
        if (started && tick - start < on + off) return 0;
        started = true;
        start = tick;
        buttons = choose();
        return buttons;
    }
};

// The lines of a text that hold `text`, each from there on.
inline std::vector<std::string> lines_holding(const std::string& log, const std::string& text) {
    std::vector<std::string> found;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find(text);
        if (at != std::string::npos) found.push_back(line.substr(at));
    }
    return found;
}

// What a player's log says of its state hashes: the summary written when net play stops (hashes
// sent, local hashes the other's matched, the newest matched frame and hash), the mismatch lines,
// and the end frame with its hash from the newest result line. `found` is false without a summary.
struct hash_log_t {
    bool found = false;
    unsigned sent = 0, matched = 0, last_frame = 0, last_hash = 0;
    size_t mismatches = 0;
    bool end_hashed = false;
    unsigned end_frame = 0, end_hash = 0;
};

inline hash_log_t hash_log(const std::string& log) {
    hash_log_t h;
    const std::vector<std::string> summary = lines_holding(log, "netplay hashes ");
    h.found = summary.size() == 1 && std::sscanf(summary[0].c_str(), "netplay hashes %u sent %u matched, last %u %x",
                                                 &h.sent, &h.matched, &h.last_frame, &h.last_hash) == 4;
    h.mismatches = lines_holding(log, "netplay mismatch ").size();
    const std::vector<std::string> result = lines_holding(log, "netplay result ");
    if (!result.empty())
        h.end_hashed = std::sscanf(result.back().c_str(), "netplay result %u %x", &h.end_frame, &h.end_hash) == 2;
    return h;
}

// Whether a log names no end frame twice in its "netplay result" lines (a re-run after a restore
// that ends at the same frame is the same result).
inline bool results_once_each(const std::string& log) {
    std::vector<unsigned> frames;
    for (const std::string& line : lines_holding(log, "netplay result ")) {
        unsigned frame = 0;
        if (std::sscanf(line.c_str(), "netplay result %u", &frame) == 1) frames.push_back(frame);
    }
    std::sort(frames.begin(), frames.end());
    return std::adjacent_find(frames.begin(), frames.end()) == frames.end();
}

// A note from one program's script to the others: written whole (renamed into place), read
// whole or not at all.
inline void note_write(const std::string& dir, const std::string& name, const std::string& text) {
    const std::string path = dir + "/" + name, temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << text;
    }
    std::filesystem::rename(temporary, path);
}

inline bool note_read(const std::string& dir, const std::string& name, std::string* text = nullptr) {
    std::ifstream in(dir + "/" + name);
    if (!in) return false;
    if (text) {
        std::stringstream all;
        all << in.rdbuf();
        *text = all.str();
    }
    return true;
}

}  // namespace mf2programs
