// Backend invitations through the real clients against the test backend: tracked invitations
// accepted, declined, cancelled and dropped by the server, the old servers' relay, and what the
// relay and the recipient refuse.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../kit/cancellation.h"
#include "../kit/live_party.h"

namespace {

using namespace Galewind;
using backendkit::backendArgs;
using backendkit::BackendLog;
using backendkit::PartyPeer;
using mf2test::TestBackend;
using runtimetest::waitUntil;

using backendkit::none;

// A peer's invitation events: "received:SENDER", "canceled:SENDER", "declined:RECIPIENT".
struct InvitationEvents {
    // The three callbacks capture this and append to one list, so the order across kinds of event
    // is kept and can be compared. The object must therefore stay where it was built, which is why
    // the fixture holds it by unique_ptr.
    explicit InvitationEvents(PartyPeer& peer)
    {
        subscriptions.push_back(peer.party->subscribeOnInvitationReceived(
            [this](Party::PartyInvitation invitation) { add("received:" + invitation.senderId); }));
        subscriptions.push_back(
            peer.party->subscribeOnInvitationCanceled([this](std::string sender) { add("canceled:" + sender); }));
        subscriptions.push_back(
            peer.party->subscribeOnSentInvitationDeclined([this](std::string recipient) { add("declined:" + recipient); }));
    }
    void add(const std::string& event)
    {
        // Callbacks may run on another thread than the test's; this lock pairs with the one in
        // seen(), which hands out a copy so that comparisons run unlocked.
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
    }
    std::vector<std::string> seen()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    // Compares the whole history, not its tail: nothing clears the list, so a caller names the
    // earlier events again, and one unexpected event makes the wait fail.
    bool waitFor(const std::vector<std::string>& expected)
    {
        return waitUntil([&] { return seen() == expected; });
    }
    std::mutex mutex;
    std::vector<std::string> events;
    // Declared last and so destroyed first: the subscriptions are gone before the list and the
    // mutex their callbacks use.
    std::vector<Subscription> subscriptions;
};

// A leads a party; B and C are signed in and listen for invitations.
struct Invitations {
    // Checks are EXPECT and not ASSERT because gtest's fatal assertions return from the function,
    // which does not compile in a constructor.
    explicit Invitations(std::vector<std::string> extra = {}) : backend(backendArgs(extra)), log(backend)
    {
        // The login order matters: the tests address a, b and c as users u1, u2, u3 and as clients
        // 1, 2, 3 in the backend's log.
        for (auto* peer : {&a, &b, &c}) {
            *peer = std::make_unique<PartyPeer>(backend.httpEndpoint());
            EXPECT_TRUE((*peer)->login());
        }
        bEvents = std::make_unique<InvitationEvents>(*b);
        cEvents = std::make_unique<InvitationEvents>(*c);
        aEvents = std::make_unique<InvitationEvents>(*a);
        // failureOf gives an empty text for a task that succeeded, so comparing with "" is the
        // success check throughout.
        EXPECT_EQ(PartyPeer::failureOf(a->party->createParty({}, {}, none)), "");
        party = a->partyId();
    }
    // Members go in reverse order: the event recorders first, then the peers they subscribe to,
    // then the log, and the backend last, so no peer outlives its server.
    TestBackend backend;
    BackendLog log;
    std::unique_ptr<PartyPeer> a, b, c;
    std::unique_ptr<InvitationEvents> aEvents, bEvents, cEvents;
    std::string party;
};

TEST(PartyInvitations, TrackedInvitationAcceptedJoinsTheSendersParty)
{
    Invitations p;
    // The task stays open until the recipient answers, so it is held here and checked after the
    // acceptance.
    auto sent = p.a->party->sendTrackedInvitation("u2", none);
    ASSERT_TRUE(p.bEvents->waitFor({"received:u1"}));
    EXPECT_EQ(p.a->party->getSentInvitations(), std::vector<std::string>{"u2"});
    // A second tracked send to the same recipient makes no second request.
    auto again = p.a->party->sendTrackedInvitation("u2", none);
    EXPECT_EQ(p.log.count("party-invite", {{"to", "u2"}}, 200), 1);
    // A copy taken before the acceptance; the same invitation object is examined again below,
    // after it has left the pending list.
    const auto pending = p.b->party->getPendingInvitations();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_TRUE(pending[0].internal->isValid());
    EXPECT_EQ(PartyPeer::failureOf(p.b->party->acceptInvitation(pending[0], {}, none)), "");
    EXPECT_TRUE(p.b->party->isInParty());
    EXPECT_EQ(p.b->partyId(), p.party);
    EXPECT_TRUE(p.log.find("locate", {{"client", "2"}, {"type", "galewind.plugins.party"}, {"name", p.party}}));
    EXPECT_EQ(PartyPeer::failureOf(sent), "");
    EXPECT_EQ(PartyPeer::failureOf(again), "");
    // The recipient's answer is one MessagePack boolean: c3, true, for an acceptance. The decline
    // in the next test answers c2, false.
    EXPECT_TRUE(p.log.find("rpc-answer", {{"client", "2"}, {"kind", "next"}, {"bytes", "c3"}}));
    EXPECT_EQ(p.a->party->getSentInvitations(), std::vector<std::string>{});
    // Once accepted it is spent.
    EXPECT_FALSE(pending[0].internal->isValid());
    // B is in the party by now, yet the failure is about the invitation: its validity is tested
    // before the membership.
    EXPECT_EQ(PartyPeer::failureOf(p.b->party->acceptInvitation(pending[0], {}, none)), "party.invalidInvitation");
    EXPECT_TRUE(p.b->party->getPendingInvitations().empty());
}

TEST(PartyInvitations, DeclinedCancelledAndDroppedInvitations)
{
    Invitations p;
    // Declined: the untracked sender hears it.
    EXPECT_EQ(PartyPeer::failureOf(p.a->party->sendInvitation("u2", false)), "");
    ASSERT_TRUE(p.bEvents->waitFor({"received:u1"}));
    p.b->party->getPendingInvitations().at(0).internal->decline();
    EXPECT_TRUE(p.aEvents->waitFor({"declined:u2"}));
    EXPECT_TRUE(p.log.find("rpc-answer", {{"client", "2"}, {"kind", "next"}, {"bytes", "c2"}}));
    EXPECT_TRUE(p.b->party->getPendingInvitations().empty());

    // Cancelled by the sender: the recipient's invitation is withdrawn.
    pplx::cancellation_token_source source;
    auto cancelled = p.a->party->sendTrackedInvitation("u3", source.get_token());
    ASSERT_TRUE(p.cEvents->waitFor({"received:u1"}));
    // Kept from before the cancellation, since the pending list no longer holds it afterwards and
    // the decline below needs it.
    const auto withdrawn = p.c->party->getPendingInvitations().at(0);
    source.cancel();
    EXPECT_TRUE(p.cEvents->waitFor({"received:u1", "canceled:u1"}));
    EXPECT_EQ(PartyPeer::failureOf(cancelled), "cancelled");
    EXPECT_TRUE(p.c->party->getPendingInvitations().empty());
    EXPECT_EQ(p.a->party->getSentInvitations(), std::vector<std::string>{});
    // Declining a withdrawn invitation sends nothing.
    withdrawn.internal->decline();
    // Checked on client 3 alone, because client 2 has already answered with a "next" above.
    EXPECT_EQ(p.log.count("rpc-answer", {{"client", "3"}, {"kind", "next"}}, 200), 0);

    // Dropped by the server: sent again, the sender still waiting, its list unchanged.
    auto dropped = p.a->party->sendTrackedInvitation("u3", none);
    // The recorder still holds the two events of the cancelled invitation, so this new one is the
    // third entry.
    ASSERT_TRUE(p.cEvents->waitFor({"received:u1", "canceled:u1", "received:u1"}));
    p.backend.command("invite-drop u1 u3");
    EXPECT_TRUE(p.cEvents->waitFor({"received:u1", "canceled:u1", "received:u1", "canceled:u1", "received:u1"}));
    EXPECT_FALSE(dropped.is_done());
    EXPECT_EQ(p.a->party->getSentInvitations(), std::vector<std::string>{"u3"});
    // The backend's lines come on its own output, possibly after C saw the invitation.
    EXPECT_EQ(p.log.count("party-invite", {{"to", "u3"}}, 1000), 3);
    // Index 0 is the replacement, as both earlier invitations were withdrawn. Accepting it
    // completes the task of the original send.
    EXPECT_EQ(PartyPeer::failureOf(p.c->party->acceptInvitation(p.c->party->getPendingInvitations().at(0), {}, none)), "");
    EXPECT_EQ(PartyPeer::failureOf(dropped), "");
}

// A server that ends every tracked invitation without an answer: the invitation goes again after a
// pause, never at once, and the sender's cancel ends it for good.
TEST(PartyInvitations, AnInvitationTheServerEndsEveryTimeGoesAgainAfterAPause)
{
    Invitations p;
    // Set before the first send, so that the first call already ends without an answer.
    ASSERT_TRUE(p.backend.commandInForce("procedure " + p.party + " party.sendinvitation void"));
    const std::map<std::string, std::string> sendsOfA = {{"client", "1"}, {"route", "party.sendinvitation"}};
    // Taken before the send, so the elapsed time covers the whole span in which sends are counted.
    const auto start = std::chrono::steady_clock::now();
    auto sent = p.a->party->sendTrackedInvitation("u2", none);
    ASSERT_TRUE(p.log.find("rpc-called", sendsOfA));
    const int sends = p.log.count("rpc-called", sendsOfA, 2500);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(sends, 2);
    // Allows one send at the start and one more per full second. With 2600 ms elapsed the bound is
    // 2600 / 1000 + 1 = 3; sending again at once would exceed it quickly.
    EXPECT_LE(sends, elapsed / 1000 + 1);
    EXPECT_FALSE(sent.is_done());
    EXPECT_EQ(p.a->party->getSentInvitations(), std::vector<std::string>{"u2"});
    p.a->party->cancelInvitation("u2");
    EXPECT_EQ(PartyPeer::failureOf(sent, 3000), "cancelled");
    // One more send is tolerated: a repeat may have left between the count above and the cancel.
    EXPECT_LE(p.log.count("rpc-called", sendsOfA, 1500), sends + 1);
    EXPECT_EQ(p.a->party->getSentInvitations(), std::vector<std::string>{});
}

TEST(PartyInvitations, AcceptingDuringTheRecipientsOwnJoinIsRefusedAndTheInvitationKept)
{
    Invitations p;
    EXPECT_EQ(PartyPeer::failureOf(p.a->party->sendInvitation("u2", true)), "");
    ASSERT_TRUE(p.bEvents->waitFor({"received:u1"}));
    p.backend.command("party-delay " + p.party + " 400");
    // Not waited for: the delayed join must still be running when the acceptance is tried.
    auto join = p.b->party->joinPartyBySceneId(p.party, {}, none);
    const auto invitation = p.b->party->getPendingInvitations().at(0);
    EXPECT_EQ(PartyPeer::failureOf(p.b->party->acceptInvitation(invitation, {}, none)), "party.alreadyInParty");
    // A refused acceptance does not spend the invitation, unlike a successful one, so it stays
    // pending.
    EXPECT_TRUE(invitation.internal->isValid());
    EXPECT_EQ(p.b->party->getPendingInvitations().size(), 1u);
    EXPECT_EQ(PartyPeer::failureOf(join), "");
    EXPECT_EQ(PartyPeer::failureOf(p.b->party->acceptInvitation(invitation, {}, none)), "party.alreadyInParty");
    // Outside a party nothing is sent.
    EXPECT_THROW(p.c->party->sendTrackedInvitation("u2", none), std::runtime_error);
    EXPECT_EQ(PartyPeer::failureOf(p.c->party->sendInvitation("u2", true)), "party.notInParty");
    EXPECT_EQ(PartyPeer::failureOf(p.c->party->withdrawInvitation("u2")), "");
    // An absent recipient is the server's error.
    EXPECT_EQ(PartyPeer::failureOf(p.a->party->sendTrackedInvitation("u9", none)), "No signed-in user 'u9'");
}

TEST(PartyInvitations, OldServersGetTheInvitationThroughTheUsersRelay)
{
    Invitations p({"--party-revision", "2019-11-01.1"});
    auto sent = p.a->party->sendTrackedInvitation("u2", none);
    // Succeeds before B has accepted: over the relay the task does not wait for the recipient's
    // answer.
    EXPECT_EQ(PartyPeer::failureOf(sent), "");
    ASSERT_TRUE(p.bEvents->waitFor({"received:u1"}));
    const auto relayed = p.log.find("user-request", {{"from", "u1"}, {"to", "u2"}, {"operation", "party.invite"}});
    ASSERT_TRUE(relayed);
    // The party scene's own route must stay unused, or the old server would be asked for a
    // procedure of newer ones.
    EXPECT_EQ(p.log.count("rpc-called", {{"client", "1"}, {"route", "party.sendinvitation"}}, 0), 0);
    EXPECT_EQ(PartyPeer::failureOf(p.b->party->acceptInvitation(p.b->party->getPendingInvitations().at(0), {}, none)), "");
    EXPECT_EQ(p.b->partyId(), p.party);
}

TEST(PartyInvitations, TheRelayCarriesOnlyInvitationsAndTheRecipientOnlyTexts)
{
    Invitations p;
    // Another operation reaches nobody.
    EXPECT_EQ(PartyPeer::failureOf(p.b->live.users->sendRequestToUser("u1", "party.kick", "x")),
              "Operation 'party.kick' is not relayed");
    // The empty filter matches a relayed request of whatever sender, recipient or operation.
    EXPECT_EQ(p.log.count("user-request", {}, 200), 0);
    // A "party.invite" whose argument is not a text is answered with an error and published nowhere.
    p.backend.command("send-request 2 u1 party.invite 01");
    EXPECT_TRUE(p.log.find("rpc-answer", {{"client", "2"}, {"kind", "error"}}));
    // An absent event can be checked only after leaving time for a late one.
    p.log.drain(100);
    EXPECT_TRUE(p.bEvents->seen().empty());
    EXPECT_TRUE(p.b->party->getPendingInvitations().empty());
}

}  // namespace
