// The match runner's command line and its pad and disc scripts: every value is checked against its
// range before it is kept, and a refused argument or line is named in the error.
#include "matchrun/matchrun.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/match_setup.h"
#include "match/court.h"
#include "match/disc.h"
#include "match/plr.h"

namespace matchrun {

namespace {

constexpr int32_t kOpenCourt = 13;

bool read_int(const std::string& text, int64_t lo, int64_t hi, int64_t* out, int base = 10) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(text.c_str(), &end, base);
    if (errno || *end || v < lo || v > hi) return false;
    *out = v;
    return true;
}

bool read_list(const std::string& text, int count, int64_t lo, int64_t hi, int64_t* out) {
    std::stringstream in(text);
    std::string item;
    int n = 0;
    while (std::getline(in, item, ',')) {
        if (n >= count || !read_int(item, lo, hi, &out[n])) return false;
        ++n;
    }
    return n == count;
}

// Splits a script into lines of at most `most` fields, skipping blank and '#' lines; `line_fn`
// checks one line. On the first refused line: false with its number.
template <typename F>
bool each_script_line(const std::string& text, int most, int* number, F line_fn) {
    std::stringstream in(text);
    std::string line;
    *number = 0;
    while (std::getline(in, line)) {
        ++*number;
        std::stringstream fields(line);
        std::string f[13];
        int n = 0;
        while (n < most && n < 13 && fields >> f[n]) ++n;
        if (n == 0 || f[0][0] == '#') continue;
        if (!line_fn(f, n)) return false;
    }
    return true;
}

bool read_script(const std::string& path, const std::string& where, const char* what, std::string* text, std::string* error) {
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) {
        *error = where + ": the " + std::string(what) + " is a folder, not a file";
        return false;
    }
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    if (!file) {
        *error = where + ": cannot read the " + what;
        return false;
    }
    *text = content.str();
    return true;
}

}  // namespace

bool parse_pads(const std::string& text, const std::string& name, std::vector<pad_line_t>* out, std::string* error) {
    out->clear();
    int number = 0;
    const bool ok = each_script_line(text, 5, &number, [out](const std::string* f, int n) {
        int64_t t = 0, w[3] = {};
        bool ok = n == 4 && read_int(f[0], 0, UINT32_MAX, &t);
        for (int i = 0; ok && i < 3; ++i) ok = read_int(f[i + 1], 0, UINT32_MAX, &w[i], 16);
        if (ok && !out->empty() && uint32_t(t) <= out->back().tick) ok = false;
        if (ok) out->push_back({uint32_t(t), {uint32_t(w[0]), uint32_t(w[1]), uint32_t(w[2])}});
        return ok;
    });
    if (!ok)
        *error = name + ":" + std::to_string(number) + ": expected 'tick held1 held2 keyboard' (decimal tick, "
                 "ascending, hexadecimal words)";
    return ok;
}

bool parse_disc(const std::string& text, const std::string& name, std::vector<disc_line_t>* out, std::string* error) {
    struct form_t {
        const char* word;
        disc_action_t action;
        int count;
        int64_t lo[10], hi[10];
    };
    static const form_t kForms[] = {
        {"place", DISC_PLACE, 10, {0, -4096, -4096, -4096, 0, 0, 0, 0, 0, 0},
         {DISC_STATES - 1, 4096, 4096, 4096, PLR_CHARACTERS - 1, 65535, 15, 255, 1, 1}},
        {"toss", DISC_TOSS, 5, {-4096, -4096, -4096, -4096, 0}, {4096, 4096, 4096, 4096, 65535}},
        {"players", DISC_PLAYERS, 4, {-4096, -4096, -4096, -4096}, {4096, 4096, 4096, 4096}},
    };
    out->clear();
    int number = 0;
    const bool ok = each_script_line(text, 13, &number, [out](const std::string* f, int n) {
        disc_line_t d{};
        int64_t t = 0;
        bool ok = n >= 2 && read_int(f[0], 1, UINT32_MAX, &t) && (out->empty() || uint32_t(t) >= out->back().tick);
        const form_t* form = nullptr;
        for (const form_t& candidate : kForms)
            if (ok && f[1] == candidate.word) form = &candidate;
        ok = ok && form && n == form->count + 2;
        for (int i = 0; ok && i < form->count; ++i) {
            int64_t v = 0;
            ok = read_int(f[i + 2], form->lo[i], form->hi[i], &v);
            d.v[i] = int32_t(v);
        }
        if (!ok) return false;
        d.tick = uint32_t(t);
        d.action = form->action;
        out->push_back(d);
        return true;
    });
    if (!ok)
        *error = name + ":" + std::to_string(number) + ": expected 'tick place state x y z character hold input "
                 "heading side jump', 'tick toss fx fy tx ty speed' or 'tick players x0 y0 x1 y1' (ticks from 1, "
                 "ascending, values in range)";
    return ok;
}

const char usage[] =
    "usage: matchrun [--court N] [--chars A,B] [--control A,B] [--mode 2|3|4] [--rules T,P,S,L] [--seed N]\n"
    "                [--ticks N] [--pads FILE] [--disc FILE] [--pass every:N] [--sync 1..15|cycle] [--rally]\n"
    "Runs the versus match without a window or sound card and prints a digest line per tick.\n"
    "  --court N          the court, 0..14 but 13 (default 0)\n"
    "  --chars A,B        the two sides' characters, 0..13 (default 0,1)\n"
    "  --control A,B      per side 0 human (the pad script), 1 computer (default 0,1)\n"
    "  --mode M           2 versus, 3 arcade, 4 training (default 2)\n"
    "  --rules T,P,S,L    time limit (255 none), points per set, sets to win, computer level 0..7\n"
    "  --seed N           the game tick counter at the start (default 1)\n"
    "  --ticks N          ticks to run (default 600)\n"
    "  --pads FILE        lines 'tick held1 held2 keyboard' (hexadecimal words)\n"
    "  --disc FILE        lines 'tick place state x y z character hold input heading side jump',\n"
    "                     'tick toss fx fy tx ty speed' or 'tick players x0 y0 x1 y1'\n"
    "  --pass every:N     every Nth tick is shown, the others run as not-shown ticks\n"
    "  --sync B|cycle     re-runs the last B ticks (1..15, or cycling) after each tick and checks the\n"
    "                     digests, as net play rolls a versus match back (mode 2 only)\n"
    "  --rally            input on for both sides; the runner serves from the centre\n"
    "  --help             prints this and exits\n"
    "Each line: tick, digest, full digest, points, sets, phase table, phase, disc state, disc flags,\n"
    "rally flags, then both players' pose:gauge.\n";

bool parse(int argc, const char* const* argv, options_t* o, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::string where = "argument " + std::to_string(i) + " (" + arg + ")";
        if (arg == "--rally") {
            o->rally = true;
            continue;
        }
        if (arg == "--help") {
            o->help = true;
            continue;
        }
        if (i + 1 >= argc) {
            *error = where + ": needs a value";
            return false;
        }
        const std::string value = argv[++i];
        int64_t v[4] = {};
        bool ok = true;
        if (arg == "--court") {
            ok = read_int(value, 0, COURT_COUNT - 1, v), o->court = int32_t(v[0]);
            // No screen starts a match on the open court: it has no walls or goals to end a rally.
            if (ok && o->court == kOpenCourt) {
                *error = where + ": court 13 is not a match court";
                return false;
            }
        } else if (arg == "--chars") {
            ok = read_list(value, 2, 0, PLR_CHARACTERS - 1, v), o->chars[0] = int32_t(v[0]), o->chars[1] = int32_t(v[1]);
        } else if (arg == "--control") {
            ok = read_list(value, 2, 0, 1, v), o->control[0] = int32_t(v[0]), o->control[1] = int32_t(v[1]);
        } else if (arg == "--mode") {
            ok = read_int(value, 2, 4, v), o->mode = int32_t(v[0]);
        } else if (arg == "--rules") {
            ok = read_list(value, 4, 0, 255, v) && v[3] <= 7;
            o->rules = {uint8_t(v[0]), uint8_t(v[1]), uint8_t(v[2]), uint8_t(v[3])};
        } else if (arg == "--seed") {
            ok = read_int(value, 0, UINT32_MAX, v), o->seed = uint32_t(v[0]);
        } else if (arg == "--ticks") {
            ok = read_int(value, 1, 10000000, v), o->ticks = uint32_t(v[0]);
        } else if (arg == "--pads" || arg == "--disc") {
            const bool pads = arg == "--pads";
            std::string text;
            if (!read_script(value, where, pads ? "pad script" : "disc script", &text, error)) return false;
            if (pads ? !parse_pads(text, value, &o->pads, error) : !parse_disc(text, value, &o->disc, error)) return false;
        } else if (arg == "--pass") {
            ok = value.rfind("every:", 0) == 0 && read_int(value.substr(6), 1, 1000000, v), o->pass_every = uint32_t(v[0]);
        } else if (arg == "--sync") {
            if (value == "cycle") o->sync = SYNC_CYCLE;
            else ok = read_int(value, 1, SYNC_MAX, v), o->sync = int32_t(v[0]);
        } else {
            *error = where + ": unknown option";
            return false;
        }
        if (!ok) {
            *error = where + ": bad value '" + value + "'";
            return false;
        }
    }
    // Net play rolls back only versus matches: arcade and training phases are never re-run.
    if (o->sync != SYNC_NONE && o->mode != GAME_MODE_LOCAL) {
        *error = "--sync re-runs ticks as net play does, which only a versus match (mode 2) does; mode " +
                 std::to_string(o->mode) + " is never rolled back";
        return false;
    }
    return true;
}

}  // namespace matchrun
