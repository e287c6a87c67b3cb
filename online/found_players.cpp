/*
 * Turns the msgpack list of players in a found game into entries, entries into profiles, and
 * profiles into the two player records of a session. sm_found_players_read only decodes and
 * touches no session. sm_session_fill_players takes the finished list, reaches the session through
 * the party's weak pointer and converts the entries it uses with sm_found_player_to_profile. In
 * party mode 3 the party's members decide which entry goes in which record; in other modes the
 * list order does.
 */
#include "online/found_players.h"

#include <limits>

#include <msgpack.hpp>

#include "foundation/RecordReading.h"
#include "foundation/Serializer.h"
#include "online/client.h"
#include "online/online.h"
#include "online/party.h"
#include "online/session.h"

namespace {

using Galewind::details::readText;

// A positive or negative integer within T's range; an extension gives 0; anything else is a type
// error.
template <class T>
T read_signed(const msgpack::object& value)
{
    if (value.type == msgpack::type::EXT) return 0;
    if (value.type == msgpack::type::POSITIVE_INTEGER) {
        // Compared as unsigned before the cast, so for int32_t the value 2147483648 is refused and
        // not wrapped to a negative number.
        if (value.via.u64 > static_cast<uint64_t>(std::numeric_limits<T>::max())) throw msgpack::type_error();
        return static_cast<T>(value.via.u64);
    }
    if (value.type == msgpack::type::NEGATIVE_INTEGER) {
        if (value.via.i64 < static_cast<int64_t>(std::numeric_limits<T>::min())) throw msgpack::type_error();
        return static_cast<T>(value.via.i64);
    }
    throw msgpack::type_error();
}

// Stricter than read_signed: an extension is a type error here, not 0.
uint64_t read_positive(const msgpack::object& value)
{
    if (value.type != msgpack::type::POSITIVE_INTEGER) throw msgpack::type_error();
    return value.via.u64;
}

sm_found_player_t read_entry(const msgpack::object& value)
{
    const msgpack::object_array& items = Galewind::details::readArray(value);
    sm_found_player_t entry;
    // Values past the twelfth are ignored, whatever their type. With 3 values only user_id, name
    // and number_2 are set.
    const uint32_t count = items.size < 12 ? items.size : 12;
    for (uint32_t i = 0; i < count; ++i) {
        const msgpack::object& item = items.ptr[i];
        switch (i) {
        case 0: entry.user_id = readText(item); break;
        case 1: entry.name = readText(item); break;
        case 2: entry.number_2 = read_signed<int64_t>(item); break;
        case 3: entry.text_3 = readText(item); break;
        case 4: entry.number_4 = read_signed<int32_t>(item); break;
        case 5: entry.number_5 = read_signed<int32_t>(item); break;
        case 6: entry.number_6 = read_positive(item); break;
        case 7: entry.number_7 = read_positive(item); break;
        case 8: entry.number_8 = read_positive(item); break;
        case 9: entry.number_9 = read_signed<int32_t>(item); break;
        case 10: entry.platform_name = readText(item); break;
        case 11: entry.platform_user = readText(item); break;
        }
    }
    return entry;
}

}  // namespace

std::vector<sm_found_player_t> sm_found_players_read(const uint8_t* data, std::size_t length, std::size_t& position)
{
    // Reading moves a copy, stored back only after the whole list has been read, so a throw leaves
    // the caller's position where it was.
    std::size_t offset = position;
    // The handle owns the storage that array points into, so it has to live until the loop is
    // done.
    msgpack::object_handle handle = Galewind::details::unpackBounded(data, length, offset);
    const msgpack::object_array& array = Galewind::details::readArray(handle.get());
    std::vector<sm_found_player_t> players;  // appended as read: the claimed count reserves nothing
    for (uint32_t i = 0; i < array.size; ++i) players.push_back(read_entry(array.ptr[i]));
    position = offset;
    return players;
}

sm_profile_t sm_found_player_to_profile(const sm_found_player_t& entry)
{
    sm_profile_t profile;
    sm_profile_clear(profile);
    profile.user_id = entry.user_id;
    const char* shown = sm_hooks.sm_hook_display_name(entry.name.c_str());
    // A null answer becomes an empty name, since a std::string must not be assigned a null
    // pointer.
    profile.display_name = shown ? shown : "";
    // Keeps the low 32 bits: 4294967301, which is 2^32 + 5, gives 5, and -1 stays -1. The unsigned
    // 64-bit numbers below are cut the same way.
    const int32_t low = static_cast<int32_t>(static_cast<uint32_t>(entry.number_2));
    profile.stats[0] = profile.stats[1] = profile.stats[2] = low;
    profile.stats[3] = profile.stats[4] = profile.stats[5] = entry.number_4;
    profile.stats[10] = entry.number_5;
    profile.stats[7] = static_cast<int32_t>(static_cast<uint32_t>(entry.number_6));
    profile.stats[8] = static_cast<int32_t>(static_cast<uint32_t>(entry.number_7));
    profile.stats[9] = static_cast<int32_t>(static_cast<uint32_t>(entry.number_8));
    profile.stats[11] = entry.number_9;
    profile.platform_kind = sm_platform_kind_from_name(entry.platform_name);
    profile.platform_user = entry.platform_user;
    return profile;
}

// The records are cleared before they are filled, so a player who is not found does not leave the
// previous game's data behind. Without a party or a live session it logs and changes nothing.
void sm_session_fill_players(const sm_party_t* party, const std::vector<sm_found_player_t>& players,
                             const std::string& local_user_id)
{
    if (!party) {
        sm_log(56);
        return;
    }
    const std::shared_ptr<sm_session_t> session = party->session.lock();
    if (!session) {
        sm_log(58);
        return;
    }
    for (sm_session_player_t& record : session->players) {
        record.host = 0;
        record.status = 0;
        record.peer_session_id.clear();
        sm_profile_clear(record.profile);
    }
    session->slot_map[0] = 0;
    session->slot_map[1] = 1;
    if (party->mode == 3) {
        session->local_slot = 0;
        for (int32_t place = 0; place < 2; ++place) {
            // The place itself is the member index unless the hook names another: if it gives 1
            // for place 0, record 0 is filled from members[1].
            uint32_t member = static_cast<uint32_t>(place);
            uint32_t placed = 0;
            if (sm_hooks.sm_hook_place_user(place, &placed)) member = placed;
            if (member >= party->members.size() || party->members[member].user_id.empty()) continue;
            const sm_party_member_t& record = party->members[member];
            for (const sm_found_player_t& entry : players) {
                if (entry.user_id != record.user_id) continue;
                sm_session_player_t& filled = session->players[place];
                filled.profile = sm_found_player_to_profile(entry);
                filled.peer_session_id = record.session_id;
                if (!local_user_id.empty() && local_user_id == filled.profile.user_id) session->local_slot = place;
                break;
            }
        }
        return;
    }
    for (std::size_t i = 0; i < 2 && i < players.size(); ++i)
        session->players[i].profile = sm_found_player_to_profile(players[i]);
    // An empty local id would equal the id of an entry that has none, hence the check. When
    // neither record matches, local_slot keeps its earlier value, whereas mode 3 starts from 0.
    if (!local_user_id.empty() && local_user_id == session->players[0].profile.user_id) session->local_slot = 0;
    if (!local_user_id.empty() && local_user_id == session->players[1].profile.user_id) session->local_slot = 1;
}
