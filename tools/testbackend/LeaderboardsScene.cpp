/*
 * Loads ranked boards from a JSON file, keeps them in memory and answers paged msgpack queries
 * over them. The option handler fills the settings, and the scene takes them over in its
 * constructor, so the option must have been applied by then. After that `rank` rewrites the rating
 * board and `query` reads whichever board it is asked for, both under one mutex. The other boards
 * stay as loaded.
 */
#include "LeaderboardsScene.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "EventLog.h"
#include "JsonData.h"

namespace testbackend {

namespace {

// Expects the member to be present: `readBoards` checks `has_field` first and supplies the default
// itself. A text or a fraction such as 1.5 throws, and the message ends up in the row's error.
int64_t wholeMember(const web::json::value& row, const char* name)
{
    if (!row.at(name).is_integer()) {
        throw std::runtime_error(std::string("'") + name + "' is not a whole number");
    }
    return row.at(name).as_number().to_int64();
}

// Only an absent member becomes an empty object. One that is present as null or any other type
// throws, so a mistake in the file is reported and not read as empty.
web::json::value objectMember(const web::json::value& row, const char* name)
{
    if (!row.has_field(name)) {
        return web::json::value::object();
    }
    if (!row.at(name).is_object()) {
        throw std::runtime_error(std::string("'") + name + "' is not an object");
    }
    return row.at(name);
}

// Builds the whole map before returning it. One bad board or row throws and discards everything
// read so far, so the caller gets either a complete set of boards or none.
std::map<std::string, std::vector<LeaderboardRow>> readBoards(const std::string& path)
{
    const web::json::value document = readJsonFile(path);
    if (!document.is_object()) {
        throw std::runtime_error("not an object of boards");
    }
    std::map<std::string, std::vector<LeaderboardRow>> boards;
    for (const auto& [name, rows] : document.as_object()) {
        if (!rows.is_array()) {
            throw std::runtime_error("board '" + name + "': not an array of rows");
        }
        // Indexing creates the board even when its array has no rows, so `query` answers an empty
        // page for it and not the unknown board error.
        std::vector<LeaderboardRow>& board = boards[name];
        for (std::size_t i = 0; i < rows.as_array().size(); ++i) {
            const web::json::value& row = rows.as_array().at(i);
            try {
                if (!row.is_object() || !row.has_field("id") || !row.at("id").is_string()) {
                    throw std::runtime_error("not an object with a text 'id'");
                }
                LeaderboardRow read;
                read.id = row.at("id").as_string();
                // The default is the row's place in the file, counted from 1, whatever positions
                // the other rows name. If the first row says 5 and the second says nothing, the
                // second gets 2 and sorts ahead of the first.
                read.position = row.has_field("position") ? wholeMember(row, "position") : static_cast<int64_t>(i + 1);
                read.stamp = row.has_field("stamp") ? wholeMember(row, "stamp") : 0;
                read.scores = objectMember(row, "scores");
                read.document = objectMember(row, "document");
                board.push_back(std::move(read));
            } catch (const std::exception& failure) {
                // Adds the board and the row number, from 1, to the inner message, as in "board
                // 'x' row 2: 'stamp' is not a whole number".
                throw std::runtime_error("board '" + name + "' row " + std::to_string(i + 1) + ": " + failure.what());
            }
        }
        // `query` pages by index, so the vector itself has to be in position order. The stable
        // sort keeps rows of equal position in file order. Positions are not renumbered, so gaps
        // and duplicates from the file remain.
        std::stable_sort(board.begin(), board.end(),
                         [](const LeaderboardRow& a, const LeaderboardRow& b) { return a.position < b.position; });
    }
    return boards;
}

}  // namespace

std::vector<Option> leaderboardOptions(LeaderboardSettings& settings)
{
    return {
        {"--leaderboard", "FILE", "the leaderboards scene's boards: a JSON object of rows by board name",
         [&settings](const std::string& path) {
             try {
                 // Assigned only after the whole file has been read, so a failure leaves the
                 // earlier boards in place. A second use of the option replaces the boards and
                 // does not merge them.
                 settings.boards = readBoards(path);
                 return true;
             } catch (const std::exception& failure) {
                 std::fprintf(stderr, "testbackend: leaderboard file '%s': %s\n", path.c_str(), failure.what());
                 return false;
             }
         }},
    };
}

LeaderboardsScene::LeaderboardsScene(LeaderboardSettings settings) : _settings(std::move(settings))
{
    // Indexing adds an empty rating board when the file had none and leaves a loaded one alone. A
    // query before the first `rank` therefore gets an empty page with total 0.
    _settings.boards[ratingBoard];
}

// Removes the player's old row, then inserts a fresh one, so an id that is already listed moves
// and is not doubled. With A 1500, B 1400 and C 1400, ranking B at 1400 again gives A, C, B.
// Nothing of the old row is kept: scores and document hold just the new rating and name, and the
// stamp is 0.
void LeaderboardsScene::rank(const std::string& userId, const std::string& name, int rating)
{
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<LeaderboardRow>& rows = _settings.boards[ratingBoard];
    auto row = std::find_if(rows.begin(), rows.end(), [&](const LeaderboardRow& r) { return r.id == userId; });
    if (row != rows.end()) rows.erase(row);
    LeaderboardRow entered;
    entered.id = userId;
    entered.scores = web::json::value::object();
    entered.scores["MMR"] = web::json::value::number(rating);
    entered.document = web::json::value::object();
    entered.document["Name"] = web::json::value::string(name);
    // File rows may lack an "MMR" or hold something else there. They count as 0, so they neither
    // throw nor stand above a positive rating.
    const auto ratingOf = [](const LeaderboardRow& r) {
        return r.scores.has_field("MMR") && r.scores.at("MMR").is_integer() ? r.scores.at("MMR").as_integer() : 0;
    };
    // After the rows of an equal or higher rating: a rating reached later stays below.
    const auto at = std::find_if(rows.begin(), rows.end(), [&](const LeaderboardRow& r) { return ratingOf(r) < rating; });
    rows.insert(at, std::move(entered));
    // The removal and the insertion both shift rows, so the whole board is renumbered. This also
    // replaces positions that came from the file.
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i].position = static_cast<int64_t>(i + 1);
}

void LeaderboardsScene::addTo(BuiltInScenes& scenes)
{
    scenes.addService("galewind.plugins.leaderboards", [](const std::string&) { return std::string(sceneId); });
}

std::map<std::string, std::string> LeaderboardsScene::metadata(const std::string&) const
{
    return {{rpc::metadataKey, rpc::version}, {"galewind.leaderboard", "1"}};
}

// The handler holds a plain pointer to this scene, so the scene must outlive the returned
// procedures. The pointer is const, so a query cannot change the boards through it.
std::map<std::string, Procedure> LeaderboardsScene::procedures(const std::string&)
{
    const LeaderboardsScene* self = this;
    return {{"leaderboard.query", [self](const Call& call, Reply reply) { self->query(call, std::move(reply)); }}};
}

// Works in three steps: decode the arguments, choose row indexes, pack the rows. Decoding errors
// and unknown boards are answered through `reply` and do not throw to the caller.
void LeaderboardsScene::query(const Call& call, Reply reply) const
{
    std::string anchorId;
    std::string boardName;
    int64_t pageSize = 0;
    int64_t offset = 0;
    int64_t direction = 1;
    bool queryFlag = false;
    std::string selector;
    try {
        const auto values = readArguments(call.arguments);
        // Six items are enough because the board name at index 5 is the last required one. Items 7
        // to 9 are read only when present, and items 1, 2 and 6 are not looked at.
        if (values.empty() || values[0].get().type != msgpack::type::ARRAY || values[0].get().via.array.size < 6) {
            throw std::runtime_error("the query is not an array of 10");
        }
        // Points into memory owned by `values`, so it is used only inside this block. The texts
        // are copied out by `as`, which throws on a wrong type and so leads to the error reply
        // below.
        const msgpack::object* fields = values[0].get().via.array.ptr;
        anchorId = fields[0].as<std::string>();
        pageSize = fields[3].as<int64_t>();
        offset = fields[4].as<int64_t>();
        boardName = fields[5].as<std::string>();
        const uint32_t items = values[0].get().via.array.size;
        if (items > 7) direction = fields[7].as<int64_t>();
        if (items > 8) selector = fields[8].as<std::string>();
        if (items > 9) queryFlag = fields[9].as<bool>();
    } catch (const std::exception& failure) {
        reply.error(std::string("Bad query: ") + failure.what());
        return;
    }
    // Written before the board is looked up, so queries for unknown boards are recorded too. The
    // flag and the selector are recorded here and have no effect on the answer.
    writeEvent("leaderboard-query", {{"client", call.client}, {"board", boardName}, {"anchor", anchorId},
                                     {"direction", direction}, {"queryFlag", queryFlag ? 1 : 0}, {"selector", selector}});
    // Held until the reply has been handed over, because `rows` refers to the stored board and
    // `rank` may move its elements.
    std::lock_guard<std::mutex> lock(_mutex);
    const auto board = _settings.boards.find(boardName);
    if (board == _settings.boards.end()) {
        reply.error("Unknown leaderboard '" + boardName + "'");
        return;
    }
    const std::vector<LeaderboardRow>& rows = board->second;
    const int64_t count = static_cast<int64_t>(rows.size());
    const int64_t size = std::max<int64_t>(pageSize, 0);
    // An offset outside the board is pulled to its nearest end, and the page is cut there. With 10
    // rows, offset 8 and page size 5, `first` is 8 and `last` is 10, so two rows are answered. A
    // negative page size counts as 0.
    int64_t first = std::clamp<int64_t>(offset, 0, count);
    int64_t last = std::min(count, first + size);
    // The rows of the answer, by index into the board.
    std::vector<int64_t> page;
    if (anchorId.empty()) {
        for (int64_t i = first; i < last; ++i) {
            page.push_back(i);
        }
    } else {
        // With an anchor the offset plays no part, and an anchor that is not on the board leaves
        // the page empty.
        const auto anchor = std::find_if(rows.begin(), rows.end(), [&](const LeaderboardRow& r) { return r.id == anchorId; });
        if (anchor != rows.end()) {
            // Direction 1: the anchor row and the rows below it; 0: the anchor row and the rows
            // above it, nearest first.
            const int64_t at = anchor - rows.begin();
            for (int64_t n = 0; n < size; ++n) {
                // From index 3 with page size 3, direction 0 takes 3, 2, 1 and any other value
                // takes 3, 4, 5. The walk stops at either end of the board, so the page may be
                // shorter.
                const int64_t i = direction == 0 ? at - n : at + n;
                if (i < 0 || i >= count) {
                    break;
                }
                page.push_back(i);
            }
        }
    }
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    // Each array header must match the number of values packed after it, so adding a field means
    // raising its count as well.
    packer.pack_array(5);
    packer.pack(boardName);
    packer.pack_array(static_cast<uint32_t>(page.size()));
    for (const int64_t i : page) {
        const LeaderboardRow& row = rows[static_cast<std::size_t>(i)];
        packer.pack_array(2);
        packer.pack(row.position);
        packer.pack_array(4);
        packer.pack(row.id);
        packJson(packer, row.scores);
        packer.pack(row.stamp);
        packJson(packer, row.document);
    }
    packer.pack("");
    packer.pack("");
    // The size of the whole board, not of the page, so a client can tell how many rows lie beyond
    // it.
    packer.pack(count);
    reply.result(Bytes(buffer.data(), buffer.data() + buffer.size()));
}

}  // namespace testbackend
