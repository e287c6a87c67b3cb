// A transport that links nothing: fixed local addresses and ping, recorded NAT openings and
// connection requests, which a test completes by hand.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/DependencyScope.h"
#include "transport/Transport.h"

namespace backendkit {

using namespace Galewind;

// Calls that record something take the mutex, so they may come from several threads. Nothing here
// opens a socket or starts work of its own.
class FakeTransport : public ITransport {
public:
    struct ConnectRequest {
        std::string endpoint;
        std::string id;
        std::string parentId;
        // Copies of a completion event share one state, so a test can set it through the stored
        // request and finish the task that connect returned.
        pplx::task_completion_event<std::shared_ptr<IConnection>> completion;
        pplx::cancellation_token token = pplx::cancellation_token::none();
    };

    void start(std::string, std::shared_ptr<IConnectionManager>, std::shared_ptr<IClient>, pplx::cancellation_token,
               uint16_t bindPort, uint16_t maxPeers) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++starts;
        // Of the arguments, just the port and the peer limit are kept.
        startedWith = {bindPort, maxPeers};
    }
    pplx::task<std::shared_ptr<IConnection>> connect(const std::string& endpoint, const std::string& id,
                                                     const std::string& parentId, pplx::cancellation_token token) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The empty braces make a fresh event for this request. The token is recorded but not tied
        // to the task, so cancelling it does not finish the task by itself.
        connects.push_back({endpoint, id, parentId, {}, token});
        return pplx::create_task(connects.back().completion);
    }
    // Stays true after the first start, as nothing here lowers the count.
    bool isRunning() const override { return starts > 0; }
    std::string name() const override { return "raknet"; }
    DependencyScope& dependencyScope() override { return scope; }
    void onPacketReceived(PacketHandler handler) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        handlers.push_back(std::move(handler));
    }
    std::string identifier() const override { return "fake"; }
    uint16_t localPort() const override { return 0; }
    [[noreturn]] void notImplementedOperation() override { throw std::logic_error("not implemented"); }
    std::vector<std::string> localAddresses() const override { return addresses; }
    pplx::task<int32_t> sendPing(const std::string& address, int32_t, pplx::cancellation_token) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        pinged.push_back(address);
        // The task is already complete when returned, so a caller waiting on it does not block.
        // Setting pingResult beforehand changes the answer.
        return pplx::task_from_result(pingResult);
    }
    pplx::task<int32_t> sendPing(const std::string& address, pplx::cancellation_token token) override
    {
        // Must be called without holding the mutex: the other overload locks it, and a std::mutex
        // cannot be locked twice by one thread.
        return sendPing(address, 2, token);
    }
    void openNat(const std::string& endpoint) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        natOpened.push_back(endpoint);
    }

    // Public so that a test can hold it while reading the records below, if other threads may
    // still be calling in.
    std::mutex mutex;
    int starts = 0;
    std::pair<uint16_t, uint16_t> startedWith;
    std::vector<ConnectRequest> connects;
    std::vector<PacketHandler> handlers;
    std::vector<std::string> addresses{"192.168.1.4|6000"};
    int32_t pingResult = 12;
    std::vector<std::string> pinged;
    std::vector<std::string> natOpened;
    DependencyScope scope;
};

}  // namespace backendkit
