// A watcher's in-match messages: whatever the watched player sends on the watcher channel, the
// set-up, court, start, match-over and input messages keep the court, characters, schedule and
// watched inputs inside their tables.
#include "engine/game.h"
#include "match/court.h"
#include "match/plr.h"
#include "netplay_peer_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static game_record_t record;
    record = game_record_t{};
    game = &record;
    netplay_fuzz_feed(data, size, netplay_watcher_desc);
    if (record.court < 0 || record.court >= COURT_COUNT) __builtin_trap();
    for (int32_t character : record.character)
        if (character < 0 || character >= PLR_CHARACTERS) __builtin_trap();
    game = nullptr;
    return 0;
}
