// System requests: outgoing requests (message 134) kept under 16-bit ids until their reply
// (137, 138 or 139) comes back from the connection they went out on, and incoming requests
// answered by the handler registered for their request type.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <pplx/pplxtasks.h>

#include "foundation/ByteStream.h"
#include "foundation/Event.h"
#include "transport/PacketDispatcher.h"
#include "requests/SystemRequest.h"
#include "transport/SendPath.h"
#include "transport/Transport.h"

namespace Galewind {

class ILogger;
class RequestContext;

using SystemRequestHandler = std::function<pplx::task<void>(std::shared_ptr<RequestContext>)>;

// Collects the handlers of request modules for the processor it is bound to.
class SystemRequestHandlerBuilder {
public:
    explicit SystemRequestHandlerBuilder(std::function<void(uint8_t, SystemRequestHandler)> add)
        : _add(std::move(add))
    {
    }
    void addHandler(uint8_t requestType, SystemRequestHandler handler) { _add(requestType, std::move(handler)); }

private:
    std::function<void(uint8_t, SystemRequestHandler)> _add;
};

class IRequestModule {
public:
    virtual ~IRequestModule() = default;
    virtual void registerModule(SystemRequestHandlerBuilder& builder) = 0;
};

// Always held by a shared pointer; every callback it hands out holds it weakly.
class RequestProcessor : public IPacketProcessor,
                         public ISystemRequestSender,
                         public std::enable_shared_from_this<RequestProcessor> {
public:
    explicit RequestProcessor(std::shared_ptr<ILogger> logger);
    ~RequestProcessor() override;

    // Claims 134, 137, 138 and 139; handlers can no longer be added afterwards.
    void registerProcessor(PacketProcessorConfig& config) override;

    // Sends request `requestType` with the payload `writer` writes (called once before this
    // returns) over `connection`. The task yields the reply packet, its stream at the reply payload
    // (an empty pointer for a reply without value); fails with the error reply's text, the send's
    // error, or a std::runtime_error naming the close reason when the connection closes first;
    // cancelled with `token`. A null connection gives a task failed with std::invalid_argument.
    // std::overflow_error when all 65536 ids are pending.
    pplx::task<std::shared_ptr<Packet>> sendSystemRequest(std::shared_ptr<IConnection> connection,
                                                          uint8_t requestType, const StreamWriter& writer,
                                                          int priority, pplx::cancellation_token token) override;
    // The same, with the reply value read as T (nothing read for void); a reply without a value
    // fails with "Tried to return <T> from a system request of type N that returned void.".
    // Defined in requests/TypedSystemRequest.h, which brings in the serialiser.
    template <class T>
    pplx::task<T> sendSystemRequest(std::shared_ptr<IConnection> connection, uint8_t requestType,
                                    const StreamWriter& writer, int priority, pplx::cancellation_token token);

    // Before registerProcessor only: std::runtime_error "Can only add handler before
    // 'RegisterProcessor' is called." afterwards. A second handler for a type is dropped.
    void addSystemRequestHandler(uint8_t requestType, SystemRequestHandler handler);
    void registerModules(const std::vector<std::shared_ptr<IRequestModule>>& modules);

    std::size_t pendingRequestCount() const { return _pending.size(); }

protected:
    const std::shared_ptr<ILogger>& logger() const { return _logger; }

private:
    void watchConnection(const std::shared_ptr<IConnection>& connection);
    void connectionClosed(const std::weak_ptr<IConnection>& connection, const std::string& reason);
    bool handleRequest(const std::shared_ptr<Packet>& packet);
    bool handleNext(const std::shared_ptr<Packet>& packet);
    bool handleComplete(const std::shared_ptr<Packet>& packet);
    bool handleError(const std::shared_ptr<Packet>& packet);
    // The pending request `id` answered by `packet`; logs "Unknown request id" under `category`.
    std::shared_ptr<SystemRequest> takeReply(uint16_t id, const Packet& packet, const char* category);

    std::shared_ptr<ILogger> _logger;
    PendingSystemRequests _pending;
    bool _registered = false;
    std::unordered_map<uint8_t, SystemRequestHandler> _handlers;
    int32_t _sendChannel = 0;
    std::mutex _watchesMutex;  // guards _watches
    std::map<std::weak_ptr<IConnection>, Subscription, std::owner_less<std::weak_ptr<IConnection>>> _watches;
};

}  // namespace Galewind
