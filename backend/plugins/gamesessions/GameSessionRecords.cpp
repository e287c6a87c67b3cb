/*
 * Turns decoded msgpack values into session records one level at a time: readTeams calls readTeam
 * per element, which calls readTeamGroup, which calls readTeamMember per map value. Each reader
 * fills a local record and returns it, so a type error at any depth abandons the whole result
 * instead of handing back half of it. The index a field is read from is its place on the wire, so
 * the order cannot change here alone.
 */
#include "plugins/gamesessions/GameSessionRecords.h"

#include "foundation/RecordReading.h"

namespace Galewind::GameSessions {

namespace {

using Galewind::details::readArray;
using Galewind::details::readBoolean;
using Galewind::details::readInteger;
using Galewind::details::readByteText;
using Galewind::details::readText;

}  // namespace

// The wire array is flat, with the data text between the player's own fields: ["u1", 2, "x", true]
// gives player u1 with status 2 as host and data "x", while ["u1", 2] leaves isHost false and data
// empty.
PlayerUpdate readPlayerUpdate(const msgpack::object& value)
{
    const msgpack::object_array& array = readArray(value);
    PlayerUpdate update;
    if (array.size > 0) {
        update.player.userId = readText(array.ptr[0]);
    }
    if (array.size > 1) {
        update.player.status = readInteger<int32_t>(array.ptr[1]);
    }
    if (array.size > 2) {
        update.data = readText(array.ptr[2]);
    }
    if (array.size > 3) {
        update.player.isHost = readBoolean(array.ptr[3]);
    }
    return update;
}

TeamMember readTeamMember(const msgpack::object& value)
{
    const msgpack::object_array& array = readArray(value);
    TeamMember member;
    if (array.size > 0) {
        // Nil fails the read here, while in the two texts below it gives an empty string.
        member.binaryValue = readByteText(array.ptr[0]);
    }
    if (array.size > 1) {
        member.firstText = readText(array.ptr[1]);
    }
    if (array.size > 2) {
        member.secondText = readText(array.ptr[2]);
    }
    return member;
}

TeamGroup readTeamGroup(const msgpack::object& value)
{
    const msgpack::object_array& array = readArray(value);
    TeamGroup group;
    if (array.size > 0) {
        group.groupId = readText(array.ptr[0]);
    }
    if (array.size > 1) {
        const msgpack::object& members = array.ptr[1];
        // via is a union, so its map member may be read only after this check; nil is refused too.
        if (members.type != msgpack::type::MAP) {
            throw msgpack::type_error();
        }
        for (uint32_t i = 0; i < members.via.map.size; ++i) {
            const msgpack::object_kv& entry = members.via.map.ptr[i];
            // A repeated key overwrites the earlier member, and the map orders members by key, not
            // by their order on the wire.
            group.members[readText(entry.key)] = readTeamMember(entry.val);
        }
    }
    if (array.size > 2) {
        group.groupText = readText(array.ptr[2]);
    }
    return group;
}

Team readTeam(const msgpack::object& value)
{
    const msgpack::object_array& array = readArray(value);
    Team team;
    if (array.size > 0) {
        team.teamId = readText(array.ptr[0]);
    }
    if (array.size > 1) {
        const msgpack::object_array& groups = readArray(array.ptr[1]);
        for (uint32_t i = 0; i < groups.size; ++i) {
            team.groups.push_back(readTeamGroup(groups.ptr[i]));
        }
    }
    return team;
}

std::vector<Team> readTeams(const msgpack::object& value)
{
    const msgpack::object_array& array = readArray(value);
    std::vector<Team> teams;
    for (uint32_t i = 0; i < array.size; ++i) {
        teams.push_back(readTeam(array.ptr[i]));
    }
    return teams;
}

HostInfosMessage readHostInfos(const msgpack::object& value)
{
    const msgpack::object_array& array = readArray(value);
    HostInfosMessage infos;
    if (array.size > 0) {
        infos.p2pToken = readText(array.ptr[0]);
    }
    if (array.size > 1) {
        infos.isHost = readBoolean(array.ptr[1]);
    }
    if (array.size > 2) {
        infos.hostData = readText(array.ptr[2]);
    }
    return infos;
}

}  // namespace Galewind::GameSessions
