/*
 * Finds the peer's connection through the client's dependency scope, sends it an empty system
 * request and returns a shared atomic that holds -1 until the reply's continuation stores the
 * elapsed milliseconds.
 */
#include "game/e2e/peer_request.h"

#include <chrono>

#include <pplx/pplxtasks.h>

#include "client/IClient.h"
#include "online/app.h"
#include "requests/RequestProcessor.h"
#include "transport/ConnectionsRepository.h"

namespace mf2e2e {

std::shared_ptr<std::atomic<double>> peer_request_start(const std::string& peer) {
    if (!sm_layer.app || !sm_layer.app->client) return nullptr;
    const Galewind::DependencyScope& scope = sm_layer.app->client->dependencyResolver();
    auto connection = scope.resolve<Galewind::IConnectionManager>()->getConnection(peer);
    if (!connection) return nullptr;
    // The continuation holds its own reference, so the caller may drop the result before the reply
    // comes.
    auto done = std::make_shared<std::atomic<double>>(-1.0);
    const auto sent = std::chrono::steady_clock::now();
    scope.resolve<Galewind::RequestProcessor>()
        ->sendSystemRequest(connection, 1, Galewind::StreamWriter(), 0, pplx::cancellation_token::none())
        .then([done, sent](pplx::task<std::shared_ptr<Galewind::Packet>> reply) {
            // get() rethrows a failed request's exception; swallowing it lets a failure store its
            // time too.
            try {
                reply.get();
            } catch (...) {
            }
            *done = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count();
        });
    return done;
}

}  // namespace mf2e2e
