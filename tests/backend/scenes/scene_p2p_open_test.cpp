// Opening a direct connection through a scene: the server names the peer (request 3), the scene
// joins over the peer's connection (134) with the routes open to peers, reads the peer's answer
// and confirms (137); the peer is announced once the confirmation ended.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../kit/scene_kit.h"
#include "foundation/Exceptions.h"
#include "p2p/P2PSessions.h"
#include "p2p/P2PTunnels.h"
#include "scenes/P2PScenePeer.h"
#include "transport/ConnectionsRepository.h"
#include "transport/SceneTable.h"

namespace {

using namespace backendkit;
using namespace Galewind;

// Puts the peer-to-peer service into every scene's scope.
class P2PPlugin : public IPlugin {
public:
    explicit P2PPlugin(std::shared_ptr<P2PService> service) : _service(std::move(service)) {}
    PluginDescription getDescription() override { return {"p2p", "1.0.0"}; }
    void registerSceneDependencies(ContainerBuilder& builder, std::shared_ptr<Scene>) override
    {
        builder.registerInstance<P2PService>(_service);
    }

private:
    std::shared_ptr<P2PService> _service;
};

std::vector<uint8_t> packedBytes(const std::function<void(msgpack::packer<msgpack::sbuffer>&)>& write)
{
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    write(packer);
    return std::vector<uint8_t>(buffer.data(), buffer.data() + buffer.size());
}

// End a holds the scene; end b plays the server (request 3 names "peer-1") and, over the peer
// link, the peer (134 answered with `answer`, 137 counted).
struct OpenFixture {
    OpenFixture()
    {
        pair.b.services.requests->addSystemRequestHandler(3, [](std::shared_ptr<RequestContext> context) {
            context->send([](obytestream& stream) {
                stream << packedBytes([](auto& packer) {
                    packer.pack_array(4);
                    packer.pack(std::vector<uint8_t>{1, 2}), packer.pack(0), packer.pack(""), packer.pack("peer-1");
                });
            });
            return pplx::task_from_result();
        });
        pair.b.services.requests->addSystemRequestHandler(134, [this](std::shared_ptr<RequestContext> context) {
            std::vector<uint8_t> payload;
            context->inputStream() >> payload;
            std::vector<uint8_t> reply;
            {
                std::lock_guard<std::mutex> lock(mutex);
                joins.push_back(payload);
                reply = answer;
            }
            context->send([reply](obytestream& stream) { stream << reply; });
            return pplx::task_from_result();
        });
        pair.b.services.requests->addSystemRequestHandler(137, [this](std::shared_ptr<RequestContext> context) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                ++confirms;
            }
            context->complete();
            return pplx::task_from_result();
        });
        pair.start();
        repository->addConnection(link.near);
        scene = std::make_shared<Scene_Impl>(pair.a.connection, client, SceneAddress{"cluster", "app", "acc", "lobby"},
                                             "token", SceneInfosDto{}, pair.a.services.scope,
                                             std::vector<IPlugin*>{&plugin});
        scene->initialize(pair.a.services.scope);
        auto ignore = [](std::shared_ptr<ScenePacket>) {};
        scene->addRoute("moves", ignore, RouteOptions{MessageOriginFilter::Host | MessageOriginFilter::Peer, {}, {}});
        scene->addRoute("chat", ignore, RouteOptions{MessageOriginFilter::Host, {}, {}});
        joined = scene->peerConnected().subscribe(
            [this](std::shared_ptr<IP2PScenePeer> peer) { announced.push_back(peer->id()); });
        answer = packedBytes([](auto& packer) {
            packer.pack_array(5);
            packer.pack("scene:/cluster/acc/app/lobby"), packer.pack(150);
            packer.pack_array(1);
            packer.pack_map(3);
            packer.pack("Name"), packer.pack("moves"), packer.pack("Handle"), packer.pack(7);
            packer.pack("Metadata"), packer.pack(std::map<std::string, std::string>{{"k", "v"}});
            packer.pack(std::map<std::string, std::string>{{"host", "1"}});
            packer.pack(std::map<std::string, std::string>{{"type", "p2p"}});
        });
    }
    ~OpenFixture()
    {
        pair.a.receiver->stop();
        pair.b.receiver->stop();
    }

    void connect()
    {
        ConnectionResult result;
        result.sceneHandle = 142;
        result.routeMappings = {{"moves", 21}, {"chat", 22}};
        scene->completeConnectionInitialization(result);
    }
    // Runs end a's action dispatcher until the task ends (or 5 s pass).
    template <class T>
    bool pump(const pplx::task<T>& task, const std::function<bool()>& also = [] { return true; })
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!(task.is_done() && also())) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            pair.a.services.actions->update(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    int confirmCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return confirms;
    }

    ConnectionPair pair{false};
    PeerLink link{pair, "peer-1"};
    std::shared_ptr<ConnectionsRepository> repository =
        std::make_shared<ConnectionsRepository>(pair.a.services.logger);
    std::shared_ptr<P2PTunnels> tunnels =
        std::make_shared<P2PTunnels>(pair.a.services.requests, repository, pair.a.services.logger, TunnelSettings{});
    std::shared_ptr<P2PService> service =
        std::make_shared<P2PService>(repository, pair.a.services.requests, nullptr, nullptr, tunnels);
    P2PPlugin plugin{service};
    std::shared_ptr<NoSceneClient> client = std::make_shared<NoSceneClient>();
    std::shared_ptr<Scene_Impl> scene;
    std::vector<std::string> announced;
    Subscription joined;
    std::mutex mutex;
    std::vector<uint8_t> answer;
    std::vector<std::vector<uint8_t>> joins;
    int confirms = 0;
};

TEST(SceneP2POpen, JoinsWithPeerRoutesAndAnnouncesThePeerAfterItsConfirmation)
{
    OpenFixture f;
    f.connect();
    auto opening = f.scene->openP2PConnection("p2p-token", pplx::cancellation_token::none());
    ASSERT_TRUE(f.pump(opening, [&] { return !f.announced.empty(); }));
    std::shared_ptr<IP2PScenePeer> peer = opening.get();
    EXPECT_EQ(peer->id(), "peer-1");
    EXPECT_EQ(peer->handle(), 150);
    ASSERT_EQ(peer->routes().size(), 1u);
    EXPECT_EQ(peer->routes().at("moves")->handle(), 7);
    EXPECT_EQ(f.announced, std::vector<std::string>{"peer-1"});
    EXPECT_EQ(f.confirmCount(), 1);

    // What the scene offered: its URI, the first peer handle of the link, only the route open to peers.
    ASSERT_EQ(f.joins.size(), 1u);
    ibytestream stream(f.joins[0].data(), static_cast<std::streamsize>(f.joins[0].size()));
    const auto offered = Serializer::deserialize<P2PConnectToSceneMessage>(stream);
    EXPECT_EQ(offered.sceneId, "scene:/cluster/acc/app/lobby");
    EXPECT_EQ(offered.sceneHandle, 141);
    ASSERT_EQ(offered.routes.size(), 1u);
    EXPECT_EQ(offered.routes[0].name, "moves");
    EXPECT_EQ(offered.routes[0].handle, 21);
    EXPECT_EQ(offered.connectionMetadata.at("type"), "p2p");

    // A second opening over the same link yields the same peer (and takes the next handle).
    auto again = f.scene->openP2PConnection("p2p-token", pplx::cancellation_token::none());
    ASSERT_TRUE(f.pump(again));
    EXPECT_EQ(again.get(), peer);
    EXPECT_EQ(f.scene->connectedPeers().size(), 1u);
}

TEST(SceneP2POpen, PeerAnswersAreReadByPosition)
{
    const auto route = [](auto& packer, auto handle, bool withHandle) {
        packer.pack_array(1);
        packer.pack_map(withHandle ? 2 : 1);
        packer.pack("Name"), packer.pack("moves");
        if (withHandle) {
            packer.pack("Handle"), packer.pack(handle);
        }
    };
    using Packer = msgpack::packer<msgpack::sbuffer>;
    const struct {
        const char* name;
        std::function<void(Packer&)> write;
        int handle;  // -1: refused with msgpack's type error
        int routeHandle;
    } cases[] = {
        {"three elements", [&](Packer& p) { p.pack_array(3), p.pack("u"), p.pack(160), route(p, 9, true); }, 160, 9},
        {"six elements",
         [&](Packer& p) {
             p.pack_array(6), p.pack("u"), p.pack(161), route(p, 9, true);
             p.pack(std::map<std::string, std::string>{{"a", "b"}}), p.pack_map(0), p.pack(99);
         },
         161, 9},
        {"route without a handle", [&](Packer& p) { p.pack_array(3), p.pack("u"), p.pack(162), route(p, 0, false); },
         162, 0},
        {"handle 256", [&](Packer& p) { p.pack_array(2), p.pack("u"), p.pack(256); }, -1, 0},
        {"handle -1", [&](Packer& p) { p.pack_array(2), p.pack("u"), p.pack(-1); }, -1, 0},
        {"route handle 65536", [&](Packer& p) { p.pack_array(3), p.pack("u"), p.pack(163), route(p, 65536, true); },
         -1, 0},
        {"a map", [&](Packer& p) { p.pack_map(0); }, -1, 0},
        {"a non-text route key",
         [&](Packer& p) {
             p.pack_array(3), p.pack("u"), p.pack(164), p.pack_array(1), p.pack_map(1), p.pack(1), p.pack(2);
         },
         -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenFixture f;
        f.connect();
        f.answer = packedBytes(c.write);
        auto opening = f.scene->openP2PConnection("p2p-token", pplx::cancellation_token::none());
        ASSERT_TRUE(f.pump(opening));
        if (c.handle < 0) {
            EXPECT_THROW(opening.get(), msgpack::type_error);
            EXPECT_TRUE(f.scene->connectedPeers().empty());
            // The link's handle stays taken by the scene.
            EXPECT_EQ(f.link.near->dependencyScope().resolve<SceneTable>()->scenes[0].lock(), f.scene);
            continue;
        }
        auto peer = opening.get();
        EXPECT_EQ(peer->handle(), c.handle);
        EXPECT_EQ(peer->routes().at("moves")->handle(), c.routeHandle);
    }
}

TEST(SceneP2POpen, RefusedBeforeTheHostAndWhenTheLinkHasNoFreeHandle)
{
    {
        OpenFixture f;
        try {
            f.scene->openP2PConnection("p2p-token", pplx::cancellation_token::none()).get();
            ADD_FAILURE() << "opened before the scene had its host";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "The scene is not connected");
        }
        EXPECT_TRUE(f.joins.empty());
    }
    OpenFixture f;
    f.connect();
    auto table = f.link.near->dependencyScope().resolve<SceneTable>();
    for (std::size_t i = 0; i < 115; ++i) {
        table->scenes[i] = f.scene;
    }
    auto opening = f.scene->openP2PConnection("p2p-token", pplx::cancellation_token::none());
    ASSERT_TRUE(f.pump(opening));
    try {
        opening.get();
        ADD_FAILURE() << "joined without a free handle";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to generate handle for scene.");
    }
    EXPECT_TRUE(f.joins.empty());
    // Entries from 115 on are not for peers' scenes: one free there changes nothing.
    EXPECT_TRUE(table->scenes[115].expired());
}

TEST(SceneP2POpen, ServersAreRegisteredUnderTheScenesId)
{
    OpenFixture f;
    auto server = f.scene->registerP2PServer("S");
    ASSERT_TRUE(server);
    EXPECT_NO_THROW(f.tunnels->createServerHandle("lobby.S", "peer-1"));
    EXPECT_THROW(f.tunnels->createServerHandle("S", "peer-1"), std::runtime_error);
}

}  // namespace
