/*
 * Answers the system requests that move a peer into and out of a scene. Each handler reads its
 * message, locks the client's scene table from a weak pointer and looks the scene up by URI, then
 * works on it in a continuation that holds the request context for the reply. A join sends back
 * the scene's handle, routes and metadata and adds the peer; a confirmation announces the peer as
 * connected; a leave removes it. Code 135 has two payload forms, told apart by whether the
 * connection is the server's.
 */
#include "scenes/PeerSceneRequests.h"

#include <stdexcept>

#include "foundation/Logger.h"
#include "foundation/Serializer.h"
#include "p2p/P2PMessages.h"
#include "p2p/P2PSessions.h"
#include "runtime/TaskFailureReport.h"
#include "scenes/SceneDispatcher.h"
#include "scenes/Scene_Impl.h"
#include "transport/RelayConnection.h"
#include "transport/RequestContext.h"
#include "transport/SceneTable.h"

namespace Galewind {

namespace {

using Context = std::shared_ptr<RequestContext>;
using WeakScenes = std::weak_ptr<IConnectedScenes>;

constexpr const char* remoteLeave = "disconnected?requestedBy=remotePeer";

template <class T>
T read(const Context& context)
{
    return Serializer::deserialize<T>(context->inputStream());
}

template <class T>
void answer(const Context& context, const T& value)
{
    // The value is captured by copy, so the writer does not depend on a local variable of the
    // handler.
    context->send([value](obytestream& stream) { Serializer::serialize(stream, value); });
}

// Gives null both for an empty pointer and for a Scene of another type, so callers cover the two
// cases with one test.
std::shared_ptr<Scene_Impl> sceneImpl(const std::shared_ptr<Scene>& scene)
{
    return std::dynamic_pointer_cast<Scene_Impl>(scene);
}

pplx::task<void> joinScene(const WeakScenes& weak, const Context& context)
{
    const auto request = read<P2PConnectToSceneMessage>(context);
    auto scenes = weak.lock();
    if (!scenes) {
        return pplx::task_from_result();
    }
    return scenes->getConnectedScene(request.sceneId, pplx::cancellation_token::none())
        .then([context, request](std::shared_ptr<Scene> found) {
            auto scene = sceneImpl(found);
            if (!scene) {
                // The throw fails the handler's task; no answer has been sent from here by then.
                throw std::runtime_error("Scene not found. Cannot connect to peer");
            }
            auto service = scene->dependencyResolver().resolve<P2PService>();
            const auto& connection = context->packet()->connection;
            P2PConnectToSceneMessage reply;
            reply.sceneHandle = takePeerSceneHandle(*connection, scene);
            reply.sceneId = buildSceneUri(scene->address());
            for (const auto& route : scene->localRoutes()) {
                // Only routes that accept peers are announced. A filter of All (3) gives 3 & 2 = 2
                // and is listed, while Host (1) gives 1 & 2 = 0 and is left out.
                if ((route->filter() & MessageOriginFilter::Peer) != 0) {
                    reply.routes.push_back({route->name(), route->handle(), route->metadata()});
                }
            }
            reply.sceneMetadata = TextMap(scene->hostMetadata().begin(), scene->hostMetadata().end());
            reply.connectionMetadata = connection->getAllMetadata();
            // The answer is sent before the peer is added, so anything addConnectedPeer sets off
            // comes after the reply that carries the handle and routes.
            answer(context, reply);
            scene->addConnectedPeer(connection, service, request);
        });
}

pplx::task<void> confirmScene(const WeakScenes& weak, const Context& context)
{
    const auto sceneId = read<std::string>(context);
    auto scenes = weak.lock();
    if (!scenes) {
        return pplx::task_from_result();
    }
    // The empty acknowledgement goes out before the lookup, so the remote side gets it whether or
    // not the scene is found. A missing scene is then passed over without an error.
    context->send(StreamWriter());
    return scenes->getConnectedScene(sceneId, pplx::cancellation_token::none())
        .then([context](std::shared_ptr<Scene> found) {
            if (auto scene = sceneImpl(found)) {
                scene->notifyPeerConnected(context->packet()->connection->id());
            }
        });
}

pplx::task<void> leaveScene(const WeakScenes& weak, const std::shared_ptr<ILogger>& logger, const Context& context)
{
    const auto& connection = context->packet()->connection;
    if (isServerConnection(*connection)) {
        // The server's form is two strings and one byte, read in that order. The first string is
        // read only to move the stream on to the reason, since the scene is found by its handle.
        read<std::string>(context);
        const auto reason = read<std::string>(context);
        const auto handle = read<uint8_t>(context);
        auto scenes = weak.lock();
        return scenes ? scenes->disconnectSceneByHandle(connection, handle, true, reason) : pplx::task_from_result();
    }
    const auto request = read<P2PDisconnectFromSceneMessage>(context);
    auto scenes = weak.lock();
    if (!scenes) {
        return pplx::task_from_result();
    }
    return scenes->getConnectedScene(request.sceneId, pplx::cancellation_token::none())
        .then([context, logger, request](pplx::task<std::shared_ptr<Scene>> done) {
        std::shared_ptr<Scene_Impl> scene;
        try {
            // The continuation takes the task and not its value, so it also runs after a failed
            // lookup; get() rethrows that failure here, where it is logged like a missing scene.
            scene = sceneImpl(done.get());
            if (!scene) {
                throw std::runtime_error(request.sceneId + " not found.");
            }
        } catch (...) {
            logger->log(LogLevel::Warn, "P2PRequestModule", "Scene not found while remote peer requests disconnection",
                        failureText(std::current_exception()));
        }
        if (scene) {
            scene->removeConnectedPeer(context->packet()->connection->id(), remoteLeave);
        }
        // Answered even when no scene was found, because the leaving side's disconnect task ends
        // only with this reply.
        answer(context, P2PDisconnectFromSceneMessage{request.sceneId, remoteLeave});
    });
}

}  // namespace

void addPeerSceneHandlers(SystemRequestHandlerBuilder& builder, std::weak_ptr<IConnectedScenes> scenes,
                          std::shared_ptr<ILogger> logger)
{
    builder.addHandler(134, [scenes](Context context) { return joinScene(scenes, context); });
    builder.addHandler(137, [scenes](Context context) { return confirmScene(scenes, context); });
    builder.addHandler(135, [scenes, logger](Context context) { return leaveScene(scenes, logger, context); });
}

}  // namespace Galewind
