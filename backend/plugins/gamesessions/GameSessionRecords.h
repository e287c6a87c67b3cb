// The records of a game session: its players, teams, the connection's outcome, the server's host
// information, and their msgpack readers.
//
// Readers take a msgpack array by position: missing trailing elements keep their defaults, extra
// ones are ignored, and a value of another type fails with msgpack's type error. A text accepts
// nil (empty), str or bin; a byte string str or bin only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <msgpack.hpp>

namespace Galewind::GameSessions {

enum class P2PRole : int32_t {
    Host = 0,
    Client = 1,
};

struct GameSessionConnectionParameters {
    bool isHost = false;
    std::string reserved;
    // The caller's text, or a tunnel client's local tunnel end "ip:port".
    std::string endpoint;
    std::string hostData;
};

// Status 2 means ready; the other values are the server's.
struct SessionPlayer {
    std::string userId;
    int32_t status = 0;
    bool isHost = false;
};

struct TeamMember {
    std::string binaryValue;
    std::string firstText;
    std::string secondText;
};

struct TeamGroup {
    std::string groupId;
    std::map<std::string, TeamMember> members;
    std::string groupText;
};

struct Team {
    std::string teamId;
    std::vector<TeamGroup> groups;
};

// The answer of "GameSession.GetP2PToken".
struct HostInfosMessage {
    std::string p2pToken;
    bool isHost = false;
    std::string hostData;
};

// A "player.update" body: the player and the update's data text.
struct PlayerUpdate {
    SessionPlayer player;
    std::string data;
};

PlayerUpdate readPlayerUpdate(const msgpack::object& value);
TeamMember readTeamMember(const msgpack::object& value);
TeamGroup readTeamGroup(const msgpack::object& value);
Team readTeam(const msgpack::object& value);
std::vector<Team> readTeams(const msgpack::object& value);
HostInfosMessage readHostInfos(const msgpack::object& value);

}  // namespace Galewind::GameSessions

namespace msgpack {
MSGPACK_API_VERSION_NAMESPACE(MSGPACK_DEFAULT_API_NS)
{
namespace adaptor {

template <>
struct convert<Galewind::GameSessions::Team> {
    const msgpack::object& operator()(const msgpack::object& o, Galewind::GameSessions::Team& v) const
    {
        v = Galewind::GameSessions::readTeam(o);
        return o;
    }
};

template <>
struct convert<Galewind::GameSessions::HostInfosMessage> {
    const msgpack::object& operator()(const msgpack::object& o, Galewind::GameSessions::HostInfosMessage& v) const
    {
        v = Galewind::GameSessions::readHostInfos(o);
        return o;
    }
};

}  // namespace adaptor
}  // MSGPACK_API_VERSION_NAMESPACE
}  // namespace msgpack
