// The handlers of the system requests by which the server sets up peer-to-peer connections: local
// endpoints (5), session records (3, 4), connectivity tests (6, 7), direct links (8 host, 9
// client), the relay (12) and forgetting a peer (13). They are taken only from the server
// connection; any other sender gets the error reply and changes nothing. A peer opens (11) and
// closes (10) tunnel handles to the game servers registered here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <pplx/pplxtasks.h>

#include "requests/RequestProcessor.h"

namespace Galewind {

class IConnectionManager;
class ILogger;
class ITransport;
class P2PSessions;
class P2PTunnels;
class Serializer;

// The client configuration's settings that the handlers read, under the configuration's names.
struct P2PSettings {
    std::vector<std::string> p2pLocalAddresses;
    uint32_t p2pLocalPort = 0;
    bool p2pUseTransportAddresses = true;
    int64_t connectionTimeout = 5000;  // milliseconds a peer may take to connect
};

class P2PRequestModule : public IRequestModule {
public:
    // The token a direct link attempt runs under: the client's, which ends with it; it throws
    // ObjectDeletedException "Client" once the client is gone.
    using ClientCancellation = std::function<pplx::cancellation_token()>;

    P2PRequestModule(std::shared_ptr<ITransport> transport, std::shared_ptr<IConnectionManager> connections,
                     std::shared_ptr<P2PSessions> sessions, std::shared_ptr<Serializer> serializer,
                     std::shared_ptr<ILogger> logger, std::shared_ptr<const P2PSettings> settings,
                     std::shared_ptr<RequestProcessor> requestProcessor, ClientCancellation clientCancellation,
                     std::weak_ptr<P2PTunnels> tunnels = {});

    void registerModule(SystemRequestHandlerBuilder& builder) override;

    // What the handlers share; the request processor is held weakly, as it holds the handlers.
    struct Services {
        std::shared_ptr<ITransport> transport;
        std::shared_ptr<IConnectionManager> connections;
        std::shared_ptr<P2PSessions> sessions;
        std::shared_ptr<Serializer> serializer;
        std::shared_ptr<ILogger> logger;
        std::shared_ptr<const P2PSettings> settings;
        std::weak_ptr<RequestProcessor> requestProcessor;
        ClientCancellation clientCancellation;
        std::weak_ptr<P2PTunnels> tunnels;  // weakly: the handlers outlive no client part
    };

private:
    Services _services;
};

}  // namespace Galewind
