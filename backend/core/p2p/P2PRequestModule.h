// The handlers of the system requests by which the server sets up peer-to-peer connections: local
// endpoints (5), session records (3, 4), connectivity tests (6, 7), direct links (8 host, 9
// client), the relay (12) and forgetting a peer (13). They are taken only from the server
// connection; any other sender gets the error reply and changes nothing.
#pragma once

#include <memory>

#include "requests/RequestProcessor.h"

namespace Galewind {

class Client;
class Configuration;
class IConnectionManager;
class ILogger;
class ITransport;
class P2PSessions;
class Serializer;

class P2PRequestModule : public IRequestModule {
public:
    P2PRequestModule(std::shared_ptr<ITransport> transport, std::shared_ptr<IConnectionManager> connections,
                     std::shared_ptr<P2PSessions> sessions, std::shared_ptr<Serializer> serializer,
                     std::shared_ptr<ILogger> logger, std::shared_ptr<Configuration> configuration,
                     std::shared_ptr<RequestProcessor> requestProcessor, std::weak_ptr<Client> client);

    void registerModule(SystemRequestHandlerBuilder& builder) override;

    // What the handlers share; the request processor is held weakly, as it holds the handlers.
    struct Services {
        std::shared_ptr<ITransport> transport;
        std::shared_ptr<IConnectionManager> connections;
        std::shared_ptr<P2PSessions> sessions;
        std::shared_ptr<Serializer> serializer;
        std::shared_ptr<ILogger> logger;
        std::shared_ptr<Configuration> configuration;
        std::weak_ptr<RequestProcessor> requestProcessor;
        std::weak_ptr<Client> client;
    };

private:
    Services _services;
};

}  // namespace Galewind
