// Matchmaking: `--gamefinder` adds the GameFinder plugin (with `--user`). Commands: find NAME
// [PROVIDER [HEX]] | find-cancel NAME | finder-statuses | finder-connect NAME | finder-disconnect NAME
// | finder-metrics NAME. Events: finder-status (finder, status), game-found (finder, token, players:
// the user ids of the list after the token, comma-separated), find-failed (finder, reason), and the
// outcome of each task as `<command>-done` (finder, outcome: "ok", "cancelled" or the failure's text)
// or finder-statuses (statuses "name=status,..."), finder-metrics (finder, metrics "key=value,...").
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/RecordReading.h"
#include "foundation/Serializer.h"
#include "plugins/gamefinder/GameFinderApi.h"
#include "plugins/gamefinder/GameFinderPlugin.h"

#include "testclient.h"

namespace {

using namespace Galewind;
using namespace Galewind::GameFinder;
using namespace testclient;

// The user ids of the player list that follows the token.
std::string playersOf(const std::shared_ptr<ScenePacket>& packet)
{
    // A list that cannot be read becomes a text in the players field, so game-found is still
    // emitted with its finder and token.
    try {
        msgpack::object_handle list = Serializer::deserializeObject(packet->stream);
        std::string users;
        // entries refers to memory owned by list, so list has to stay alive until the loop is
        // done.
        const msgpack::object_array& entries = Galewind::details::readArray(list.get());
        for (uint32_t i = 0; i < entries.size; ++i) {
            // Each player is itself an array whose first element is the user id. Players "a" and
            // "b" give "a,b", and an array without fields adds an empty id instead of failing.
            const auto& fields = Galewind::details::readArray(entries.ptr[i]);
            users += (users.empty() ? "" : ",") + (fields.size > 0 ? Galewind::details::readText(fields.ptr[0]) : "");
        }
        return users;
    } catch (const std::exception& failure) {
        return std::string("unreadable: ") + failure.what();
    }
}

// Active only with its flag: option sets it, configure and started act on it, and run recognises
// the active state by the resolved _finder. Status changes, found games and failed searches arrive
// through subscriptions, apart from the outcome of the task that a command started, so one find
// can produce events of both kinds.
class GameFinderArea : public CommandArea {
public:
    std::string usage() const override { return "  --gamefinder  the GameFinder plugin (needs --user)\n"; }
    int option(int, char** argv, int i) override
    {
        if (std::string(argv[i]) != "--gamefinder") {
            return 0;
        }
        _enabled = true;
        return 1;
    }
    void configure(Configuration& configuration) override
    {
        if (_enabled) {
            configuration.addPlugin(new GameFinderPlugin());
        }
    }
    void started(ProgramContext& program) override
    {
        // The flag is tested before resolving, so with the flag given a failure to resolve is not
        // caught here but passes to the caller.
        if (!_enabled) {
            return;
        }
        _finder = program.client->dependencyResolver().resolve<GameFinderApi>();
        _subscriptions.push_back(_finder->onStatusChanged([](GameFinderStatusChangedEvent changed) {
            emit("finder-status", {{"finder", changed.gameFinder}, {"status", std::to_string(static_cast<int>(changed.status))}});
        }));
        // The token is already a field of the event, while the players are decoded from the
        // packet's stream. Decoding moves that stream forward, so it is done once per event.
        _subscriptions.push_back(_finder->onGameFound([](GameFoundEvent found) {
            emit("game-found", {{"finder", found.gameFinder}, {"token", found.connectionToken}, {"players", playersOf(found.packet)}});
        }));
        _subscriptions.push_back(_finder->onFindGameFailed([](FindGameFailedEvent failed) {
            emit("find-failed", {{"finder", failed.gameFinder}, {"reason", failed.reason}});
        }));
    }
    bool run(ProgramContext&, const std::string& verb, std::istringstream& args) override
    {
        if (!_finder) {
            return false;
        }
        std::string name, second, third;
        args >> name >> second >> third;
        const auto none = pplx::cancellation_token::none();
        if (verb == "find") {
            std::vector<uint8_t> data;
            // The hex data is optional: without it data stays empty and the writer below adds no
            // bytes. Hex that is given but malformed is refused before the search starts.
            if (!third.empty() && !unhex(third, data)) {
                throw std::runtime_error("usage: find NAME [PROVIDER [HEX]]");
            }
            settle(_finder->findGame(name, second, [data](obytestream& stream) {
                stream.write(data.data(), static_cast<std::streamsize>(data.size()));
            }), "find-done", {{"finder", name}});
        } else if (verb == "find-cancel") {
            // Emits nothing itself and does not wait for the search to end.
            _finder->cancel(name);
        } else if (verb == "finder-statuses") {
            // Copied into an ordered map so that the output is sorted by finder name, whatever
            // order finderStatuses returns.
            std::map<std::string, int> sorted;
            for (const auto& [finder, status] : _finder->finderStatuses()) {
                sorted[finder] = static_cast<int>(status.status);
            }
            std::string text;
            for (const auto& [finder, status] : sorted) {
                text += (text.empty() ? "" : ",") + finder + "=" + std::to_string(status);
            }
            emit("finder-statuses", {{"statuses", text}});
        } else if (verb == "finder-connect") {
            settle(_finder->connectFinder(name, none), "finder-connect-done", {{"finder", name}});
        } else if (verb == "finder-disconnect") {
            settle(_finder->disconnectFinder(name, none), "finder-disconnect-done", {{"finder", name}});
        } else if (verb == "finder-metrics") {
            // The name is captured by value because the continuation can run after run has
            // returned and its locals are gone. Failures go to finder-metrics-done, so
            // finder-metrics appears only with values that were read.
            _finder->getMetrics(name, none).then([name](pplx::task<std::map<std::string, int32_t>> done) {
                try {
                    std::string text;
                    for (const auto& [key, value] : done.get()) {
                        text += (text.empty() ? "" : ",") + key + "=" + std::to_string(value);
                    }
                    emit("finder-metrics", {{"finder", name}, {"metrics", text}});
                } catch (...) {
                    emit("finder-metrics-done", {{"finder", name}, {"outcome", outcomeText(std::current_exception())}});
                }
            });
        } else {
            return false;
        }
        return true;
    }

private:
    bool _enabled = false;
    // Null until started has resolved it, and for good without the flag; run then returns false so
    // that the verb counts as not handled here.
    std::shared_ptr<GameFinderApi> _finder;
    std::vector<Subscription> _subscriptions;
};

RegisterArea<GameFinderArea> gameFinderAreaRegistration;

}  // namespace
