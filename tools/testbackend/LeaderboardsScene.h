// The built-in "leaderboards" scene: "leaderboard.query" over the boards of `--leaderboard FILE`.
//
// The file is a JSON object by board name; each board an array of rows {"id", "scores" (object),
// "stamp" (whole number), "document" (object)}, with an optional "position" (default: the row's
// place in the board, from 1). A query [anchorId, scoreConditions, fieldConditions, pageSize,
// offset, boardName, ...] answers the board's rows ordered by position: the page of at most
// `pageSize` rows around `anchorId` when it is set (none when the board has no such row), else
// from `offset`. The reply is [boardName, [[position, [id, scores, stamp, document]]...], "", "",
// total]; an unknown board gets the error "Unknown leaderboard '<name>'".
//
// The rating board ("mf2rating", the game's board) is always kept, empty unless the file fills it:
// `rank` enters or moves a player on it, with {"MMR": rating} and {"Name": name}, the board then
// ordered by rating (highest first, equal ratings in the order they were reached) and numbered
// from 1.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <cpprest/json.h>

#include "BuiltInScenes.h"
#include "Options.h"

namespace testbackend {

struct LeaderboardRow {
    int64_t position = 0;
    std::string id;
    web::json::value scores;
    int64_t stamp = 0;
    web::json::value document;
};

struct LeaderboardSettings {
    std::map<std::string, std::vector<LeaderboardRow>> boards;
};

// --leaderboard FILE
std::vector<Option> leaderboardOptions(LeaderboardSettings& settings);

class LeaderboardsScene : public SceneKind {
public:
    static constexpr const char* sceneId = "leaderboards";

    static constexpr const char* ratingBoard = "mf2rating";

    explicit LeaderboardsScene(LeaderboardSettings settings);
    // Hosts "galewind.plugins.leaderboards".
    void addTo(BuiltInScenes& scenes);

    // The player's rating on the rating board, as the ranked results set it.
    void rank(const std::string& userId, const std::string& name, int rating);

    bool plays(const std::string& id) const override { return id == sceneId; }
    std::map<std::string, std::string> metadata(const std::string& id) const override;
    std::map<std::string, Procedure> procedures(const std::string& id) override;

private:
    void query(const Call& call, Reply reply) const;

    mutable std::mutex _mutex;  // guards the boards: `rank` changes them while queries read
    LeaderboardSettings _settings;
};

}  // namespace testbackend
