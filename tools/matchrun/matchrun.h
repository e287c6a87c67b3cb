// The headless match runner: runs the versus match screen with the null GL backend, the null
// sound device and the storefront stand-in on a temporary folder, one game tick at a time, and
// prints a digest line per tick. A library, so that the tests run the same code in process.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/game.h"

struct match_ctx_t;

namespace matchrun {

// One line of a pad script: from `tick` on, these words are held.
struct pad_line_t {
    uint32_t tick;
    uint32_t words[3];            // player 1, player 2, keyboard
};

// One line of a disc script, run before tick `tick`: place the disc as a throw leaves it and enter
// a state, toss it as the referee does, or move the players.
enum disc_action_t { DISC_PLACE, DISC_TOSS, DISC_PLAYERS };
struct disc_line_t {
    uint32_t tick;
    disc_action_t action;
    // place: state, x, y, z (pixels), character, hold ticks, input bits, heading, side, jump
    // toss: from x, from y, towards x, towards y, speed; players: x0, y0, x1, y1 (pixels)
    int32_t v[10];
};

enum { SYNC_NONE = 0, SYNC_CYCLE = -1, SYNC_MAX = 15 };

struct options_t {
    int32_t court = 0;
    int32_t chars[2] = {0, 1};
    int32_t control[2] = {0, 1};  // game_side_kind
    int32_t mode = 2;             // game_mode_t
    game_rules_t rules = {90, 15, 2, 3};
    uint32_t seed = 1;            // the game tick counter at the match start
    uint32_t ticks = 600;
    std::vector<pad_line_t> pads;
    std::vector<disc_line_t> disc;
    uint32_t pass_every = 1;      // every Nth tick is shown, the others run as not-shown ticks
    int32_t sync = SYNC_NONE;     // 1..15 ticks back, or SYNC_CYCLE
    bool rally = false;           // input on for both sides from the start; the runner serves
    bool help = false;            // --help: print the usage and run nothing
};

// The command line's usage text.
extern const char usage[];

// Parses the command line (argv[0] is the program); on a fault returns false with a message that
// names the argument or the script line.
bool parse(int argc, const char* const* argv, options_t* out, std::string* error);
bool parse_disc(const std::string& text, const std::string& name, std::vector<disc_line_t>* out, std::string* error);
bool parse_pads(const std::string& text, const std::string& name, std::vector<pad_line_t>* out, std::string* error);

// Applies the disc-script lines of tick t, in script order (`cursor` starts at 0 and follows the
// ticks as they run).
void apply_disc(const options_t& o, uint32_t t, size_t* cursor, match_ctx_t* m);

// Rally mode: serves from the court's centre towards the serving side when the disc is idle, a
// toss went past its target uncaught or a grabbed disc scored; the serving side alternates. Run at
// the start of every tick.
void rally_serve(match_ctx_t* m);

// The session: start once, tick, stop. Only one runs at a time.
bool start(const options_t& options);
void tick(const uint32_t words[3], int32_t pass);
match_ctx_t* match();
void stop();

// The test digest: XXH32 over the record with its pointer fields and built sprite geometry
// (drawable, quad) zeroed. Peers compare the 144-byte digest; this one checks everything else.
uint32_t full_digest(const match_ctx_t* m);
// Zeroes those fields in place.
void scrub(match_ctx_t* m);

// Runs a whole session and prints its lines; returns the exit code (0, or 1 on a sync mismatch).
int32_t run(const options_t& options, std::FILE* out);

}  // namespace matchrun
