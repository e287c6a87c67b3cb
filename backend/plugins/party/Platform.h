// How platforms take part in parties: the platform support provider (hooks at fixed points of a
// party's life, resolution of a platform's own party ids, advertised parties, join requests and the
// platform's invitation interface), the invitations a provider receives, and the one messenger
// through which providers publish them.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <pplx/pplxtasks.h>

#include "foundation/Event.h"
#include "plugins/party/PartyRecords.h"
#include "plugins/users/Users.h"

namespace Galewind {
class Scene;
}

namespace Galewind::Party {

class PartyApi;

// One party a provider advertises.
struct AdvertisedParty {
    struct Entry {
        std::string first;
        std::string second;
        std::string third;
        std::map<std::string, std::string> data;
    };
    PartyId partyId;
    std::string advertisedText;
    std::vector<Entry> entries;
    std::map<std::string, std::string> data;
};

namespace Platform {

class IPlatformInvitation {
public:
    virtual ~IPlatformInvitation() = default;
    virtual pplx::task<PartyId> accept(std::shared_ptr<PartyApi> party) = 0;
    virtual pplx::task<void> decline(std::shared_ptr<PartyApi> party) = 0;
    virtual std::string getSenderId() = 0;
    virtual std::string getSenderPlatformId() = 0;
    virtual std::string getExtraData() = 0;

    // Raised when the sender withdraws the invitation.
    Event<> canceled;
};

class InvitationMessenger {
public:
    void notifyInvitationReceived(std::shared_ptr<IPlatformInvitation> invitation)
    {
        invitationReceived(std::move(invitation));
    }

    Event<std::shared_ptr<IPlatformInvitation>> invitationReceived;
};

struct PlatformInvitationRequestContext {
    std::string error;  // empty for a request to serve
    PartyId partyId;
    std::shared_ptr<Users::PlatformUserId> platformUserId;
    pplx::cancellation_token cancellationToken = pplx::cancellation_token::none();
};

class IPlatformSupportProvider {
public:
    explicit IPlatformSupportProvider(std::shared_ptr<InvitationMessenger> messenger)
        : _invitationMessenger(std::move(messenger))
    {
    }
    virtual ~IPlatformSupportProvider() = default;

    virtual std::string getPlatformName() = 0;
    // Not defined by a provider: a task failed with "Unsupported".
    virtual pplx::task<std::string> getPartySceneId(const PartyId& partyId, pplx::cancellation_token token);
    virtual pplx::task<void> joinSessionForParty(const std::string& partySceneId);
    virtual pplx::task<void> leaveSessionForParty(const std::string& partySceneId);
    virtual void onPartySceneCreated(std::shared_ptr<Scene> scene);
    virtual pplx::task<void> kickPlayerFromSession(const std::string& userId);
    virtual pplx::task<void> updateSessionSettings(const PartySettings& settings);
    virtual pplx::task<void> updateSessionMembers(const MembersUpdate& update);
    virtual pplx::task<std::vector<AdvertisedParty>> getAdvertisedParties(pplx::cancellation_token token);
    // Not defined by a provider: the callback is dropped and the subscription is empty.
    virtual Subscription subscribeOnJoinPartyRequestedByPlatform(
        std::function<void(const PlatformInvitationRequestContext&)> callback);
    virtual bool showPlatformInvitationUI(std::shared_ptr<PartyApi> party);

protected:
    const std::shared_ptr<InvitationMessenger>& invitationMessenger() const { return _invitationMessenger; }

private:
    std::shared_ptr<InvitationMessenger> _invitationMessenger;
};

}  // namespace Platform

}  // namespace Galewind::Party
