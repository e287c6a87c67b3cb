// The players of a found game as the game-found event carries them, their profiles, and the two
// player records of the game session filled from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "online/profiles.h"

struct sm_party_t;

// One player entry of the game-found data: up to 12 values, missing ones at their defaults.
struct sm_found_player_t {
    std::string user_id;
    std::string name;
    int64_t number_2 = 0;
    std::string text_3;
    int32_t number_4 = 0;
    int32_t number_5 = 0;
    uint64_t number_6 = 0;
    uint64_t number_7 = 0;
    uint64_t number_8 = 0;
    int32_t number_9 = 0;
    std::string platform_name;
    std::string platform_user;
};

// Reads one msgpack array of entries at `position` and moves it past the array. A value that is not
// an array, or an element of the wrong type, raises msgpack's type error; a container header larger
// than the bytes at hand is refused before anything is allocated.
std::vector<sm_found_player_t> sm_found_players_read(const uint8_t* data, std::size_t length, std::size_t& position);

sm_profile_t sm_found_player_to_profile(const sm_found_player_t& entry);

// Fills the session's two player records, its slot map and the local record from the list. The
// session is the party's (held weakly); `local_user_id` is the party's local member.
void sm_session_fill_players(const sm_party_t* party, const std::vector<sm_found_player_t>& players,
                             const std::string& local_user_id);
