/*
 * Adapts RpcService to the SceneRpc interface in both directions. Outgoing calls become tasks fed
 * from the service's replies; incoming ones reach the registered handler wrapped as a
 * ProcedureCall that forwards to the request context. The adapter's only state is the shared
 * service, so adapters over the same service are interchangeable.
 */
#include "plugins/users/SceneRpc.h"

#include "scenes/RpcService.h"

namespace Galewind::Users {

namespace {

// A call of one of the client's procedures, as the scene's RPC service delivers it.
class RpcProcedureCall : public ProcedureCall {
public:
    explicit RpcProcedureCall(std::shared_ptr<RpcRequestContext> context) : _context(std::move(context)) {}
    ibytestream& inputStream() override { return _context->inputStream(); }
    std::shared_ptr<IScenePeer> origin() override { return _context->packet()->origin; }
    pplx::cancellation_token cancellationToken() override { return _context->cancellationToken(); }
    void sendValue(const StreamWriter& writer, int32_t priority) override { _context->sendValue(writer, priority); }

private:
    // Shared, so a handler that holds the call across its asynchronous work also holds the context
    // whose stream inputStream returns by reference.
    std::shared_ptr<RpcRequestContext> _context;
};

class RpcServiceProcedures : public SceneRpc {
public:
    explicit RpcServiceProcedures(std::shared_ptr<RpcService> rpc) : _rpc(std::move(rpc)) {}

    pplx::task<std::vector<uint8_t>> call(const std::string& procedure, const StreamWriter& arguments,
                                          pplx::cancellation_token token) override
    {
        auto replies = _rpc->rpcObservable(procedure, arguments, RpcCallOptions{});
        // The continuation captures nothing of the adapter, which may be a temporary that is gone
        // before the reply arrives.
        return _rpc->observableToPacketTask(replies, procedure, token).then([](RpcPacket packet) {
            std::vector<uint8_t> value;
            packet->stream >> value;
            return value;
        });
    }
    pplx::task<void> callVoid(const std::string& procedure, const StreamWriter& arguments,
                              pplx::cancellation_token token) override
    {
        return _rpc->rpc(procedure, token, arguments);
    }
    void addProcedure(const std::string& procedure, Procedure handler) override
    {
        // The lambda owns a copy of handler, so the registration does not depend on the adapter's
        // life. Handlers are run through the action dispatcher.
        _rpc->addProcedure(
            procedure,
            [handler](std::shared_ptr<RpcRequestContext> context) {
                return handler(std::make_shared<RpcProcedureCall>(std::move(context)));
            },
            RpcProcedureOptions{MessageOriginFilter::Host, false, DispatchMode::ActionDispatcher});
    }

private:
    std::shared_ptr<RpcService> _rpc;
};

}  // namespace

std::shared_ptr<SceneRpc> sceneRpcOver(std::shared_ptr<RpcService> rpc)
{
    return std::make_shared<RpcServiceProcedures>(std::move(rpc));
}

}  // namespace Galewind::Users
