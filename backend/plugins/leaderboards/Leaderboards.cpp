/*
 * Queries leaderboards over a scene's remote procedures and reads the score records in the
 * replies. A query first obtains the scene's service through ClientAPI, then calls
 * "leaderboard.query" on the RpcService it holds. The record readers turn msgpack maps into
 * structs by key, and the adaptors in LeaderboardRecords.h call them while a reply is converted.
 * The plugin registers one API object for the client and a service on scenes whose host metadata
 * declares it.
 */
#include "Leaderboards.h"

#include "LeaderboardRecords.h"
#include "foundation/DependencyScope.h"
#include "foundation/Serializer.h"
#include "plugins/users/UsersApi.h"
#include "scenes/RpcService.h"
#include "scenes/Scene.h"

namespace Galewind::Leaderboards {

namespace records {

// The map's values point into `value` and copy nothing, so the unpacked object must outlive the
// returned map.
std::map<std::string, const msgpack::object*> fieldsByKey(const msgpack::object& value)
{
    if (value.type != msgpack::type::MAP) {
        throw msgpack::type_error();
    }
    std::map<std::string, const msgpack::object*> fields;
    for (uint32_t i = 0; i < value.via.map.size; ++i) {
        const msgpack::object_kv& entry = value.via.map.ptr[i];
        fields[Galewind::details::readText(entry.key)] = &entry.val;
    }
    return fields;
}

namespace {

// A positive integer only.
uint64_t readCount(const msgpack::object& value)
{
    // Zero passes, since msgpack classes it as positive; -1 or 2.0 throws. Checking the type first
    // matters because the union member read below is only meaningful for this type.
    if (value.type != msgpack::type::POSITIVE_INTEGER) {
        throw msgpack::type_error();
    }
    return value.via.u64;
}

// An absent key leaves the target at its default. A key that is present with a nil value still
// reaches the reader, which decides whether it fits.
template <class Field>
void readIf(const std::map<std::string, const msgpack::object*>& fields, const char* key, Field&& read)
{
    const auto found = fields.find(key);
    if (found != fields.end()) {
        read(*found->second);
    }
}

}  // namespace

// Keys match exactly, case included: {"MMR": 1500, "mmr": 7} gives an MMR of 1500 and leaves the
// other fields at 0. The first two fields are signed and may be negative, while the totals go
// through readCount and may not.
ScoreData readScoreData(const msgpack::object& value)
{
    const auto fields = fieldsByKey(value);
    ScoreData data;
    readIf(fields, "MMR", [&](const msgpack::object& v) { data.MMR = Galewind::details::readInteger<int32_t>(v); });
    readIf(fields, "WinStreak",
           [&](const msgpack::object& v) { data.WinStreak = Galewind::details::readInteger<int32_t>(v); });
    readIf(fields, "TotalGamesPlayed", [&](const msgpack::object& v) { data.TotalGamesPlayed = readCount(v); });
    readIf(fields, "TotalGamesWon", [&](const msgpack::object& v) { data.TotalGamesWon = readCount(v); });
    readIf(fields, "TotalGamesLost", [&](const msgpack::object& v) { data.TotalGamesLost = readCount(v); });
    return data;
}

ScoreDocument readScoreDocument(const msgpack::object& value)
{
    const auto fields = fieldsByKey(value);
    ScoreDocument document;
    readIf(fields, "PlatformIds",
           [&](const msgpack::object& v) { document.PlatformIds = Galewind::details::readTextMap(v); });
    readIf(fields, "Rank", [&](const msgpack::object& v) { document.Rank = Galewind::details::readText(v); });
    readIf(fields, "Name", [&](const msgpack::object& v) { document.Name = Galewind::details::readText(v); });
    return document;
}

}  // namespace records

void writeLeaderboardQuery(obytestream& stream, const LeaderboardQuery& query)
{
    Serializer::serialize(stream, query);
}

GameLeaderboardResult readLeaderboardResult(const uint8_t* data, std::size_t size)
{
    std::size_t offset = 0;
    // The handle owns the memory behind the unpacked object, so it must live until as() has copied
    // the values into the result.
    msgpack::object_handle handle = Galewind::details::unpackBounded(data, size, offset);
    return handle.get().as<GameLeaderboardResult>();
}

namespace details {

LeaderboardService::LeaderboardService(std::weak_ptr<Scene> scene, std::shared_ptr<RpcService> rpc)
    : _scene(std::move(scene)), _rpc(std::move(rpc))
{
}

}  // namespace details

Leaderboard::Leaderboard(std::weak_ptr<Users::UsersApi> users) : ClientAPI(std::move(users), serviceType, "") {}

// Neither step can be cancelled by the caller, as both get the none token. The two empty callbacks
// mean that this API adds no work of its own when the service is set up or the scene goes away.
pplx::task<GameLeaderboardResult> Leaderboard::query(LeaderboardQuery query)
{
    return getService([](std::shared_ptr<Leaderboard>, std::shared_ptr<details::LeaderboardService>,
                         std::shared_ptr<Scene>) {},
                      [](std::shared_ptr<Leaderboard>, std::shared_ptr<Scene>) {},
                      pplx::cancellation_token::none())
        .then([query = std::move(query)](std::shared_ptr<details::LeaderboardService> service) {
            return service->rpcService()->rpc<GameLeaderboardResult>("leaderboard.query",
                                                                      pplx::cancellation_token::none(), query);
        });
}

PluginDescription LeaderboardPlugin::getDescription()
{
    return {"Leaderboard", "1.0.0"};
}

void LeaderboardPlugin::registerClientDependencies(ContainerBuilder& builder)
{
    builder
        .registerDependency<Leaderboard>([](const DependencyScope& scope) {
            // The constructor takes the users API as a weak pointer, so the shared one resolved
            // here is not handed over as ownership.
            return std::make_shared<Leaderboard>(scope.resolve<Users::UsersApi>());
        })
        .as<Leaderboard>()
        .lifetime = Lifetime::Singleton;
}

void LeaderboardPlugin::registerSceneDependencies(ContainerBuilder& builder, std::shared_ptr<Scene> scene)
{
    // Scenes without the metadata get no service, so they add nothing that a leaderboard query
    // could use.
    if (scene->getHostMetadata(metadataKey).empty()) {
        return;
    }
    builder
        .registerDependency<details::LeaderboardService>([](const DependencyScope& scope) {
            return std::make_shared<details::LeaderboardService>(scope.resolve<Scene>(), scope.resolve<RpcService>());
        })
        .lifetime = Lifetime::Singleton;
}

}  // namespace Galewind::Leaderboards
