// The game-session connection as the game makes it, on the GameSession of `--gamesessions`, and
// spectating on the connected session's scene (`--spectate` adds the Spectate plugin).
//
// Commands: gs-connect TOKEN [tunnel] | gs-cancel [N] (the token of connection N, counted from 1;
// the last one without N) | gs-disconnect | gs-peer SESSION-ID (base64 of 16 bytes, as the backend
// shows it) | gs-host-send ROUTE-HANDLE HEX (a scene message to
// the host's route of that handle over the link) | gs-show |
// spectate-send TYPE SEQUENCE HEX | spectate-subscribe | spectate-get FIRST COUNT | spectate-stop.
// Events: gs-role and gs-tunnel (isHost, endpoint, hostData), gs-player (user, status, data, host)
// and gs-allready from the GameSession's events; gs-connect-done (outcome, isHost, endpoint,
// hostData), gs-disconnect-done (outcome), gs-peer (sessionId) or gs-peer-done (outcome),
// gs-host-sent (route), gs-show (scene, routes: the scene's own "name:handle;...", hostPeer: the
// peer's session id, relayed, isHost),
// spectate-frames (count, frames "type:sequence:data-hex:origin-hex;...") for each push,
// spectate-none (scene) for a session scene without spectating, spectate-subscribed (stored),
// spectate-got (lists "index=frames;..."), spectate-done (op, outcome).
#include <algorithm>
#include <memory>
#include <mutex>

#include <cpprest/asyncrt_utils.h>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/DependencyScope.h"
#include "foundation/Serializer.h"
#include "plugins/gamesessions/GameSession.h"
#include "plugins/spectate/SpectatePlugin.h"
#include "plugins/spectate/SpectateService.h"
#include "scenes/Route.h"
#include "scenes/RpcService.h"
#include "scenes/ScenePeer.h"

#include "testclient.h"

namespace {

using namespace Galewind;
using namespace Galewind::GameSessions;
using namespace Galewind::Spectate;
using namespace testclient;

// Gives gs-role, gs-tunnel and a successful gs-connect-done the same three fields, so the event
// and the connect result can be compared field by field. The flag is written as 1 or 0.
Fields parameterFields(const GameSessionConnectionParameters& parameters)
{
    return {{"isHost", parameters.isHost ? "1" : "0"},
            {"endpoint", parameters.endpoint},
            {"hostData", parameters.hostData}};
}

// Each frame ends with a semicolon, the last one too, and an empty vector gives an empty text.
// Data and origin go out as hex because raw bytes could contain the colon or semicolon that
// separate the parts. A frame of type 1, sequence 7 and data bytes 01 02 becomes "1:7:0102:", then
// the origin's hex and ";".
std::string framesText(const std::vector<Frame>& frames)
{
    std::string text;
    for (const Frame& frame : frames) {
        text += std::to_string(frame.frameType) + ":" + std::to_string(frame.sequence) + ":" +
                hex(reinterpret_cast<const uint8_t*>(frame.data.data()), frame.data.size()) + ":" +
                hex(frame.origin.data(), frame.origin.size()) + ";";
    }
    return text;
}

// Works in stages that build on each other: option records the flag, configure adds the plugin
// from it, started resolves the session and subscribes to its events, and run starts operations on
// that session. Results of asynchronous operations are emitted from task continuations, after run
// has returned, so a true result from run means only that the command was accepted.
class GameConnectionArea : public CommandArea {
public:
    std::string usage() const override { return "  --spectate  the Spectate plugin\n"; }
    int option(int, char** argv, int i) override
    {
        if (std::string(argv[i]) != "--spectate") {
            return 0;
        }
        _spectate = true;
        return 1;
    }
    void configure(Configuration& configuration) override
    {
        // Reads the flag set by option, so the arguments have to be parsed before this runs.
        if (_spectate) {
            configuration.addPlugin(new SpectatePlugin());
        }
    }
    void started(ProgramContext& program) override
    {
        // A failed resolve leaves _session null and nothing subscribed. run tests that pointer and
        // then declines every verb, so the area stays inactive instead of stopping the program.
        try {
            _session = program.client->dependencyResolver().resolve<GameSession>();
        } catch (const std::exception&) {
            return;  // without --gamesessions
        }
        // These handlers capture nothing and only turn the event into output, so they depend on no
        // state of the area.
        _subscriptions.push_back(_session->onRoleReceived.subscribe(
            [](GameSessionConnectionParameters parameters) { emit("gs-role", parameterFields(parameters)); }));
        _subscriptions.push_back(_session->onTunnelOpened.subscribe(
            [](GameSessionConnectionParameters parameters) { emit("gs-tunnel", parameterFields(parameters)); }));
        _subscriptions.push_back(_session->onPlayerStateChanged.subscribe([](SessionPlayer player, std::string data) {
            emit("gs-player", {{"user", player.userId}, {"status", std::to_string(player.status)}, {"data", data},
                               {"host", player.isHost ? "1" : "0"}});
        }));
        _subscriptions.push_back(_session->onAllPlayersReady.subscribe([] { emit("gs-allready", {}); }));
        if (_spectate) {
            // Frames come from a service that belongs to the scene, not to the session, so the
            // frame subscription can only be made once a scene exists. The handler repeats this
            // for each scene created and captures this to reach the mutex and the list of frame
            // subscriptions.
            _subscriptions.push_back(_session->onSceneCreated.subscribe([this](std::shared_ptr<Scene> scene) {
                std::shared_ptr<SpectateService> service;
                // A scene without the service makes resolve throw. The exception is caught here
                // and reported as an event, so it does not escape into the code that raised
                // onSceneCreated.
                try {
                    service = scene->dependencyResolver().resolve<SpectateService>();
                } catch (const std::exception&) {
                    emit("spectate-none", {{"scene", scene->id()}});
                    return;
                }
                // Held over both the subscribe and the push_back. The frame handler does not take
                // this mutex itself, so frames that arrive meanwhile do not wait for it.
                std::lock_guard<std::mutex> lock(_mutex);
                _frameSubscriptions.push_back(service->onFramesReceived.subscribe([](std::vector<Frame> frames) {
                    emit("spectate-frames", {{"count", std::to_string(frames.size())}, {"frames", framesText(frames)}});
                }));
            }));
        }
    }
    bool run(ProgramContext&, const std::string& verb, std::istringstream& args) override
    {
        if (!_session) {
            return false;
        }
        std::string first, second, third;
        // Words missing from the line leave their strings empty, and the branches below use that
        // to recognise an omitted argument. Words after the third are ignored.
        args >> first >> second >> third;
        const auto none = pplx::cancellation_token::none();
        if (verb == "gs-connect") {
            // Copies of a cancellation_token_source share one state, so cancelling the copy kept
            // in _connections also cancels the token given to the connect call.
            pplx::cancellation_token_source source;
            {
                // The source is stored before the connect starts, so gs-cancel can reach it from
                // the first moment and a failed attempt still keeps its number. The block releases
                // the mutex before the call below, because the scene-created handler locks the
                // same mutex, which is not recursive.
                std::lock_guard<std::mutex> lock(_mutex);
                _connections.push_back(source);
            }
            // Only the exact word "tunnel" as second argument asks for a tunnel; any other word
            // counts as not given.
            _session->connectToGameSession(first, "", second == "tunnel", source.get_token())
                .then([](pplx::task<GameSessionConnectionParameters> done) {
                    // The continuation takes the task itself, so it also runs when the connect
                    // fails or is cancelled. get() rethrows that failure here, which both yields
                    // the outcome text and marks the exception as observed; pplx ends the process
                    // over an exception nobody observed.
                    try {
                        Fields fields{{"outcome", "ok"}};
                        for (const auto& field : parameterFields(done.get())) {
                            fields.push_back(field);
                        }
                        emit("gs-connect-done", fields);
                    } catch (...) {
                        emit("gs-connect-done", {{"outcome", outcomeText(std::current_exception())}});
                    }
                });
        } else if (verb == "gs-cancel") {
            std::lock_guard<std::mutex> lock(_mutex);
            // With three connections made, a bare gs-cancel gives 3 and cancels index 2, while
            // "gs-cancel 1" cancels index 0. With none made, the bare form gives 0, which the
            // check below rejects before the subtraction could wrap around.
            const std::size_t number = first.empty() ? _connections.size() : std::stoul(first);
            if (number == 0 || number > _connections.size()) {
                throw std::runtime_error("usage: gs-cancel [N] (a connection made so far)");
            }
            _connections[number - 1].cancel();
        } else if (verb == "gs-host-send") {
            std::vector<uint8_t> payload;
            const std::shared_ptr<IP2PScenePeer> host = _session->hostPeer();
            const std::shared_ptr<Scene> scene = _session->scene();
            // The digit test comes first because stoul by itself would accept a sign or trailing
            // letters, as in "12ab". unhex fills payload as part of this condition, so payload is
            // ready once the check has passed.
            if (first.empty() || first.find_first_not_of("0123456789") != std::string::npos || !unhex(second, payload) ||
                !host || !scene) {
                throw std::runtime_error("usage: gs-host-send ROUTE-HANDLE HEX (with a host peer)");
            }
            // By handle, as a peer may address any route of the host's scene.
            const uint8_t sceneHandle = host->handle();
            const uint16_t routeHandle = static_cast<uint16_t>(std::stoul(first));
            // The writer holds its own copies of the handles and the payload, so it does not
            // depend on this command's locals. The scene handle goes first, then the route handle,
            // then the payload bytes with no length in front.
            host->connection()->send(
                [sceneHandle, routeHandle, payload](obytestream& stream) {
                    stream << sceneHandle << routeHandle;
                    stream.write(payload.data(), static_cast<std::streamsize>(payload.size()));
                },
                0, PacketPriority::Medium, PacketReliability::ReliableOrdered, SendMetadata(scene));
            // Emitted as soon as send has returned; it does not show that the host received the
            // message.
            emit("gs-host-sent", {{"route", first}});
        } else if (verb == "gs-disconnect") {
            settle(_session->disconnectFromGameSession(none), "gs-disconnect-done", {});
        } else if (verb == "gs-peer") {
            std::vector<unsigned char> bytes;
            SessionId id{};
            // A decoding failure leaves bytes empty, so the length check below answers malformed
            // base64 and a wrong length with the same usage text. That check also keeps the copy
            // within the fixed-size id.
            try {
                bytes = utility::conversions::from_base64(first);
            } catch (const std::exception&) {
            }
            if (bytes.size() != id.size()) {
                throw std::runtime_error("usage: gs-peer SESSION-ID (base64 of 16 bytes)");
            }
            std::copy(bytes.begin(), bytes.end(), id.begin());
            _session->openP2PConnectionToPeer(id, none).then(
                [](pplx::task<std::shared_ptr<IP2PScenePeer>> done) {
                    try {
                        emit("gs-peer", {{"sessionId", done.get()->sessionId()}});
                    } catch (...) {
                        emit("gs-peer-done", {{"outcome", outcomeText(std::current_exception())}});
                    }
                });
        } else if (verb == "gs-show") {
            const std::shared_ptr<Scene> scene = _session->scene();
            const std::shared_ptr<IP2PScenePeer> peer = _session->hostPeer();
            std::string routes;
            // Before a session scene exists, the route list and the scene id stay empty and the
            // event is still emitted.
            if (scene) {
                for (const std::shared_ptr<Route>& route : scene->localRoutes()) {
                    routes += route->name() + ":" + std::to_string(route->handle()) + ";";
                }
            }
            // A relayed value of 0 stands for a direct peer as well as for no peer; an empty
            // hostPeer tells the two apart.
            emit("gs-show", {{"scene", scene ? scene->id() : ""},
                             {"routes", routes},
                             {"hostPeer", peer ? peer->sessionId() : ""},
                             {"relayed", peer && peer->isRelayed() ? "1" : "0"},
                             {"isHost", _session->isHost() ? "1" : "0"}});
        } else if (verb.rfind("spectate-", 0) == 0) {
            spectate(verb, first, second, third);
        } else {
            return false;
        }
        return true;
    }

private:
    // Looks up the scene and its service on every call instead of caching them, so a command uses
    // the session's current scene. A missing scene or service throws, which ends the command
    // before any request is sent.
    std::shared_ptr<RpcService> rpc() const
    {
        const std::shared_ptr<Scene> scene = _session->scene();
        if (!scene) {
            throw std::runtime_error("no session scene");
        }
        return scene->dependencyResolver().resolve<SpectateService>()->rpcService();
    }

    void spectate(const std::string& verb, const std::string& first, const std::string& second,
                  const std::string& third)
    {
        const auto none = pplx::cancellation_token::none();
        if (verb == "spectate-send") {
            std::vector<uint8_t> data;
            if (!unhex(third, data)) {
                throw std::runtime_error("usage: spectate-send TYPE SEQUENCE HEX");
            }
            const int32_t frameType = std::stoi(first);
            const uint64_t sequence = std::stoull(second);
            // Packs the argument as a list of frames that holds one frame of three fields.
            // "spectate-send 1 7 0A0B" gives [[1, 7, two bytes]]. The origin shown for received
            // frames is not among the fields sent.
            const StreamWriter writer = [frameType, sequence, data](obytestream& stream) {
                Galewind::details::PackSink sink{stream};
                msgpack::packer<Galewind::details::PackSink> packer(sink);
                packer.pack_array(1);
                packer.pack_array(3);
                packer.pack(frameType), packer.pack(sequence);
                // The binary header announces the length and the body follows without one, so both
                // calls have to use the same size.
                packer.pack_bin(static_cast<uint32_t>(data.size()));
                packer.pack_bin_body(reinterpret_cast<const char*>(data.data()), static_cast<uint32_t>(data.size()));
            };
            settle(rpc()->rpc(SpectateNames::sendFrames, none, writer), "spectate-done", {{"op", "send"}});
        } else if (verb == "spectate-subscribe") {
            // Success and failure use different events: spectate-subscribed carries the number,
            // spectate-done the failure.
            rpc()->rpc<uint64_t>(SpectateNames::subscribeToFrames, none).then([](pplx::task<uint64_t> done) {
                try {
                    emit("spectate-subscribed", {{"stored", std::to_string(done.get())}});
                } catch (...) {
                    emit("spectate-done", {{"op", "subscribe"}, {"outcome", outcomeText(std::current_exception())}});
                }
            });
        } else if (verb == "spectate-get") {
            rpc()->rpc<std::vector<FrameList>>(SpectateNames::getFrames, none, std::stoull(first), std::stoull(second))
                .then([](pplx::task<std::vector<FrameList>> done) {
                    try {
                        std::string text;
                        for (const FrameList& list : done.get()) {
                            // Each list ends with a bar and each frame inside it with a semicolon,
                            // so the nesting can be split again. A list for index 6 without frames
                            // reads "6=|".
                            text += std::to_string(list.sequence) + "=" + framesText(list.frames) + "|";
                        }
                        emit("spectate-got", {{"lists", text}});
                    } catch (...) {
                        emit("spectate-done", {{"op", "get"}, {"outcome", outcomeText(std::current_exception())}});
                    }
                });
        } else if (verb == "spectate-stop") {
            settle(rpc()->rpc<void>(SpectateNames::stop, none), "spectate-done", {{"op", "stop"}});
        } else {
            throw std::runtime_error("usage: spectate-send|spectate-subscribe|spectate-get|spectate-stop");
        }
    }

    bool _spectate = false;
    std::shared_ptr<GameSession> _session;
    std::vector<Subscription> _subscriptions;
    mutable std::mutex _mutex;  // guards the members below
    // Only grows: entry N-1 belongs to the Nth gs-connect, finished or not, so the numbers given
    // to gs-cancel stay valid.
    std::vector<pplx::cancellation_token_source> _connections;
    std::vector<Subscription> _frameSubscriptions;
};

// Constructed during static initialisation; nothing else in this file refers to the area.
RegisterArea<GameConnectionArea> gameConnectionAreaRegistration;

}  // namespace
