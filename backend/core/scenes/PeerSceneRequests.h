// The requests by which another client enters (134), confirms (137) and leaves (135) a scene that
// this client hosts over their peer-to-peer link, and the server's order to leave a scene (135 on
// the server connection).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <pplx/pplxtasks.h>

#include "requests/RequestProcessor.h"

namespace Galewind {

class IConnection;
class ILogger;
class Scene;

// The client's table of scenes as these requests reach it.
class IConnectedScenes {
public:
    virtual ~IConnectedScenes() = default;
    // The scene of that URI, once connected; empty when the client has none of that URI.
    virtual pplx::task<std::shared_ptr<Scene>> getConnectedScene(const std::string& sceneUri,
                                                                 pplx::cancellation_token token) = 0;
    virtual pplx::task<void> disconnectSceneByHandle(std::shared_ptr<IConnection> connection, uint8_t handle,
                                                     bool requestedByServer, const std::string& reason) = 0;
};

// Adds the handlers of 134, 137 and 135. They do nothing but complete once the client is gone.
void addPeerSceneHandlers(SystemRequestHandlerBuilder& builder, std::weak_ptr<IConnectedScenes> scenes,
                          std::shared_ptr<ILogger> logger);

}  // namespace Galewind
