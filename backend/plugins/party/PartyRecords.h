// The party's value records and their msgpack forms: settings in their two shapes, a member, the
// whole party state, a party id, the member-change payloads the party raises, the server's member
// change messages, the management requests and answers, and protocol revision numbers.
//
// Every wire record is a msgpack array of its fields in order, without keys. A reader takes a
// shorter array (missing trailing fields keep their defaults), ignores further elements, and fails
// with msgpack's type error on a value of another kind: texts take str, bin or nil; 32-bit integers
// a msgpack integer in range; booleans only a boolean; a session id a str or bin of exactly 16 bytes
// or nil (zeros).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <msgpack.hpp>

namespace Galewind::Party {

class PartyApi;

struct PartySettingsDto {
    std::string gameFinderName;
    std::string customData;
    int32_t settingsVersion = 0;
    bool onlyLeaderCanInvite = true;
    bool isJoinable = true;
    std::map<std::string, std::string> serverData;
    std::string indexedData;
};

// The settings as the game sees them.
struct PartySettings {
    PartySettings() = default;
    explicit PartySettings(const PartySettingsDto& dto);
    // settingsVersion is left at 0 for the caller to set.
    PartySettingsDto toDto() const;

    std::string gameFinderName;
    std::string customData;
    bool onlyLeaderCanInvite = true;
    bool isJoinable = true;
    std::map<std::string, std::string> serverData;
    std::string indexedData;
};

using SessionIdBytes = std::array<uint8_t, 16>;

struct PartyUserDto {
    std::string userId;
    int32_t status = 0;
    std::string userData;
    SessionIdBytes sessionId{};
    bool isLeader = false;  // local: the member is the state's leader
};

enum class PartyMemberUpdateFlags : int32_t {
    Joined = 0,
    Left = 1,
    Kicked = 2,
    StatusChanged = 3,
    UserDataChanged = 4,
    BecameLeader = 5,
    LostLeadership = 6,
};

struct PartyMemberUpdate {
    PartyMemberUpdate() = default;
    // std::out_of_range for a bit position above 6.
    PartyMemberUpdate(PartyUserDto member, PartyMemberUpdateFlags flag);
    bool has(PartyMemberUpdateFlags flag) const { return (flags & (1u << static_cast<int32_t>(flag))) != 0; }
    void add(PartyMemberUpdateFlags flag) { flags |= 1u << static_cast<int32_t>(flag); }

    uint32_t flags = 0;
    PartyUserDto member;
};

struct MembersUpdate {
    std::shared_ptr<PartyApi> party;  // empty when the scene's service raises it
    std::vector<PartyMemberUpdate> updatedMembers;
};

enum class MemberDisconnectionReason : int32_t {
    Left = 0,
    Kicked = 1,
};

struct PartyGameFinderFailure {
    std::string reason;
};

struct PartyId {
    std::string type;
    std::string id;
    std::string platform;

    // "platform: <platform>, type: <type>, id: <id>"
    std::string toString() const;
};

inline const std::string connectionTokenPartyIdType = "galewind.connectionToken";
inline const std::string sceneIdPartyIdType = "galewind.sceneId";

struct MemberStatusUpdate {
    std::string userId;
    int32_t status = 0;
};

struct MemberDataUpdate {
    std::string userId;
    std::string userData;
};

struct MemberDisconnection {
    std::string userId;
    int32_t reason = 0;  // 1: kicked
};

// The argument of a create on the management scene.
struct PartyCreationRequest {
    std::string firstText;
    std::string gameFinderName;
    std::string customData;
    std::map<std::string, std::string> initialData;
    bool firstFlag = true;
    bool isJoinable = true;
    bool thirdFlag = false;
};

struct PartySearchHit {
    std::string sceneId;
    std::string data;  // the party's search document, JSON
};

struct SearchResult {
    uint32_t count = 0;
    std::vector<PartySearchHit> hits;
};

namespace details {

// The most members a party holds: its capacity, the integer member "capacity" of the custom data
// (where the game's creation document keeps it), when that is a positive number; never more than
// maxPartyMembers, which also bounds a party whose custom data names no capacity.
constexpr uint32_t maxPartyMembers = 256;
uint32_t partyCapacity(const PartySettingsDto& settings);

// A party state or member arrival that would put more members in the party than its capacity.
class PartyOverCapacity : public std::length_error {
public:
    PartyOverCapacity(std::size_t members, uint32_t capacity);
};

struct PartyState {
    PartySettingsDto settings;
    std::string leaderId;
    std::vector<PartyUserDto> members;
    int32_t version = 0;  // 0: no state received yet
};

// Readers of one msgpack object by the rules above. A state with more members than the capacity of
// its own settings fails with PartyOverCapacity before any member is read.
PartySettingsDto readPartySettingsDto(const msgpack::object& value);
PartyUserDto readPartyUserDto(const msgpack::object& value);
PartyState readPartyState(const msgpack::object& value);
MemberStatusUpdate readMemberStatusUpdate(const msgpack::object& value);
std::vector<MemberStatusUpdate> readMemberStatusUpdates(const msgpack::object& value);
MemberDataUpdate readMemberDataUpdate(const msgpack::object& value);
MemberDisconnection readMemberDisconnection(const msgpack::object& value);
PartyGameFinderFailure readPartyGameFinderFailure(const msgpack::object& value);
SearchResult readSearchResult(const msgpack::object& value);
int32_t readInt32(const msgpack::object& value);
std::string readString(const msgpack::object& value);
// The argument of a received "party.invite": the sender's party scene id, a msgpack str only.
std::string readInvitationSceneId(const msgpack::object& value);

// One PartyState at data[offset, size); offset moves past it.
PartyState readPartyState(const uint8_t* data, std::size_t size, std::size_t& offset);

// A revision text year-month-day.number as ((year * 100 + month) * 100 + day) * 10 + number; nothing
// when it is not valid (fields missing, year before 2019, month or day out of range, number below
// 1, or a number too large for 32 bits).
std::optional<int32_t> parseRevision(const std::string& text);

}  // namespace details

}  // namespace Galewind::Party

// The records as msgpack values: readers for Serializer::deserialize and typed calls, writers for
// the request.
namespace msgpack {
MSGPACK_API_VERSION_NAMESPACE(MSGPACK_DEFAULT_API_NS) {
namespace adaptor {

#define GALEWIND_PARTY_READER(Type, reader)                                            \
    template <>                                                                        \
    struct convert<Type> {                                                             \
        const msgpack::object& operator()(const msgpack::object& o, Type& v) const     \
        {                                                                              \
            v = reader(o);                                                             \
            return o;                                                                  \
        }                                                                              \
    };
GALEWIND_PARTY_READER(Galewind::Party::details::PartyState, Galewind::Party::details::readPartyState)
GALEWIND_PARTY_READER(Galewind::Party::PartySettingsDto, Galewind::Party::details::readPartySettingsDto)
GALEWIND_PARTY_READER(Galewind::Party::PartyUserDto, Galewind::Party::details::readPartyUserDto)
GALEWIND_PARTY_READER(Galewind::Party::MemberStatusUpdate, Galewind::Party::details::readMemberStatusUpdate)
GALEWIND_PARTY_READER(Galewind::Party::MemberDataUpdate, Galewind::Party::details::readMemberDataUpdate)
GALEWIND_PARTY_READER(Galewind::Party::MemberDisconnection, Galewind::Party::details::readMemberDisconnection)
GALEWIND_PARTY_READER(Galewind::Party::PartyGameFinderFailure, Galewind::Party::details::readPartyGameFinderFailure)
GALEWIND_PARTY_READER(Galewind::Party::SearchResult, Galewind::Party::details::readSearchResult)
#undef GALEWIND_PARTY_READER

template <>
struct pack<Galewind::Party::PartyCreationRequest> {
    template <class Stream>
    packer<Stream>& operator()(packer<Stream>& o, const Galewind::Party::PartyCreationRequest& v) const
    {
        o.pack_array(7);
        o.pack(v.firstText);
        o.pack(v.gameFinderName);
        o.pack(v.customData);
        o.pack(v.initialData);
        o.pack(v.firstFlag);
        o.pack(v.isJoinable);
        o.pack(v.thirdFlag);
        return o;
    }
};

}  // namespace adaptor
}  // MSGPACK_API_VERSION_NAMESPACE
}  // namespace msgpack
