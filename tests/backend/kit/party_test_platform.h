// A platform support provider "testplatform" and party hooks for tests and the client program: the
// provider resolves party ids of type "test.sceneId" to their scene id, fails its joining step for
// chosen scenes, delivers join requests on demand (one subscription may be made to throw), and
// records every call; the hooks record theirs. A plugin registers both in the client's scope.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "plugins/party/PartyApi.h"
#include "plugins/party/Platform.h"
#include "scenes/Plugin.h"

namespace backendkit {

class TestPlatformProvider : public Galewind::Party::Platform::IPlatformSupportProvider {
public:
    static constexpr const char* platformName = "testplatform";
    static constexpr const char* sceneIdType = "test.sceneId";

    TestPlatformProvider() : IPlatformSupportProvider(nullptr) {}

    std::string getPlatformName() override { return platformName; }

    pplx::task<std::string> getPartySceneId(const Galewind::Party::PartyId& partyId, pplx::cancellation_token) override
    {
        record("sceneId:" + partyId.id);
        if (partyId.type != sceneIdType) {
            return pplx::task_from_exception<std::string>(std::runtime_error("testplatform: unknown type " + partyId.type));
        }
        return pplx::task_from_result(partyId.id);
    }
    pplx::task<void> joinSessionForParty(const std::string& partySceneId) override
    {
        record("join:" + partySceneId);
        std::lock_guard<std::mutex> lock(_mutex);
        for (const auto& [failing, text] : _failJoin) {
            if (partySceneId.size() >= failing.size() &&
                partySceneId.compare(partySceneId.size() - failing.size(), failing.size(), failing) == 0) {
                return pplx::task_from_exception<void>(std::runtime_error(text));
            }
        }
        return pplx::task_from_result();
    }
    pplx::task<void> leaveSessionForParty(const std::string& partySceneId) override
    {
        record("leave:" + partySceneId);
        return pplx::task_from_result();
    }
    pplx::task<void> kickPlayerFromSession(const std::string& userId) override
    {
        record("kick:" + userId);
        return pplx::task_from_result();
    }
    Galewind::Subscription subscribeOnJoinPartyRequestedByPlatform(
        std::function<void(const Galewind::Party::Platform::PlatformInvitationRequestContext&)> callback) override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_throwSubscribeOnce) {
            _throwSubscribeOnce = false;
            throw std::runtime_error("testplatform: subscription refused");
        }
        _subscribeCalls += 1;
        return _requests.subscribe(std::move(callback));
    }

    // Failing the joining step of every scene whose id ends with `sceneId`, with `text` (a join
    // retries the failure unless it starts with "party.joinDenied").
    void failJoinFor(const std::string& sceneId, const std::string& text = "testplatform: join hook failed")
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _failJoin[sceneId] = text;
    }
    void throwSubscribeOnce()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _throwSubscribeOnce = true;
    }
    // A join request as the platform would send it.
    void request(const std::string& type, const std::string& id, const std::string& error = {})
    {
        Galewind::Party::Platform::PlatformInvitationRequestContext context;
        context.error = error;
        context.partyId = Galewind::Party::PartyId{type, id, platformName};
        _requests(context);
    }
    // The subscriptions made (not those refused).
    int subscribeCalls()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _subscribeCalls;
    }

    std::vector<std::string> calls()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _calls;
    }
    void record(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _calls.push_back(call);
    }

private:
    std::mutex _mutex;
    std::map<std::string, std::string> _failJoin;  // scene id's end, failure text
    bool _throwSubscribeOnce = false;
    int _subscribeCalls = 0;
    std::vector<std::string> _calls;
    Galewind::Event<Galewind::Party::Platform::PlatformInvitationRequestContext> _requests;
};

// Hooks that record their calls on the provider's list, so that their order with the provider's
// steps shows.
class RecordingPartyHooks : public Galewind::Party::IPartyEventHandler {
public:
    explicit RecordingPartyHooks(std::shared_ptr<TestPlatformProvider> recorder) : _recorder(std::move(recorder)) {}

    pplx::task<void> onLeavingParty(std::shared_ptr<Galewind::Party::PartyApi>, const std::string& sceneId) override
    {
        _recorder->record("hook-leaving:" + sceneId);
        return pplx::task_from_result();
    }
    void onPlayerKickedByLocalMember(std::shared_ptr<Galewind::Party::PartyApi>, const std::string& userId) override
    {
        _recorder->record("hook-kicked:" + userId);
    }
    void onLeftParty(std::shared_ptr<Galewind::Party::PartyApi>, Galewind::Party::MemberDisconnectionReason) override
    {
        _recorder->record("hook-left");
    }

private:
    std::shared_ptr<TestPlatformProvider> _recorder;
};

class TestPlatformPlugin : public Galewind::IPlugin {
public:
    explicit TestPlatformPlugin(std::shared_ptr<TestPlatformProvider> provider) : _provider(std::move(provider)) {}

    Galewind::PluginDescription getDescription() override { return Galewind::PluginDescription("TestPlatform", "1"); }
    void registerClientDependencies(Galewind::ContainerBuilder& builder) override
    {
        std::shared_ptr<TestPlatformProvider> provider = _provider;
        builder
            .registerDependency<Galewind::Party::Platform::IPlatformSupportProvider>(
                [provider](const Galewind::DependencyScope&) { return provider; })
            .lifetime = Galewind::Lifetime::Singleton;
        builder
            .registerDependency<Galewind::Party::IPartyEventHandler>([provider](const Galewind::DependencyScope&) {
                return std::make_shared<RecordingPartyHooks>(provider);
            })
            .lifetime = Galewind::Lifetime::Singleton;
    }

private:
    std::shared_ptr<TestPlatformProvider> _provider;
};

}  // namespace backendkit
