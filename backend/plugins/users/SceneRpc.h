// The remote procedures of one scene as the sign-in and the scene access use them: calls of the
// server's procedures, and procedures of the client that the server calls. A scene that offers
// them has a SceneRpc in its dependency scope.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <pplx/pplxtasks.h>

#include "plugins/users/Users.h"

namespace Galewind {
class RpcService;
}

namespace Galewind::Users {

class SceneRpc {
public:
    using Procedure = std::function<pplx::task<void>(std::shared_ptr<ProcedureCall>)>;

    virtual ~SceneRpc() = default;
    // The bytes of the first value the server sends; cancelled when it completes without one.
    virtual pplx::task<std::vector<uint8_t>> call(const std::string& procedure, const StreamWriter& arguments,
                                                  pplx::cancellation_token token) = 0;
    // Completes when the server completes the call.
    virtual pplx::task<void> callVoid(const std::string& procedure, const StreamWriter& arguments,
                                      pplx::cancellation_token token) = 0;
    // Before the scene connects; calls come from the scene's host.
    virtual void addProcedure(const std::string& procedure, Procedure handler) = 0;
};

// The procedures of a scene through its RPC service.
std::shared_ptr<SceneRpc> sceneRpcOver(std::shared_ptr<RpcService> rpc);

}  // namespace Galewind::Users
