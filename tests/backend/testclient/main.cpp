// A client program for the backend's two-process tests: one Client set up by its options, commands
// on standard input, one JSON object per line on standard output. The main-thread dispatcher is
// pumped every 10 ms, as the game does.
//
// Options: --http URL (the backend), --no-encryption, --tunnel-server-port N, and those of the command
// areas (testclient.h): each area is a file of its own that adds options, plugins and commands.
// Commands: open | p2p TOKEN | request ID TYPE [HEX] | raw ID HEX | close ID | show ID | sessions | quit
// Tunnels: register SERVER | tunnel ID SERVER [COUNT] | drop NAME | tunnels
// ID is a connection id; "server" names the server connection. A registered server or an opened
// tunnel is kept under a name ("t1", "t2", ...) until `drop` releases it.
// Scenes: public SCENE-ID [ROUTES] | private TOKEN [ROUTES] | leave URI | scenes | peers URI |
// scene-send URI ROUTE HEX | timeout MS (every link's). ROUTES: name:host|peer|all, comma-separated (the origins a local route
// takes). Events: scene-state (uri, state, reason), scene-connected (uri, handle), scene-message
// (uri, route, origin, bytes), peer-connected (uri, peer), peer-disconnected (uri, peer, reason),
// scene-left (uri), scenes (list), peers (uri, list).
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "client/Client.h"
#include "client/Configuration.h"
#include "foundation/Logger.h"
#include "foundation/Serializer.h"
#include "http/ApiClient.h"
#include "transport/ConnectionsRepository.h"
#include "p2p/P2PSessions.h"
#include "p2p/P2PTunnels.h"
#include "runtime/ActionDispatcher.h"
#include "scenes/Scene.h"
#include "scenes/SceneAddress.h"
#include "runtime/TaskFailureReport.h"
#include "requests/RequestProcessor.h"
#include "transport/RelayConnection.h"

#include "testclient.h"

namespace {

using namespace Galewind;
using namespace testclient;

// Lines up to Info, and every line of the close hook's category.
class LineLogger : public ILogger {
public:
    using ILogger::log;
    // The level goes out as its number, so a reader of the log event compares integers and not
    // names.
    void log(LogLevel level, const std::string& category, const std::string& message,
             const std::string& data) override
    {
        if (level <= LogLevel::Info || category == "P2PRequestModule") {
            emit("log", {{"level", std::to_string(static_cast<int>(level))},
                         {"category", category},
                         {"message", message},
                         {"data", data}});
        }
    }
};

// Owns the client and turns command lines into calls on it. run starts the work and returns
// without waiting; results come out as events from continuations, which may run on other threads,
// so state they share with commands is locked. pump must be called regularly from the main thread
// for the dispatcher's actions to run.
class Program {
public:
    // The order matters: the areas add to the configuration before the client is created from it,
    // and are started only after the context they are given is complete.
    Program(const std::string& http, bool encryption, uint16_t tunnelServerPort, int64_t connectionTimeoutMs,
            std::vector<std::unique_ptr<CommandArea>> areas)
        : _areas(std::move(areas))
    {
        auto configuration = Configuration::create(http, "acc", "app", "5.0.2");
        configuration->tunnelServerPort = tunnelServerPort;
        configuration->connectionTimeout = connectionTimeoutMs;
        configuration->logger = std::make_shared<LineLogger>();
        configuration->encryptionEnabled = encryption;
        // This is the same dispatcher that pump updates; actions the client posts to it wait for
        // that call.
        configuration->actionDispatcher = _dispatcher;
        for (auto& area : _areas) {
            area->configure(*configuration);
        }
        _client = std::dynamic_pointer_cast<Client>(IClient::create(configuration));
        _context.client = _client;
        _context.dispatcher = _dispatcher;
        // These callbacks capture this, so they are valid only while the Program lives. Its mutex
        // member makes the class neither copyable nor movable, which keeps the pointer from going
        // stale.
        _context.connection = [this](const std::string& id) { return connection(id); };
        _context.heldScene = [this](const std::string& uri) { return heldScene(uri); };
        for (auto& area : _areas) {
            area->started(_context);
        }
    }

    // Called once per turn of main's loop, after any commands read in that turn.
    void pump() { _dispatcher->update(std::chrono::milliseconds(5)); }

    // Missing words leave their strings empty, and each command checks those it needs. An
    // exception thrown while a command starts becomes a "failed" event with the whole line, so a
    // mistyped command does not end the program.
    void run(const std::string& line)
    {
        std::istringstream in(line);
        std::string verb, first, second, third;
        in >> verb >> first >> second >> third;
        try {
            if (verb == "open") open();
            else if (verb == "p2p") p2p(first);
            else if (verb == "request") request(first, second, third);
            else if (verb == "raw") raw(first, second);
            else if (verb == "close") connection(first)->close("");
            else if (verb == "show") show(first);
            else if (verb == "sessions") sessions();
            else if (verb == "register") registerServer(first);
            else if (verb == "tunnel") openTunnels(first, second, third);
            else if (verb == "drop") drop(first);
            else if (verb == "tunnels") listTunnels();
            else if (verb == "public" || verb == "private") connectScene(verb == "public", first, second);
            else if (verb == "leave") leave(first);
            else if (verb == "scenes") listScenes();
            else if (verb == "peers") peers(first);
            else if (verb == "scene-send") sceneSend(first, second, third);
            else if (verb == "timeout") linkTimeout(first);
            else if (!verb.empty() && !runInAreas(verb, line)) {
                // Reached only when neither the verbs above nor an area took the command. A blank
                // line has an empty verb and is ignored. The verbs above win over an area's verb
                // of the same name.
                emit("failed", {{"command", line}, {"message", "unknown command"}});
            }
        } catch (const std::exception& failure) {
            emit("failed", {{"command", line}, {"message", failure.what()}});
        }
    }

private:
    // Gives the line, past its verb, to the first area that takes the verb.
    bool runInAreas(const std::string& verb, const std::string& line)
    {
        for (auto& area : _areas) {
            // Each area gets a fresh stream, since one that declines the verb may already have
            // read from its own.
            std::istringstream args(line);
            std::string skipped;
            args >> skipped;
            if (area->run(_context, verb, args)) {
                return true;
            }
        }
        return false;
    }

    // Looked up through the client's resolver on each use, so no second reference to the manager
    // is kept here.
    std::shared_ptr<IConnectionManager> connections() const
    {
        return _client->dependencyResolver().resolve<IConnectionManager>();
    }
    // Throws instead of returning null, so callers can use the result directly; run reports the
    // message. "server" stands for "c1", the id under which open() makes the server connection.
    std::shared_ptr<IConnection> connection(const std::string& id) const
    {
        auto found = connections()->getConnection(id == "server" ? "c1" : id);
        if (!found) {
            throw std::runtime_error("no connection " + id);
        }
        return found;
    }
    // Three chained steps: get the federation, ask its current endpoints for the "lobby" scene's
    // endpoint, then connect to that under the id "c1". An exception in one step skips the
    // following ones and reaches report through the final task.
    void open()
    {
        // The continuations hold a weak pointer so that a pending task does not own the client and
        // prolong its life.
        std::weak_ptr<Client> weak = _client;
        auto none = pplx::cancellation_token::none();
        auto opened = _client->getFederation(none)
                          .then([weak, none](Federation federation) {
                              auto client = weak.lock();
                              auto api = client->dependencyResolver().resolve<ApiClient>();
                              return api->getSceneEndpoint(federation.current.endpoints, "acc", "app", "lobby", {},
                                                           none);
                          })
                          .then([weak, none](SceneEndpoint endpoint) {
                              // The id has to match the one that connection() and show() put in
                              // place of "server".
                              return weak.lock()->getServerConnection("c1", endpoint, none);
                          });
        report<std::shared_ptr<IConnection>>(opened, "open", [weak](std::shared_ptr<IConnection>) {
            emit("opened", {{"sessionId", weak.lock()->sessionId()}});
        });
    }

    // Needs an earlier open, because connection("server") throws while there is no server
    // connection.
    void p2p(const std::string& token)
    {
        auto service = _client->dependencyResolver().resolve<P2PService>();
        report<std::shared_ptr<IConnection>>(
            service->connect(connection("server"), token, pplx::cancellation_token::none()), "p2p",
            [](std::shared_ptr<IConnection> peer) { describe("p2p", peer); });
    }

    // Sends one system request and reports its answer as a "reply" event that repeats the id and
    // type, so replies arriving out of order can be matched to their commands.
    void request(const std::string& id, const std::string& typeText, const std::string& payloadHex)
    {
        std::vector<uint8_t> payload;
        if (typeText.empty() || !unhex(payloadHex, payload)) {
            throw std::invalid_argument("usage: request ID TYPE [HEX]");
        }
        // std::stoi throws on text that is not a number. The cast below keeps the low eight bits,
        // so types 0 to 255 pass unchanged and 300 would become 44.
        const int type = std::stoi(typeText);
        auto processor = _client->dependencyResolver().resolve<RequestProcessor>();
        // The writer holds its own copy of the payload, since it may be called after this method
        // has returned.
        auto reply = processor->sendSystemRequest(
            connection(id), static_cast<uint8_t>(type),
            [payload](obytestream& stream) { stream.write(payload.data(), static_cast<std::streamsize>(payload.size())); },
            0, pplx::cancellation_token::none());
        report<std::shared_ptr<Packet>>(reply, "request", [id, typeText](std::shared_ptr<Packet> packet) {
            std::string value;
            // A reply may come without a packet; it is then reported with an empty value.
            if (packet) {
                // Only what is still unread in the stream is reported, not what was consumed
                // before the packet got here.
                const auto rest = static_cast<std::size_t>(packet->stream.available());
                std::vector<uint8_t> bytes(rest);
                packet->stream.read(bytes.data(), static_cast<std::streamsize>(rest));
                value = hex(bytes.data(), bytes.size());
            }
            emit("reply", {{"id", id}, {"type", typeText}, {"value", value}});
        });
    }

    // Sends the bytes as given, with no request around them, so no reply is awaited. The "sent"
    // event means that send returned without throwing, not that the peer has received anything.
    void raw(const std::string& id, const std::string& bytesHex)
    {
        std::vector<uint8_t> bytes;
        // Unlike request, this refuses an empty payload as well as bad hex.
        if (!unhex(bytesHex, bytes) || bytes.empty()) {
            throw std::invalid_argument("usage: raw ID HEX");
        }
        connection(id)->send(
            [bytes](obytestream& stream) { stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size())); },
            0, PacketPriority::Medium, PacketReliability::ReliableOrdered, SendMetadata());
        emit("sent", {{"id", id}});
    }

    // Shared by p2p and show, so that both events carry the same fields. A relayed link is
    // recognised by comparing its type id with RelayConnection's.
    static void describe(const std::string& event, const std::shared_ptr<IConnection>& peer)
    {
        emit(event, {{"id", peer->id()},
                     {"type", peer->getMetadata("type")},
                     {"state", std::to_string(peer->getConnectionState().state)},
                     {"relay", peer->typeId() == typeId<RelayConnection>() ? "1" : "0"}});
    }

    void show(const std::string& id)
    {
        // Looks the connection up itself instead of calling connection(), because here a missing
        // one is a valid answer (present "0") and not a failed command.
        auto found = connections()->getConnection(id == "server" ? "c1" : id);
        if (!found) {
            emit("connection", {{"id", id}, {"present", "0"}});
            return;
        }
        describe("connection", found);
    }

    void sessions()
    {
        std::string list;
        for (const auto& [key, status] : _client->dependencyResolver().resolve<P2PSessions>()->list()) {
            // Entries are joined without a trailing separator: two sessions give "a=1;b=2", and
            // none gives an empty list.
            list += (list.empty() ? "" : ";") + key + "=" + std::to_string(status);
        }
        emit("sessions", {{"sessionId", _client->sessionId()}, {"list", list}});
    }

    // Tunnels ------------------------------------------------------------------------------
    struct Kept {
        // Guards the map and the counter: openTunnels' continuations may call keep on another
        // thread while the main thread runs drop.
        std::mutex mutex;
        std::map<std::string, std::shared_ptr<P2PTunnel>> tunnels;
        // Counts up before use, so the first name is "t1". It never goes back, so a dropped
        // tunnel's name is not given out again.
        int next = 0;
        // Storing the shared pointer is what keeps the tunnel held after the command ends, until
        // drop removes it.
        std::string keep(std::shared_ptr<P2PTunnel> tunnel)
        {
            std::lock_guard<std::mutex> lock(mutex);
            const std::string name = "t" + std::to_string(++next);
            tunnels[name] = std::move(tunnel);
            return name;
        }
    };

    static Fields tunnelFields(const std::string& name, const P2PTunnel& tunnel)
    {
        return {{"name", name}, {"serverId", tunnel.serverId}, {"address", tunnel.address},
                {"port", std::to_string(tunnel.port)}};
    }

    void registerServer(const std::string& serverId)
    {
        auto tunnel = _client->dependencyResolver().resolve<P2PService>()->registerServer(serverId);
        // keep takes its pointer by value, so the local one still owns the tunnel when its fields
        // are read.
        emit("registered", tunnelFields(_kept->keep(tunnel), *tunnel));
    }

    // COUNT requests at once; each tunnel or failure is its own event.
    void openTunnels(const std::string& peer, const std::string& serverId, const std::string& countText)
    {
        // Without COUNT one tunnel is requested; zero or a negative number requests none.
        const int count = countText.empty() ? 1 : std::stoi(countText);
        auto service = _client->dependencyResolver().resolve<P2PService>();
        for (int i = 0; i < count; ++i) {
            // The loop does not wait between requests. Names are given as tunnels arrive, so with
            // COUNT 3 the name "t1" belongs to whichever finishes first, not to the first request.
            report<std::shared_ptr<P2PTunnel>>(service->openTunnel(peer, serverId, pplx::cancellation_token::none()),
                                               "tunnel", [kept = _kept, peer](std::shared_ptr<P2PTunnel> tunnel) {
                                                   Fields fields = tunnelFields(kept->keep(tunnel), *tunnel);
                                                   fields.emplace_back("peer", peer);
                                                   emit("tunnel", fields);
                                               });
        }
    }

    // Takes the tunnel out of the map under the lock but releases it after unlocking, so whatever
    // its destructor does cannot block or re-enter the store. An unknown name throws and changes
    // nothing.
    void drop(const std::string& name)
    {
        std::shared_ptr<P2PTunnel> released;
        {
            std::lock_guard<std::mutex> lock(_kept->mutex);
            const auto found = _kept->tunnels.find(name);
            if (found == _kept->tunnels.end()) {
                throw std::runtime_error("no tunnel " + name);
            }
            released = std::move(found->second);
            _kept->tunnels.erase(found);
        }
        // Released explicitly before the event, so that "dropped" is written only after this
        // reference is gone.
        released.reset();
        emit("dropped", {{"name", name}});
    }

    // "handle:peer:server:host|client:port;" for every open tunnel end.
    void listTunnels()
    {
        // Reads the client's own P2PTunnels and not the names kept here, so the list shows what
        // the client has open, whatever this program holds. One entry looks like
        // "3:abc:game:host:7777;".
        std::string list;
        int count = 0;
        for (const auto& entry : _client->dependencyResolver().resolve<P2PTunnels>()->list()) {
            list += std::to_string(entry.handle) + ":" + entry.peerSessionId + ":" + entry.serverId + ":" +
                    (entry.hostSide ? "host" : "client") + ":" + std::to_string(entry.port) + ";";
            ++count;
        }
        emit("tunnels", {{"count", std::to_string(count)}, {"list", list}});
    }

    // ---- Scenes ----

    // Scenes by URI, with what watches them; the program holds them until they are left.
    struct Held {
        std::shared_ptr<Scene> scene;
        // Kept beside the scene so that erasing the entry drops both. Being declared later, the
        // subscriptions are destroyed before the scene pointer.
        std::vector<Subscription> peerEvents;
    };

    // The match is exact and case-sensitive; other text, including an empty origin as in "chat:",
    // throws.
    static int32_t originFilter(const std::string& text)
    {
        if (text == "host") return MessageOriginFilter::Host;
        if (text == "peer") return MessageOriginFilter::Peer;
        if (text == "all") return MessageOriginFilter::All;
        throw std::invalid_argument("route origins: host, peer or all");
    }

    // Declares the routes on the new scene and watches its states; runs before it connects.
    static void prepare(const std::shared_ptr<Scene>& scene, const std::string& routes)
    {
        std::istringstream list(routes);
        // "chat:peer,log" declares chat for peers only and log for all origins, because a route
        // without a colon gets "all". An empty ROUTES runs the loop zero times.
        for (std::string route; std::getline(list, route, ',');) {
            const auto colon = route.find(':');
            // Without a colon, find gives npos, and substr(0, npos) is the whole text.
            const std::string name = route.substr(0, colon);
            RouteOptions options;
            options.originFilter = originFilter(colon == std::string::npos ? "all" : route.substr(colon + 1));
            // The handler captures the URI as text and not the scene: a route handler owning the
            // scene that holds it would keep that scene alive for good.
            const std::string uri = buildSceneUri(scene->address());
            scene->addRoute(
                name,
                [uri, name](std::shared_ptr<ScenePacket> packet) {
                    // Takes the unread bytes in place from the stream's current position, without
                    // copying them out first.
                    const auto size = static_cast<std::size_t>(packet->stream.available());
                    emit("scene-message", {{"uri", uri}, {"route", name}, {"origin", packet->origin->id()},
                                           {"bytes", hex(packet->stream.currentPtr(), size)}});
                },
                options);
        }
        const std::string uri = buildSceneUri(scene->address());
        // An error from the observable goes to the second handler, which drops it without writing
        // an event.
        scene->getConnectionStateChangedObservable().subscribe(
            [uri](ConnectionState state) {
                emit("scene-state", {{"uri", uri}, {"state", std::to_string(state.state)}, {"reason", state.reason}});
            },
            [](std::exception_ptr) {});
    }

    // Public and private scenes differ only in the connect call and the command name; both use the
    // same initializer and are then held under their URI. The scene counts as held only once the
    // connect task has succeeded.
    void connectScene(bool isPublic, const std::string& target, const std::string& routes)
    {
        if (target.empty()) {
            throw std::invalid_argument("usage: public SCENE-ID [ROUTES] | private TOKEN [ROUTES]");
        }
        auto initializer = [routes](std::shared_ptr<Scene> scene) { prepare(scene, routes); };
        auto none = pplx::cancellation_token::none();
        auto connected = isPublic ? _client->connectToPublicScene(target, initializer, none)
                                  : _client->connectToPrivateScene(target, initializer, none);
        const std::string command = isPublic ? "public" : "private";
        report<std::shared_ptr<Scene>>(connected, command, [this](std::shared_ptr<Scene> scene) {
            const std::string uri = buildSceneUri(scene->address());
            Held held{scene, {}};
            // These handlers also capture only the URI, so the subscriptions stored next to the
            // scene do not own it.
            held.peerEvents.push_back(scene->peerConnected().subscribe([uri](std::shared_ptr<IP2PScenePeer> peer) {
                emit("peer-connected", {{"uri", uri}, {"peer", peer->id()}});
            }));
            held.peerEvents.push_back(scene->peerDisconnected().subscribe(
                [uri](std::shared_ptr<IP2PScenePeer> peer, std::string reason) {
                    emit("peer-disconnected", {{"uri", uri}, {"peer", peer->id()}, {"reason", reason}});
                }));
            {
                // The scene is stored before scene-connected is written, so a command sent in
                // answer to that event finds it. Connecting again to the same URI replaces the
                // entry, with its subscriptions.
                std::lock_guard<std::mutex> lock(_scenesMutex);
                _scenes[uri] = std::move(held);
            }
            emit("scene-connected", {{"uri", uri}, {"handle", std::to_string(scene->host()->handle())}});
        });
    }

    // The returned copy keeps the scene alive after the lock is released, even if a leave erases
    // the entry in the meantime. An unknown URI throws, which run reports as "failed".
    std::shared_ptr<Scene> heldScene(const std::string& uri)
    {
        std::lock_guard<std::mutex> lock(_scenesMutex);
        auto found = _scenes.find(uri);
        if (found == _scenes.end()) {
            throw std::runtime_error("no scene " + uri);
        }
        return found->second.scene;
    }

    // The scene is let go once it has left, so that its handles on peer links free up.
    void leave(const std::string& uri)
    {
        // The entry stays in the map until the disconnect has completed; if that fails, the
        // erasing callback's value never comes and the scene remains held.
        auto left = heldScene(uri)->disconnect();
        // A void task has no value to pass on, so the continuation turns it into a task of bool;
        // the value itself is ignored.
        report<bool>(left.then([] { return true; }), "leave", [this, uri](bool) {
            {
                std::lock_guard<std::mutex> lock(_scenesMutex);
                _scenes.erase(uri);
            }
            emit("scene-left", {{"uri", uri}});
        });
    }

    void listScenes()
    {
        std::string list;
        // Held to the end of the method, so no continuation can add or remove a scene while the
        // map is walked.
        std::lock_guard<std::mutex> lock(_scenesMutex);
        for (const auto& [uri, held] : _scenes) {
            list += uri + "=" + std::to_string(held.scene->getCurrentConnectionState().state) + ";";
        }
        emit("scenes", {{"list", list}});
    }

    // Each id is followed by ";", so a scene without peers gives an empty list.
    void peers(const std::string& uri)
    {
        std::string list;
        // Peers join and leave on pool threads: the ids are copied under the scene's lock.
        for (const std::string& id : heldScene(uri)->connectedPeerIds()) {
            list += id + ";";
        }
        emit("peers", {{"uri", uri}, {"list", list}});
    }

    // "scene-sent" follows as soon as send returns; arrival shows only in the receiver's own
    // scene-message event.
    void sceneSend(const std::string& uri, const std::string& route, const std::string& payloadHex)
    {
        std::vector<uint8_t> payload;
        if (route.empty() || !unhex(payloadHex, payload)) {
            throw std::invalid_argument("usage: scene-send URI ROUTE HEX");
        }
        heldScene(uri)->send(route, [payload](obytestream& stream) {
            stream.write(payload.data(), static_cast<std::streamsize>(payload.size()));
        });
        emit("scene-sent", {{"uri", uri}, {"route", route}});
    }

    // Every link's time-out (the server's and the peers'), so that a dead peer is seen soon.
    void linkTimeout(const std::string& ms)
    {
        // Text that is not a number throws here and becomes "failed". Once the call is made,
        // success and failure both end in timeout-set, with an empty "failure" on success.
        _client->setServerTimeout(std::stoll(ms), pplx::cancellation_token::none()).then([](pplx::task<void> done) {
            std::string failure;
            try {
                done.get();
            } catch (...) {
                failure = failureText(std::current_exception());
            }
            emit("timeout-set", {{"failure", failure}});
        });
    }

    std::mutex _scenesMutex;  // guards _scenes: continuations fill it, commands read it
    std::map<std::string, Held> _scenes;

    // ---- end of scenes ----

    std::shared_ptr<MainThreadActionDispatcher> _dispatcher = std::make_shared<MainThreadActionDispatcher>();
    std::shared_ptr<Client> _client;
    // Shared so that tunnel continuations can capture it in place of this.
    std::shared_ptr<Kept> _kept = std::make_shared<Kept>();
    // Members are destroyed in reverse order, so the areas go before the kept tunnels, and both
    // before _client.
    std::vector<std::unique_ptr<CommandArea>> _areas;
    // Passed to the areas in started and in each run; it holds its own reference to the client.
    ProgramContext _context;
};

}  // namespace

// Reads the options, builds the Program, then alternates between reading commands and pumping
// until "quit" or the end of input. Returns 2 on a wrong option, otherwise 0.
int main(int argc, char** argv)
{
    std::string http;
    bool encryption = true;
    uint16_t tunnelServerPort = 7777;
    int64_t connectionTimeoutMs = 5000;  // the configuration's default; the game sets 15000
    std::vector<std::unique_ptr<CommandArea>> areas;
    // The areas are made before the options are read because each of them may claim options and
    // add to the usage text.
    for (const auto& make : commandAreas()) {
        areas.push_back(make());
    }
    // Refers to areas, so it may be called only before they are moved into the Program. The 2 it
    // returns becomes the exit status.
    const auto usage = [&areas] {
        std::string text =
            "usage: backend_testclient --http URL [--no-encryption] [--tunnel-server-port N] [--connection-timeout MS]\n";
        for (const auto& area : areas) {
            text += area->usage();
        }
        std::fputs(text.c_str(), stderr);
        return 2;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // An option that needs a value fails this test when it is the last argument, and then goes
        // to the areas like an unknown one.
        if (argument == "--http" && i + 1 < argc) {
            http = argv[++i];
        } else if (argument == "--no-encryption") {
            encryption = false;
        } else if (argument == "--tunnel-server-port" && i + 1 < argc) {
            tunnelServerPort = static_cast<uint16_t>(std::stoul(argv[++i]));
        } else if (argument == "--connection-timeout" && i + 1 < argc) {
            connectionTimeoutMs = std::stoll(argv[++i]);
        } else {
            int taken = 0;
            for (auto& area : areas) {
                // An area returns the number of arguments it took. Zero moves on to the next area,
                // and another value ends the search; a negative one leads to the usage text just
                // as no taker does.
                if ((taken = area->option(argc, argv, i)) != 0) {
                    break;
                }
            }
            if (taken <= 0) {
                return usage();
            }
            // The loop's own ++i covers the option itself: an area that took a flag and its value
            // returns 2, and i moves one further here.
            i += taken - 1;
        }
    }
    Program program(http, encryption, tunnelServerPort, connectionTimeoutMs, std::move(areas));
    // Written after the constructor has returned, so a test that waits for it can send commands to
    // a complete Program.
    emitReady();
    std::string pending;
    for (;;) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        // Waits at most 10 ms for input, which sets the pace of pump when idle; input ends the
        // wait early.
        if (poll(&input, 1, 10) > 0) {
            char buffer[4096];
            const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
            // Zero is the end of input and a negative result an error; both end the program as
            // "quit" does.
            if (got <= 0) {
                break;
            }
            // A read may end in the middle of a line or bring several. With "sho" and then "w
            // c1\nquit\n", the first read runs nothing and the second runs "show c1" and quits.
            // Text without a closing newline stays here and is not run.
            pending.append(buffer, static_cast<std::size_t>(got));
            bool quit = false;
            for (std::size_t end; !quit && (end = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                // Only the exact line counts, so "quit" followed by a space goes to run. Lines
                // after it in the buffer are not run.
                quit = line == "quit";
                if (!quit) {
                    program.run(line);
                }
            }
            if (quit) {
                break;
            }
        }
        program.pump();
    }
    return 0;
}
