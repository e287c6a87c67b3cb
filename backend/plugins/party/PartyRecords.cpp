/*
 * Turns msgpack objects into the party's value records, and converts settings between their wire
 * form and the game's form. The record readers walk an array by position, and the larger ones call
 * the smaller: a party state reads its settings, then its members. A failure is thrown, so a
 * caller gets a whole record or none. The capacity found in the settings' custom data limits how
 * many members a state may bring, and revision texts become integers that can be compared.
 */
#include "plugins/party/PartyRecords.h"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string>

#include <cpprest/json.h>

#include "foundation/RecordReading.h"
#include "foundation/Serializer.h"
#include "foundation/TextScan.h"

namespace Galewind::Party {

// settingsVersion has no counterpart in PartySettings and is dropped, so settings that go to the
// game and back through toDto() lose their version.
PartySettings::PartySettings(const PartySettingsDto& dto)
    : gameFinderName(dto.gameFinderName),
      customData(dto.customData),
      onlyLeaderCanInvite(dto.onlyLeaderCanInvite),
      isJoinable(dto.isJoinable),
      serverData(dto.serverData),
      indexedData(dto.indexedData)
{
}

PartySettingsDto PartySettings::toDto() const
{
    PartySettingsDto dto;
    dto.gameFinderName = gameFinderName;
    dto.customData = customData;
    dto.onlyLeaderCanInvite = onlyLeaderCanInvite;
    dto.isJoinable = isJoinable;
    dto.serverData = serverData;
    dto.indexedData = indexedData;
    return dto;
}

PartyMemberUpdate::PartyMemberUpdate(PartyUserDto updated, PartyMemberUpdateFlags flag) : member(std::move(updated))
{
    // The enum holds bit positions, not masks. The range is checked before the shift because
    // shifting by a negative count is undefined.
    const int32_t bit = static_cast<int32_t>(flag);
    if (bit < 0 || bit > 6) {
        throw std::out_of_range("PartyMemberUpdate: flag bit out of range");
    }
    // Left is position 1 and gives 2; a later add(Kicked), position 2, gives 2 | 4 = 6.
    flags = 1u << bit;
}

std::string PartyId::toString() const { return "platform: " + platform + ", type: " + type + ", id: " + id; }

namespace details {

namespace {

using Galewind::details::readArray;
using Galewind::details::readBoolean;
using Galewind::details::readText;
using Galewind::details::readTextMap;

// Str and bin differ only in which union member holds the pointer and size, so both end in the
// same length check and copy.
SessionIdBytes readSessionId(const msgpack::object& value)
{
    SessionIdBytes id{};
    const char* bytes = nullptr;
    uint32_t size = 0;
    switch (value.type) {
    case msgpack::type::NIL: return id;
    case msgpack::type::STR: bytes = value.via.str.ptr, size = value.via.str.size; break;
    case msgpack::type::BIN: bytes = value.via.bin.ptr, size = value.via.bin.size; break;
    default: throw msgpack::type_error();
    }
    // Has to come before the copy: a longer value would write past the array, and a shorter one
    // would leave a partly filled id.
    if (size != id.size()) {
        throw msgpack::type_error();
    }
    std::copy(bytes, bytes + size, id.begin());
    return id;
}

}  // namespace

int32_t readInt32(const msgpack::object& value) { return Galewind::details::readInteger<int32_t>(value); }

std::string readString(const msgpack::object& value) { return readText(value); }

// Stricter than readString: nil and bin are refused too, with a message that names the route
// instead of a bare type error.
std::string readInvitationSceneId(const msgpack::object& value)
{
    if (value.type != msgpack::type::STR) {
        throw std::runtime_error("party.invite: the party scene id is not a text");
    }
    return std::string(value.via.str.ptr, value.via.str.size);
}

PartySettingsDto readPartySettingsDto(const msgpack::object& value)
{
    const msgpack::object_array& fields = readArray(value);
    PartySettingsDto dto;
    // The bound of 7 drops further elements and also lets the default case stand for index 6
    // alone. A field added to the record needs both the bound and a case changed.
    for (uint32_t i = 0; i < fields.size && i < 7; ++i) {
        const msgpack::object& field = fields.ptr[i];
        switch (i) {
        case 0: dto.gameFinderName = readText(field); break;
        case 1: dto.customData = readText(field); break;
        case 2: dto.settingsVersion = readInt32(field); break;
        case 3: dto.onlyLeaderCanInvite = readBoolean(field); break;
        case 4: dto.isJoinable = readBoolean(field); break;
        case 5: dto.serverData = readTextMap(field); break;
        default: dto.indexedData = readText(field); break;
        }
    }
    return dto;
}

// isLeader is not on the wire and stays false here; PartyService sets it by comparing the user id
// with the state's leader id.
PartyUserDto readPartyUserDto(const msgpack::object& value)
{
    const msgpack::object_array& fields = readArray(value);
    PartyUserDto user;
    for (uint32_t i = 0; i < fields.size && i < 4; ++i) {
        const msgpack::object& field = fields.ptr[i];
        switch (i) {
        case 0: user.userId = readText(field); break;
        case 1: user.status = readInt32(field); break;
        case 2: user.userData = readText(field); break;
        default: user.sessionId = readSessionId(field); break;
        }
    }
    return user;
}

PartyOverCapacity::PartyOverCapacity(std::size_t members, uint32_t capacity)
    : std::length_error("party.overCapacity: " + std::to_string(members) + " members for a capacity of " +
                        std::to_string(capacity))
{
}

// Falls back to maxPartyMembers whenever the custom data gives no usable number. {"capacity": 4}
// gives 4, {"capacity": 1000} gives 256, and 0, -3 or the text "4" also give 256.
uint32_t partyCapacity(const PartySettingsDto& settings)
{
    try {
        const web::json::value document = web::json::value::parse(settings.customData);
        if (document.is_object() && document.has_integer_field("capacity")) {
            const web::json::number& capacity = document.at("capacity").as_number();
            // A number outside the signed 64-bit range is passed over here, so to_int64() is only
            // called on a value it can hold.
            if (capacity.is_int64() && capacity.to_int64() > 0) {
                // The minimum is taken in 64 bits before the cast; casting first would wrap a
                // value above 32 bits into a small, wrong capacity.
                return static_cast<uint32_t>(std::min<int64_t>(capacity.to_int64(), maxPartyMembers));
            }
        }
    } catch (const std::exception&) {
        // Custom data that is no JSON object holds no capacity.
    }
    return maxPartyMembers;
}

PartyState readPartyState(const msgpack::object& value)
{
    const msgpack::object_array& fields = readArray(value);
    PartyState state;
    for (uint32_t i = 0; i < fields.size && i < 4; ++i) {
        const msgpack::object& field = fields.ptr[i];
        switch (i) {
        case 0: state.settings = readPartySettingsDto(field); break;
        case 1: state.leaderId = readText(field); break;
        case 2: {
            const msgpack::object_array& members = readArray(field);
            // Refused before a member is read: the settings come first in the array.
            const uint32_t capacity = partyCapacity(state.settings);
            // Exactly the capacity is accepted: with a capacity of 4, four members pass and five
            // throw.
            if (members.size > capacity) {
                throw PartyOverCapacity(members.size, capacity);
            }
            // The members come out with isLeader false even though leaderId is already known;
            // applyPartyStateResponse marks the leader.
            for (uint32_t m = 0; m < members.size; ++m) {
                state.members.push_back(readPartyUserDto(members.ptr[m]));
            }
            break;
        }
        default: state.version = readInt32(field); break;
        }
    }
    return state;
}

PartyState readPartyState(const uint8_t* data, std::size_t size, std::size_t& offset)
{
    // The handle owns the memory the unpacked object points into, so it has to live until the
    // reader has copied everything into the state.
    msgpack::object_handle handle = Galewind::details::unpackBounded(data, size, offset);
    return readPartyState(handle.get());
}

MemberStatusUpdate readMemberStatusUpdate(const msgpack::object& value)
{
    const msgpack::object_array& fields = readArray(value);
    MemberStatusUpdate update;
    if (fields.size > 0) update.userId = readText(fields.ptr[0]);
    if (fields.size > 1) update.status = readInt32(fields.ptr[1]);
    return update;
}

// One unreadable entry fails the whole list, so the caller never applies half of a message.
std::vector<MemberStatusUpdate> readMemberStatusUpdates(const msgpack::object& value)
{
    const msgpack::object_array& items = readArray(value);
    std::vector<MemberStatusUpdate> updates;
    for (uint32_t i = 0; i < items.size; ++i) {
        updates.push_back(readMemberStatusUpdate(items.ptr[i]));
    }
    return updates;
}

MemberDataUpdate readMemberDataUpdate(const msgpack::object& value)
{
    const msgpack::object_array& fields = readArray(value);
    MemberDataUpdate update;
    if (fields.size > 0) update.userId = readText(fields.ptr[0]);
    if (fields.size > 1) update.userData = readText(fields.ptr[1]);
    return update;
}

// The reason is kept as the plain integer received; values beyond the two named reasons are not
// refused here.
MemberDisconnection readMemberDisconnection(const msgpack::object& value)
{
    const msgpack::object_array& fields = readArray(value);
    MemberDisconnection disconnection;
    if (fields.size > 0) disconnection.userId = readText(fields.ptr[0]);
    if (fields.size > 1) disconnection.reason = readInt32(fields.ptr[1]);
    return disconnection;
}

PartyGameFinderFailure readPartyGameFinderFailure(const msgpack::object& value)
{
    const msgpack::object_array& fields = readArray(value);
    PartyGameFinderFailure failure;
    if (fields.size > 0) failure.reason = readText(fields.ptr[0]);
    return failure;
}

// The count is taken as sent and not compared with the number of hits, so the two may differ.
SearchResult readSearchResult(const msgpack::object& value)
{
    const msgpack::object_array& fields = readArray(value);
    SearchResult result;
    if (fields.size > 0) {
        // Only a positive integer: a negative count is a type error.
        if (fields.ptr[0].type != msgpack::type::POSITIVE_INTEGER) {
            throw msgpack::type_error();
        }
        // as<uint32_t>() throws a type error for a value above 32 bits instead of cutting it off.
        result.count = fields.ptr[0].as<uint32_t>();
    }
    if (fields.size > 1) {
        const msgpack::object_array& hits = readArray(fields.ptr[1]);
        for (uint32_t i = 0; i < hits.size; ++i) {
            const msgpack::object_array& hit = readArray(hits.ptr[i]);
            PartySearchHit read;
            if (hit.size > 0) read.sceneId = readText(hit.ptr[0]);
            if (hit.size > 1) read.data = readText(hit.ptr[1]);
            result.hits.push_back(std::move(read));
        }
    }
    return result;
}

// Gives revisions an integer form: "2019-08-30.1" becomes 201908, then 20190830, then 201908301.
std::optional<int32_t> parseRevision(const std::string& text)
{
    // "%4d-%2d-%2d.%d": all four fields must be read.
    const char* cursor = text.c_str();
    int32_t year = 0, month = 0, day = 0, number = 0;
    // The scans run left to right and stop at the first that fails, each moving the cursor on for
    // the next. What follows the last number is not looked at.
    if (!scanInt(cursor, year, 4) || !scanLiteral(cursor, '-') || !scanInt(cursor, month, 2) ||
        !scanLiteral(cursor, '-') || !scanInt(cursor, day, 2) || !scanLiteral(cursor, '.') ||
        !scanInt(cursor, number)) {
        return std::nullopt;
    }
    if (year < 2019 || month < 1 || month > 12 || day < 1 || day > 31 || number < 1) {
        return std::nullopt;
    }
    // Computed in 64 bits because the last number can be as large as an int32_t; added to the date
    // part it could overflow before the check below.
    const int64_t revision = ((int64_t(year) * 100 + month) * 100 + day) * 10 + number;
    if (revision > INT32_MAX) {
        return std::nullopt;
    }
    return static_cast<int32_t>(revision);
}

}  // namespace details

}  // namespace Galewind::Party
