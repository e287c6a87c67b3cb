// A stand-in party service for the layer's party flows: every operation answers what the test set
// (a finished task, a failure, or a task the test completes later), records its arguments, and
// the test raises the party's events by hand.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <pplx/pplxtasks.h>

#include "foundation/DependencyScope.h"
#include "foundation/Event.h"
#include "plugins/party/PartyApi.h"

namespace onlinekit {

using namespace Galewind::Party;

// How an operation answers: done, failed with a text, or held until the test completes it.
struct Answer {
    // Stays set until the test clears it, so later calls fail too. When held is also set, held
    // wins, because task() looks at it first.
    std::optional<std::string> failure;
    // Read when task() is called: changing it later does not affect a task already handed out.
    bool held = false;
    // Belongs to the latest held task. A second held call replaces it, and complete() can then no
    // longer reach the first task.
    std::shared_ptr<pplx::task_completion_event<void>> pending;

    pplx::task<void> task()
    {
        if (held) {
            pending = std::make_shared<pplx::task_completion_event<void>>();
            return pplx::create_task(*pending);
        }
        if (failure) return pplx::task_from_exception<void>(std::runtime_error(*failure));
        return pplx::task_from_result();
    }
    // Ends the held task, with a failure when a text is given. Without an earlier held call there
    // is nothing to end and the call has no effect, so the operation must have been asked for
    // first.
    void complete(const std::optional<std::string>& text = std::nullopt)
    {
        if (!pending) return;
        if (text) pending->set_exception(std::runtime_error(*text));
        else pending->set();
    }
};

// One entry of a members update: the change bits and the member.
struct change_t {
    // The defaults let a test name just the bits and the user, as in {ARRIVE, "u1"}, which gives
    // status 0, no data and no leadership.
    change_t(uint32_t b, std::string u, int32_t s = 0, std::string d = "", bool l = false)
        : bits(b), user(std::move(u)), status(s), data(std::move(d)), leader(l)
    {
    }
    uint32_t bits;
    std::string user;
    int32_t status;
    std::string data;  // as sent: Base64 text
    bool leader;
};

// Separate bits, so one entry can carry several changes: ARRIVE | DATA is 1 + 16 = 17.
constexpr uint32_t ARRIVE = 1, LEAVE = 2, KICK = 4, STATUS = 8, DATA = 16, LEAD = 32, UNLEAD = 64;

// Builds one entry per change in the order given, so a user listed twice appears twice. The data
// is copied as it stands; a caller that wants valid member data passes text already encoded.
inline MembersUpdate members_update(const std::vector<change_t>& changes)
{
    MembersUpdate update;
    for (const change_t& c : changes) {
        PartyMemberUpdate entry;
        entry.flags = c.bits;
        entry.member.userId = c.user;
        entry.member.status = c.status;
        entry.member.userData = c.data;
        entry.member.isLeader = c.leader;
        // The same first byte for every member, so members built here are told apart by their user
        // id and not by this byte.
        entry.member.sessionId[0] = 0xfb;
        update.updatedMembers.push_back(entry);
    }
    return update;
}

// A test sets the answer fields before a call and reads the recorded arguments after it. State and
// events are not linked: raising joined or left does not touch in_party, and an operation raises
// no event by itself, so the test does both in the order it wants to examine. Operations outside
// these flows answer with a failed task or an empty value.
class PartyStandIn : public PartyApi {
public:
    // What the operations answer.
    Answer create, join, update_settings, update_data, kick, leave, status;
    // Separate from Answer because the code request returns a string; it either finishes or fails
    // at once and cannot be held.
    std::optional<std::string> code_failure;
    std::string code = "K7Q2-MX4P";
    bool in_party = false;
    bool enters_party = false;  // a create or join that is asked for puts the member in the party
    bool in_game_session = false;
    PartySettings settings;
    PartyUserDto local;
    bool local_throws = false;
    std::optional<std::string> reservation_failure;
    std::string reservation_token = "reserved-token";
    int reservations = 0;

    // What they were called with.
    std::vector<PartyCreationRequest> creations;
    std::vector<PartyId> joins;
    std::vector<std::string> code_joins;
    std::vector<PartySettings> settings_updates;
    std::vector<std::string> data_updates;
    std::vector<std::string> kicks;
    std::vector<int32_t> statuses;
    std::atomic<int> status_calls{0};  // counted after the status is recorded
    int code_requests = 0;
    // Kept so that a test can call the registered handler itself, as a join from the system would.
    std::function<pplx::task<bool>(const JoinPartyFromSystemArgs&)> join_handler;

    // The events, raised by the test.
    Galewind::Event<> joined;
    Galewind::Event<MemberDisconnectionReason> left;
    Galewind::Event<PartySettings> settings_updated;
    Galewind::Event<MembersUpdate> members_updated;
    Galewind::Event<PartyGameFinderStatus> finder_status;
    Galewind::Event<Galewind::GameFinder::GameFoundEvent> game_found;
    Galewind::Event<PartyGameFinderFailure> finder_failure;

    pplx::task<void> createParty(const PartyCreationRequest& request, const JoinMetadata&, ct) override
    {
        creations.push_back(request);
        // Membership is set before the answer is made, so with a held create the member already
        // counts as in the party while the task is open. A create set to fail leaves the flag
        // alone.
        if (enters_party && !create.failure) in_party = true;
        return create.task();
    }
    pplx::task<void> createPartyIfNotJoined(const PartyCreationRequest&, const JoinMetadata&, ct) override
    {
        return unused<void>();
    }
    pplx::task<void> acceptInvitation(const PartyInvitation&, const JoinMetadata&, ct) override { return unused<void>(); }
    // Shares the join answer with the join by invitation code; the two are told apart by the list
    // that recorded them, joins or code_joins.
    pplx::task<void> joinParty(const PartyId& id, const JoinMetadata&, ct) override
    {
        joins.push_back(id);
        return join.task();
    }
    pplx::task<void> joinPartyByConnectionToken(const std::string&, const JoinMetadata&, ct) override
    {
        return unused<void>();
    }
    pplx::task<void> joinPartyBySceneId(const std::string&, const JoinMetadata&, ct) override { return unused<void>(); }
    pplx::task<void> joinPartyByInvitationCode(const std::string& text, const JoinMetadata&, ct) override
    {
        code_joins.push_back(text);
        return join.task();
    }
    bool isInGameSession() override { return in_game_session; }
    pplx::task<std::string> requestGameSessionReservation(ct) override
    {
        // Counted before the outcome is chosen, so a failed reservation counts as well.
        ++reservations;
        if (reservation_failure)
            return pplx::task_from_exception<std::string>(std::runtime_error(*reservation_failure));
        return pplx::task_from_result(reservation_token);
    }
    // Answers the request and nothing more: in_party keeps its value and left is not raised until
    // the test does so.
    pplx::task<void> leaveParty(ct) override { return leave.task(); }
    bool isInParty() override { return in_party; }
    std::shared_ptr<Galewind::Scene> getPartyScene() override { return nullptr; }
    std::vector<PartyUserDto> getPartyMembers() override { return {}; }
    PartyUserDto getLocalMember() override
    {
        // Thrown from the call itself, because the method returns a value and has no task to carry
        // the failure.
        if (local_throws) throw std::runtime_error("party.notInParty");
        return local;
    }
    pplx::task<void> updatePlayerStatus(int32_t value) override
    {
        // Recorded before the atomic counter goes up, so a test that waits for status_calls to
        // reach 1 from another thread finds the first status already in the list. Swapping the two
        // lines would break that.
        statuses.push_back(value);
        ++status_calls;
        return status.task();
    }
    PartySettings getPartySettings() override { return settings; }
    std::string getPartyLeaderId() override { return {}; }
    pplx::task<void> updatePartySettings(PartySettings value) override
    {
        // The request is recorded, but settings is not changed and settings_updated is not raised.
        // A test that wants the service's echo sets the one and raises the other.
        settings_updates.push_back(value);
        return update_settings.task();
    }
    pplx::task<void> updatePlayerData(std::string data) override
    {
        data_updates.push_back(data);
        return update_data.task();
    }
    bool isLeader() override { return false; }
    pplx::task<void> promoteLeader(std::string) override { return unused<void>(); }
    pplx::task<void> kickPlayer(std::string user) override
    {
        kicks.push_back(user);
        return kick.task();
    }
    pplx::task<void> sendTrackedInvitation(const std::string&, ct) override { return unused<void>(); }
    pplx::task<void> withdrawInvitation(std::string) override { return unused<void>(); }
    pplx::task<std::string> createInvitationCode(ct) override
    {
        // Counts requests, not codes: a request that fails is included.
        ++code_requests;
        if (code_failure) return pplx::task_from_exception<std::string>(std::runtime_error(*code_failure));
        return pplx::task_from_result(code);
    }
    pplx::task<void> cancelInvitationCode(ct) override { return unused<void>(); }
    std::vector<PartyInvitation> getPendingInvitations() override { return {}; }
    std::vector<std::string> getSentInvitations() override { return {}; }
    bool canSendInvitations() override { return false; }
    pplx::task<void> sendInvitation(const std::string&, bool) override { return unused<void>(); }
    bool showSystemInvitationUI() override { return false; }
    void cancelInvitation(const std::string&) override {}
    pplx::task<std::vector<AdvertisedParty>> getAdvertisedParties(ct) override
    {
        return unused<std::vector<AdvertisedParty>>();
    }
    // Returns a reference, and there is no scope here to refer to, so the call throws.
    Galewind::DependencyScope& dependencyResolver() override { throw std::logic_error("no scope in the stand-in"); }

    Galewind::Subscription subscribeOnSentInvitationsUpdated(std::function<void(std::vector<std::string>)>) override
    {
        return nullptr;
    }
    Galewind::Subscription subscribeOnSentInvitationDeclined(std::function<void(std::string)>) override { return nullptr; }
    Galewind::Subscription subscribeOnPartySettingsUpdated(std::function<void(PartySettings)> handler) override
    {
        return settings_updated.subscribe(std::move(handler));
    }
    Galewind::Subscription subscribeOnPartyMemberListUpdated(std::function<void(std::vector<PartyUserDto>)>) override
    {
        return nullptr;
    }
    Galewind::Subscription subscribeOnPartyMembersUpdated(std::function<void(MembersUpdate)> handler) override
    {
        return members_updated.subscribe(std::move(handler));
    }
    Galewind::Subscription subscribeOnJoinedParty(std::function<void()> handler) override
    {
        return joined.subscribe(std::move(handler));
    }
    Galewind::Subscription subscribeOnLeftParty(std::function<void(MemberDisconnectionReason)> handler) override
    {
        return left.subscribe(std::move(handler));
    }
    Galewind::Subscription subscribeOnInvitationReceived(std::function<void(PartyInvitation)>) override { return nullptr; }
    Galewind::Subscription subscribeOnInvitationCanceled(std::function<void(std::string)>) override { return nullptr; }
    Galewind::Subscription subscribeOnGameFinderStatusUpdated(std::function<void(PartyGameFinderStatus)> handler) override
    {
        return finder_status.subscribe(std::move(handler));
    }
    Galewind::Subscription subscribeOnGameFound(std::function<void(Galewind::GameFinder::GameFoundEvent)> handler) override
    {
        return game_found.subscribe(std::move(handler));
    }
    Galewind::Subscription subscribeOnGameFinderFailure(std::function<void(PartyGameFinderFailure)> handler) override
    {
        return finder_failure.subscribe(std::move(handler));
    }
    Galewind::Subscription subscribeOnPartyError(std::function<void(PartyError)>) override { return nullptr; }
    void setJoinPartyFromSystemHandler(std::function<pplx::task<bool>(const JoinPartyFromSystemArgs&)> handler) override
    {
        // A later call replaces the earlier handler, and an empty function leaves none to call.
        join_handler = std::move(handler);
    }
    pplx::task<SearchResult> searchParties(const std::string&, uint32_t, uint32_t, ct) override
    {
        return unused<SearchResult>();
    }

private:
    // Fails through the task instead of throwing, so an unexpected call surfaces where the task is
    // waited for. T appears in no parameter, so callers have to spell it out, as in
    // unused<void>().
    template <class T>
    static pplx::task<T> unused()
    {
        return pplx::task_from_exception<T>(std::logic_error("not used by these tests"));
    }
};

}  // namespace onlinekit
