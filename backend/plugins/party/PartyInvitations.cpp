// Backend and platform invitations: received ones listed and accepted, declined or withdrawn; sent
// ones kept per recipient while they await an answer, sent again when the server drops them.
#include <chrono>
#include <stdexcept>

#include "foundation/Exceptions.h"
#include "foundation/Logger.h"
#include "plugins/party/PartyService.h"
#include "plugins/party/Party_Impl.h"
#include "plugins/users/UsersApi.h"
#include "runtime/ActionDispatcher.h"
#include "runtime/Tasks.h"
#include "scenes/RpcService.h"
#include "scenes/Scene.h"

namespace Galewind::Party::details {

namespace {

pplx::task_options onPool() { return pplx::task_options(pplx::get_ambient_scheduler()); }

// The pause before a tracked invitation that the server ended goes again (as long as a join's).
constexpr std::chrono::milliseconds invitationResendDelay{1000};

int32_t sendInvitationRevision()
{
    // Parsed once, on first use, and dereferenced without a test, so the text must remain a
    // revision that parseRevision accepts.
    static const int32_t revision = *parseRevision("2019-11-22.1");
    return revision;
}

}  // namespace

// One record per recipient, created by the first tracked send and erased when its request ends for
// good. The fields are read and written under `_sentInvitationsMutex`.
struct SentInvitation {
    // None marks a record that has not been sent, Pending one that should stay alive, and
    // Canceling one whose end the sender asked for. onInvitationRequestCompleted uses the
    // difference to decide whether a cancelled request goes again.
    enum State : int32_t { None = 0, Pending = 1, Canceling = 2 };
    State state = None;
    // Shared by every caller that sends to this recipient while the record exists, so repeated
    // sends do not make repeated requests.
    pplx::task<bool> task;
    // Replaced for every new request, because a cancelled pplx token source cannot be reset.
    pplx::cancellation_token_source cancellation;
    // Sent again by the sender while its cancel was under way: the next request goes at once.
    bool askedAgain = false;
};

// Received invitations

class Party_Impl::InvitationInternal : public IPartyInvitationInternal,
                                       public std::enable_shared_from_this<InvitationInternal> {
public:
    // The parameter has been moved from by the time the sender id is read, so it is read through
    // `_invitation`. That relies on `_invitation` being declared before `_senderId`.
    InvitationInternal(std::shared_ptr<Platform::IPlatformInvitation> invitation, std::weak_ptr<Party_Impl> party)
        : _invitation(std::move(invitation)), _party(std::move(party)), _senderId(_invitation->getSenderId())
    {
    }

    // Withdrawn when the platform cancels the invitation.
    void watchCancellation()
    {
        // Needs an owning shared pointer, so it cannot be done in the constructor;
        // onInvitationReceived calls it right after make_shared. The handler holds a weak pointer,
        // since this object owns the invitation that raises the event.
        const std::weak_ptr<InvitationInternal> weakSelf = shared_from_this();
        _cancelSubscription = _invitation->canceled.subscribe([weakSelf]() {
            if (std::shared_ptr<InvitationInternal> self = weakSelf.lock()) {
                self->withdraw();
            }
        });
    }

    std::string getSenderId() override { return invitation()->getSenderId(); }
    std::string getSenderPlatformId() override { return invitation()->getSenderPlatformId(); }
    std::string getExtraData() override { return invitation()->getExtraData(); }
    bool isValid() override { return _invitation && _valid && !_party.expired(); }

    pplx::task<void> acceptAndJoinParty(const JoinMetadata& joinMetadata, pplx::cancellation_token token) override
    {
        std::shared_ptr<Party_Impl> party = _party.lock();
        if (!party) {
            return pplx::task_from_exception<void>(std::runtime_error("party.invalidInvitation"));
        }
        // The invitations mutex is taken before the party mutex; code that needs both must keep
        // this order to avoid a deadlock. Holding both makes the validity test, the slot test and
        // the store below one step.
        std::lock_guard<std::recursive_mutex> invitations(party->_invitationsMutex);
        std::lock_guard<std::recursive_mutex> partyLock(party->_partyMutex);
        if (!isValid()) {
            return pplx::task_from_exception<void>(std::runtime_error("party.invalidInvitation"), party->dispatcherOptions());
        }
        // Any party task counts, a join still running too: accepting never replaces it.
        if (party->_partyTask) {
            return pplx::task_from_exception<void>(std::runtime_error("party.alreadyInParty"), party->dispatcherOptions());
        }
        // Removed and invalidated before the platform is asked, so a second accept or a decline
        // finds it invalid. The removal drops the list's reference to this object, so the caller
        // must hold one of its own.
        party->removeInvitation(this);
        _valid = false;
        const std::weak_ptr<Party_Impl> weakParty = party;
        // Accepting yields a party id, and from there the join is the same as joinParty's, with
        // the same wait for a leave and the same retries.
        PartyTask join = _invitation->accept(party).then([weakParty, joinMetadata, token](PartyId partyId) {
            std::shared_ptr<Party_Impl> alive = weakParty.lock();
            if (!alive) {
                throw ObjectDeletedException("PartyApi");
            }
            return alive->joinPartyInternal(partyId, joinMetadata, token);
        }, onPool());
        // Does what startPartyTask does after its start: the stored pointer identifies this join,
        // and finishJoin frees the slot if accepting or joining fails.
        auto stored = std::make_shared<PartyTask>(join);
        party->_partyTask = stored;
        return finishJoin(weakParty, stored);
    }

    void decline() override
    {
        std::shared_ptr<Party_Impl> party = _party.lock();
        if (!party) {
            return;
        }
        std::lock_guard<std::recursive_mutex> invitations(party->_invitationsMutex);
        // An invitation that was already accepted, declined or withdrawn is left alone, so the
        // platform does not get a second answer.
        if (!isValid()) {
            return;
        }
        party->removeInvitation(this);
        _valid = false;
        std::shared_ptr<ILogger> logger = party->_logger;
        // The continuation captures the logger alone, so it can report a failure after the
        // invitation and the party are gone.
        _invitation->decline(party).then([logger](pplx::task<void> declined) {
            try {
                declined.get();
            } catch (const std::exception& failure) {
                logger->log(LogLevel::Error, "InvitationInternal::decline", "An error occurred while declining an invitation",
                            failure);
            }
        });
    }

private:
    const std::shared_ptr<Platform::IPlatformInvitation>& invitation() const
    {
        if (!_invitation) {
            throw std::runtime_error("party.invalidInvitation");
        }
        return _invitation;
    }

    // Runs when the platform cancels the invitation. The handler in watchCancellation holds a
    // strong pointer during the call, so this object survives losing its place in the list.
    void withdraw()
    {
        std::shared_ptr<Party_Impl> party = _party.lock();
        if (!party) {
            return;
        }
        std::lock_guard<std::recursive_mutex> invitations(party->_invitationsMutex);
        _valid = false;
        party->removeInvitation(this);
        party->_logger->log(LogLevel::Trace, "InvitationInternal", "Invitation from " + _senderId + " was canceled", "");
        party->_onInvitationCanceled(_senderId);
    }

    std::shared_ptr<Platform::IPlatformInvitation> _invitation;
    std::weak_ptr<Party_Impl> _party;
    // A copy taken at construction, so that withdraw can name the sender without asking the
    // platform's invitation again.
    std::string _senderId;
    Subscription _cancelSubscription;
    // Goes from true to false once and never back; the changes are made under the party's
    // `_invitationsMutex`.
    bool _valid = true;
};

void Party_Impl::onInvitationReceived(std::shared_ptr<Platform::IPlatformInvitation> invitation)
{
    auto internal = std::make_shared<InvitationInternal>(std::move(invitation), _self);
    // Watched before it is listed and announced, so a cancellation that comes during the
    // announcement is not missed.
    internal->watchCancellation();
    PartyInvitation received{internal->getSenderId(), "", internal};
    {
        // The lock covers the list alone. The event is raised after it is released, so a
        // subscriber may accept or decline the invitation from its handler.
        std::lock_guard<std::recursive_mutex> lock(_invitationsMutex);
        _receivedInvitations.push_back(received);
    }
    _onInvitationReceived(received);
}

void Party_Impl::removeInvitation(const IPartyInvitationInternal* invitation)
{
    // Matches by object identity, so two invitations from the same sender stay distinct. One that
    // is not in the list is ignored, which lets withdraw run after an accept has removed it.
    std::lock_guard<std::recursive_mutex> lock(_invitationsMutex);
    for (auto it = _receivedInvitations.begin(); it != _receivedInvitations.end(); ++it) {
        if (it->internal.get() == invitation) {
            _receivedInvitations.erase(it);
            return;
        }
    }
}

pplx::task<void> Party_Impl::acceptInvitation(const PartyInvitation& invitation, const JoinMetadata& joinMetadata,
                                              ct token)
{
    if (!invitation.internal) {
        return pplx::task_from_exception<void>(std::runtime_error("party.invalidInvitation"), dispatcherOptions());
    }
    return invitation.internal->acceptAndJoinParty(joinMetadata, token);
}

// Sent invitations: the party interface's side

pplx::task<void> Party_Impl::sendTrackedInvitation(const std::string& recipient, ct token)
{
    std::shared_ptr<PartyContainer> party = getParty();
    if (!party) {
        throw std::runtime_error("party.notInParty");
    }
    if (token.is_cancelable()) {
        const std::weak_ptr<Party_Impl> weakSelf = _self;
        // Cancelling the caller's token takes the same route as cancelInvitation, by recipient.
        // The weak pointer makes it do nothing once the party is gone.
        token.register_callback([weakSelf, recipient]() {
            if (std::shared_ptr<Party_Impl> self = weakSelf.lock()) {
                self->cancelInvitation(recipient);
            }
        });
    }
    return party->partyService()->sendInvitation(recipient, true).then([](bool) {});
}

pplx::task<void> Party_Impl::sendInvitation(const std::string& recipient, bool tracked)
{
    std::shared_ptr<PartyContainer> party = getParty();
    if (!party) {
        return pplx::task_from_exception<void>(std::runtime_error("party.notInParty"), dispatcherOptions());
    }
    const std::weak_ptr<Party_Impl> weakSelf = _self;
    std::shared_ptr<ILogger> logger = _logger;
    // Nobody waits for this request, so its continuation has to deal with every outcome: true
    // needs nothing, false raises the declined event, and errors are logged.
    party->partyService()->sendInvitation(recipient, tracked).then([weakSelf, logger, recipient](pplx::task<bool> sent) {
        try {
            if (!sent.get()) {
                if (std::shared_ptr<Party_Impl> self = weakSelf.lock()) {
                    self->_onSentInvitationDeclined(recipient);
                }
            }
        } catch (const pplx::task_canceled&) {
            // Caught ahead of std::exception, from which task_canceled derives, so that the log
            // says "cancelled".
            logger->log(LogLevel::Error, "PartyApi::sendInvitation", "Could not send an invitation to " + recipient,
                        "cancelled");
        } catch (const std::exception& failure) {
            logger->log(LogLevel::Error, "PartyApi::sendInvitation", "Could not send an invitation to " + recipient,
                        failure);
        }
    }, dispatcherOptions());
    return pplx::task_from_result();
}

pplx::task<void> Party_Impl::withdrawInvitation(std::string recipient)
{
    std::shared_ptr<PartyContainer> party = getParty();
    if (!party) {
        return pplx::task_from_result();
    }
    return party->partyService()->cancelInvitation(recipient);
}

void Party_Impl::cancelInvitation(const std::string& recipient)
{
    std::shared_ptr<PartyContainer> party = getParty();
    if (!party) {
        return;
    }
    std::shared_ptr<ILogger> logger = _logger;
    // The caller gets no task, so a failure is read and logged here rather than left unobserved.
    party->partyService()->cancelInvitation(recipient).then([logger, recipient](pplx::task<void> cancelled) {
        try {
            cancelled.get();
        } catch (const std::exception& failure) {
            logger->log(LogLevel::Error, "PartyApi::cancelInvitation", "Error while canceling invitation to " + recipient,
                        failure);
        }
    });
}

std::vector<std::string> Party_Impl::getSentInvitations()
{
    std::shared_ptr<PartyContainer> party = getParty();
    return party ? party->partyService()->getSentInvitations() : std::vector<std::string>{};
}

// Sent invitations: the party scene's side

pplx::task<bool> PartyService::sendInvitation(const std::string& recipient, bool tracked)
{
    // An untracked invitation gets no record: it is not listed, cannot be cancelled by recipient
    // and is not sent again.
    if (!tracked) {
        return sendInvitationRequest(recipient, false, pplx::cancellation_token::none());
    }
    std::lock_guard<std::recursive_mutex> lock(_sentInvitationsMutex);
    // `operator[]` inserts a null record for a new recipient, which the next lines fill in.
    std::shared_ptr<SentInvitation>& record = _sentInvitations[recipient];
    if (!record) {
        record = std::make_shared<SentInvitation>();
    }
    // Traced through: a first send finds None and makes the request; a second finds Pending and
    // shares its task; one made after a cancel finds Canceling, turns it back to Pending, and
    // leaves the new request to onInvitationRequestCompleted.
    const SentInvitation::State previous = record->state;
    record->state = SentInvitation::Pending;
    record->askedAgain = previous == SentInvitation::Canceling;
    if (previous == SentInvitation::None) {
        const std::weak_ptr<PartyService> weakSelf = shared_from_this();
        // The lock is still held, so even a request that ends at once on another thread cannot
        // reach its completion step before `record->task` is stored.
        record->task = sendInvitationRequest(recipient, true, record->cancellation.get_token())
                           .then([weakSelf, recipient](pplx::task<bool> request) {
                               std::shared_ptr<PartyService> self = weakSelf.lock();
                               return self ? self->onInvitationRequestCompleted(recipient, request) : request;
                           }, onPool());
    }
    return record->task;
}

pplx::task<bool> PartyService::sendInvitationRequest(const std::string& recipient, bool tracked,
                                                     pplx::cancellation_token token)
{
    // Servers from this revision on have a call of their own that gives the recipient's answer.
    // For older ones the invitation is a "party.invite" request to the user carrying the scene id,
    // and an end without error counts as true.
    if (_serverRevision >= sendInvitationRevision()) {
        return _rpc->rpc<bool>("party.sendinvitation", token, recipient, tracked);
    }
    std::shared_ptr<Scene> scene = _scene.lock();
    if (!scene) {
        return pplx::task_from_exception<bool>(std::runtime_error("The scene ptr is invalid"));
    }
    return _users->sendRequestToUser(recipient, "party.invite", scene->id(), token).then([]() { return true; });
}

// Called with a request that has already ended, so the wait below does not block. It either starts
// the request again or drops the record and passes the result on.
pplx::task<bool> PartyService::onInvitationRequestCompleted(const std::string& recipient, pplx::task<bool> request)
{
    bool cancelled = false;
    try {
        // pplx reports a cancelled task through the status that `wait` returns. A cancellation
        // stored as an exception is thrown instead, which is why it is also caught.
        cancelled = request.wait() == pplx::canceled;
    } catch (const pplx::task_canceled&) {
        cancelled = true;
    } catch (...) {
    }
    std::lock_guard<std::recursive_mutex> lock(_sentInvitationsMutex);
    std::shared_ptr<SentInvitation>& record = _sentInvitations[recipient];
    if (!record) {
        record = std::make_shared<SentInvitation>();
    }
    // Cancelled while Pending means send again; cancelled while Canceling means the sender wanted
    // it to end. A request that was answered or failed is never repeated.
    if (cancelled && record->state != SentInvitation::Canceling) {
        // The server ended the request without the sender asking (or the sender asked again while
        // cancelling): it goes again, after a pause when the server ended it, so that a server
        // that ends every request is not asked again at once, for ever. A cancel ends the pause.
        record->cancellation = pplx::cancellation_token_source();
        const pplx::cancellation_token token = record->cancellation.get_token();
        const std::weak_ptr<PartyService> weakSelf = shared_from_this();
        pplx::task_options paused = onPool();
        // The token covers both the pause and the sending step, so a cancel during the pause also
        // prevents the request.
        paused.set_cancellation_token(token);
        // A cancel followed by a new send gives 0 ms; a request that the server ended by itself
        // waits 1000 ms.
        const std::chrono::milliseconds pause = record->askedAgain ? std::chrono::milliseconds(0) : invitationResendDelay;
        // Cleared so that the shortcut serves one request: if the server ends the next one, it
        // waits the full pause.
        record->askedAgain = false;
        record->task = taskDelay(pause, paused)
                           .then([weakSelf, recipient, token]() {
                               std::shared_ptr<PartyService> self = weakSelf.lock();
                               if (!self) {
                                   return pplx::task_from_exception<bool>(ObjectDeletedException("PartyService"));
                               }
                               return self->sendInvitationRequest(recipient, true, token);
                           }, paused)
                           .then([weakSelf, recipient](pplx::task<bool> again) {
                               // Takes the task and carries no token, so it runs even when the
                               // pause was cancelled; otherwise the record would never be erased.
                               std::shared_ptr<PartyService> self = weakSelf.lock();
                               return self ? self->onInvitationRequestCompleted(recipient, again) : again;
                           }, onPool());
        // Returned from a continuation, this task is unwrapped into the earlier one, so callers
        // that hold the first task wait for the repeated request as well.
        return record->task;
    }
    // Erased before the list is published, so that the update no longer names this recipient.
    // `record` refers into the map and must not be used after this.
    _sentInvitations.erase(recipient);
    pendingSentInvitationsUpdated(sentRecipients());
    // The finished request itself is returned, so an error ignored above still reaches the
    // callers.
    return request;
}

pplx::task<void> PartyService::cancelInvitation(const std::string& recipient)
{
    std::lock_guard<std::recursive_mutex> lock(_sentInvitationsMutex);
    const auto found = _sentInvitations.find(recipient);
    if (found == _sentInvitations.end()) {
        return pplx::task_from_result();
    }
    // The state is set before the token is cancelled: the completion step reads it, and would send
    // the invitation again if it still found Pending.
    found->second->state = SentInvitation::Canceling;
    found->second->cancellation.cancel();
    // The task ends with the request, not with the demand to cancel it. A cancellation is the
    // expected end and is swallowed; any other failure reaches the caller.
    return found->second->task.then([](pplx::task<bool> ended) {
        try {
            ended.wait();
        } catch (const pplx::task_canceled&) {
        }
    });
}

std::vector<std::string> PartyService::getSentInvitations()
{
    std::lock_guard<std::recursive_mutex> lock(_sentInvitationsMutex);
    return sentRecipients();
}

std::vector<std::string> PartyService::sentRecipients()
{
    // Locked again although both callers hold the mutex already, which works because it is
    // recursive.
    std::lock_guard<std::recursive_mutex> lock(_sentInvitationsMutex);
    std::vector<std::string> recipients;
    for (const auto& [recipient, record] : _sentInvitations) {
        recipients.push_back(recipient);
    }
    return recipients;
}

}  // namespace Galewind::Party::details
