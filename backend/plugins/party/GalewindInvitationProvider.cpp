/*
 * Turns a "party.invite" request from another user into an invitation the game can answer. The
 * provider's handler reads the sender's scene id, publishes a GalewindInvitation through the
 * messenger and returns a task that waits for the answer. Accepting or declining sets a completion
 * event shared with that task, which then sends the boolean back on the original request.
 * Cancelling the request raises the invitation's canceled event.
 */
#include "plugins/party/GalewindInvitationProvider.h"

#include <stdexcept>

#include "foundation/DependencyScope.h"
#include "foundation/Logger.h"
#include "foundation/Serializer.h"
#include "plugins/party/PartyRecords.h"
#include "plugins/users/UsersApi.h"

namespace Galewind::Party::details {

namespace {

const std::string handlerCategory = "GalewindInvitationProvider::invitationHandler";

void sendAnswer(Users::ProcedureCall& request, bool answer)
{
    request.sendValue([answer](obytestream& stream) { Serializer::serialize(stream, answer); }, 2);
}

}  // namespace

GalewindInvitationProvider::GalewindInvitation::GalewindInvitation(std::string senderId, std::string sceneId,
                                                                   pplx::task_completion_event<bool> answer,
                                                                   pplx::cancellation_token token)
    : _senderId(std::move(senderId)), _sceneId(std::move(sceneId)), _answer(std::move(answer)), _token(std::move(token))
{
    // The invitation is not kept alive by its own registration: it raises only while it exists.
    Event<>* canceledEvent = &canceled;
    _registration = _token.register_callback([canceledEvent]() { (*canceledEvent)(); });
}

// The callback holds a bare pointer to `canceled`, so it must be removed before that member is
// destroyed; otherwise a later cancellation would raise an event that no longer exists.
GalewindInvitationProvider::GalewindInvitation::~GalewindInvitation() { _token.deregister_callback(_registration); }

pplx::task<PartyId> GalewindInvitationProvider::GalewindInvitation::accept(std::shared_ptr<PartyApi>)
{
    // A completion event keeps the first value set, so a later accept or decline does not alter
    // the answer. The party id carries the sender's scene id directly: an invitation to scene "s1"
    // gives an id of type sceneIdPartyIdType with "s1" in it.
    _answer.set(true);
    return pplx::task_from_result(PartyId{sceneIdPartyIdType, _sceneId, ""});
}

pplx::task<void> GalewindInvitationProvider::GalewindInvitation::decline(std::shared_ptr<PartyApi>)
{
    _answer.set(false);
    return pplx::task_from_result();
}

GalewindInvitationProvider::GalewindInvitationProvider(std::shared_ptr<Platform::InvitationMessenger> messenger,
                                                       std::weak_ptr<Users::UsersApi> users,
                                                       std::shared_ptr<ILogger> logger)
    : IPlatformSupportProvider(std::move(messenger)), _users(std::move(users)), _logger(std::move(logger))
{
}

std::shared_ptr<GalewindInvitationProvider> GalewindInvitationProvider::create(const DependencyScope& scope)
{
    std::shared_ptr<ILogger> logger = scope.resolve<ILogger>();
    std::shared_ptr<Users::UsersApi> users = scope.resolve<Users::UsersApi>();
    auto provider =
        std::make_shared<GalewindInvitationProvider>(scope.resolve<Platform::InvitationMessenger>(), users, logger);
    const std::weak_ptr<GalewindInvitationProvider> weakProvider = provider;
    // The handler is stored in the users API and may outlive the provider, so it holds the
    // provider weakly. Once the provider is gone, the sender still gets a refusal rather than no
    // reply.
    users->setOperationHandler("party.invite", [weakProvider](Users::OperationCtx& context) {
        std::shared_ptr<GalewindInvitationProvider> alive = weakProvider.lock();
        if (!alive) {
            sendAnswer(*context.request, false);
            return pplx::task_from_result();
        }
        return alive->invitationHandler(context);
    });
    return provider;
}

// Throws directly instead of returning a failed task, so a caller has to catch around the call
// itself.
pplx::task<std::string> GalewindInvitationProvider::getPartySceneId(const PartyId&, pplx::cancellation_token)
{
    throw std::runtime_error("galewind platform support has no PartyId");
}

pplx::task<void> GalewindInvitationProvider::invitationHandler(Users::OperationCtx& context)
{
    const std::string sender = context.originId;
    // Only a text names the sender's scene: anything else is refused and published nowhere.
    const msgpack::object_handle argument = Serializer::deserializeObject(context.request->inputStream());
    const std::string sceneId = readInvitationSceneId(argument.get());
    _logger->log(LogLevel::Trace, handlerCategory, "Received an invitation: sender=" + sender + " ; sceneId=" + sceneId,
                 "");
    // Copies of a completion event share one state, so the copy held by the invitation completes
    // the task made from this one.
    pplx::task_completion_event<bool> answer;
    auto invitation =
        std::make_shared<GalewindInvitation>(sender, sceneId, answer, context.request->cancellationToken());
    // A listener may answer during this call: a task created from an event that is already set
    // completes with its value, so publishing first loses nothing.
    invitationMessenger()->notifyInvitationReceived(invitation);
    std::shared_ptr<Users::ProcedureCall> request = context.request;
    std::shared_ptr<ILogger> logger = _logger;
    // Captures the request, logger and sender instead of `this`, so the answer can still be sent
    // after the provider is destroyed.
    return pplx::create_task(answer).then([request, logger, sender](bool accepted) {
        logger->log(LogLevel::Trace, handlerCategory, "Sending invitation response to user " + sender,
                    accepted ? "1" : "0");
        sendAnswer(*request, accepted);
    });
}

}  // namespace Galewind::Party::details
