// Leaderboards: ranked score lists the backend keeps per board. One API object per client connects
// the leaderboard scene on first use and queries it with "leaderboard.query"; the scene's service
// holds the scene's remote procedures.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <pplx/pplxtasks.h>

#include "foundation/ByteStream.h"
#include "scenes/ClientAPI.h"
#include "scenes/Plugin.h"

// The game's score records: the values of one player's row, and the document kept beside them.
// On the wire each is a map with text keys; absent keys keep the defaults, unknown keys are ignored.
struct ScoreData {
    int32_t MMR = 0;
    int32_t WinStreak = 0;
    uint64_t TotalGamesPlayed = 0;
    uint64_t TotalGamesWon = 0;
    uint64_t TotalGamesLost = 0;
};

struct ScoreDocument {
    std::map<std::string, std::string> PlatformIds;  // platform name -> the player's id there
    std::string Rank;
    std::string Name;
};

namespace Galewind {
class RpcService;
class Scene;
}

namespace Galewind::Leaderboards {

// A scene host's metadata key that declares the service, and the type the API locates it by.
inline constexpr const char* metadataKey = "galewind.leaderboard";
inline constexpr const char* serviceType = "galewind.plugins.leaderboards";

struct ScoreCondition {
    int8_t kind = 0;
    std::string field;
    float value = 0;
};

struct FieldCondition {
    std::string field;
    std::vector<std::string> values;
};

// What the client asks; on the wire an array of 10 whose last element is `queryFlag` and whose
// ninth is `selector`.
struct LeaderboardQuery {
    std::string anchorId;
    std::vector<ScoreCondition> scoreConditions;
    std::vector<FieldCondition> fieldConditions;
    int32_t pageSize = 1;
    int32_t offset = 0;
    std::string boardName;
    std::vector<std::string> idList;
    int8_t direction = 1;
    bool queryFlag = false;
    std::string selector;
};

template <class TScore, class TDocument>
struct ScoreRecord {
    std::string id;
    TScore scores{};
    int64_t recordStamp = 0;
    TDocument document{};
};

template <class TScore, class TDocument>
struct LeaderboardEntry {
    int32_t position = 0;
    ScoreRecord<TScore, TDocument> score;
};

template <class TScore, class TDocument>
struct LeaderboardResult {
    std::string boardName;
    std::vector<LeaderboardEntry<TScore, TDocument>> entries;
    std::string nextPage;
    std::string previousPage;
    int64_t total = 0;
};

using GameLeaderboardResult = LeaderboardResult<ScoreData, ScoreDocument>;

// The wire forms: the query as packed, and a reply read whole (msgpack's type error, and no
// result, for anything that does not fit).
void writeLeaderboardQuery(obytestream& stream, const LeaderboardQuery& query);
GameLeaderboardResult readLeaderboardResult(const uint8_t* data, std::size_t size);

namespace details {

class LeaderboardService {
public:
    LeaderboardService(std::weak_ptr<Scene> scene, std::shared_ptr<RpcService> rpc);
    const std::shared_ptr<RpcService>& rpcService() const { return _rpc; }

private:
    std::weak_ptr<Scene> _scene;
    std::shared_ptr<RpcService> _rpc;
};

}  // namespace details

class Leaderboard : public ClientAPI<Leaderboard, details::LeaderboardService> {
public:
    explicit Leaderboard(std::weak_ptr<Users::UsersApi> users);
    ~Leaderboard() override = default;

    pplx::task<GameLeaderboardResult> query(LeaderboardQuery query);
};

class LeaderboardPlugin : public IPlugin {
public:
    PluginDescription getDescription() override;
    void registerClientDependencies(ContainerBuilder& builder) override;
    void registerSceneDependencies(ContainerBuilder& builder, std::shared_ptr<Scene> scene) override;
};

}  // namespace Galewind::Leaderboards
