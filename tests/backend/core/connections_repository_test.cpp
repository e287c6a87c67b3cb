/*
 * Checks how connections are stored, awaited and closed by id, how channels are given to ids, and
 * how peer filters record their kind. The repository tests hand already open in-memory connections
 * to a fresh repository and look at what reaches callers through tasks. Such tasks can finish
 * later on another thread, so the tests poll with waitUntil where a result may lag. Some checks
 * read the shared logger, which makes the order of calls matter.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "../kit/connection_pair.h"
#include "transport/ChannelUidStore.h"
#include "transport/ConnectionsRepository.h"
#include "runtime_test_helpers.h"
#include "transport/PeerFilter.h"

namespace {

using namespace Galewind;
using backendkit::MemoryConnection;
using runtimetest::waitUntil;
using ConnectionTask = pplx::task<std::shared_ptr<IConnection>>;

struct RepositoryFixture : ::testing::Test {
    std::shared_ptr<MemoryConnection> open(const std::string& id)
    {
        auto connection = std::make_shared<MemoryConnection>(id, services);
        connection->setConnectionState(ConnectionState::Connecting);
        connection->setConnectionState(ConnectionState::Connected);
        return connection;
    }
    // Members are initialised in declaration order, so services must stay above repository, whose
    // initialiser reads services.logger.
    backendkit::Services services{false};
    std::shared_ptr<ConnectionsRepository> repository = std::make_shared<ConnectionsRepository>(services.logger);
};

TEST_F(RepositoryFixture, PendingAddRemoveAndClose)
{
    EXPECT_FALSE(repository->hasPendingConnection("x"));
    auto first = repository->addPendingConnection("x");
    auto second = repository->addPendingConnection("x");
    EXPECT_TRUE(repository->hasPendingConnection("x"));
    EXPECT_FALSE(repository->hasPendingConnection("y"));
    auto x = open("x");
    repository->addConnection(x);
    EXPECT_FALSE(repository->hasPendingConnection("x"));
    ASSERT_TRUE(waitUntil([&] { return first.is_done() && second.is_done(); }));
    EXPECT_EQ(first.get(), x);
    EXPECT_EQ(second.get(), x);
    EXPECT_EQ(services.logger->count("associated x to session idx"), 1);

    // A second connection under a taken id: the first stays, a pending task gets the second.
    auto waiting = repository->addPendingConnection("x");
    auto duplicate = open("x");
    repository->addConnection(duplicate);
    EXPECT_EQ(repository->getConnection("x"), x);
    ASSERT_TRUE(waitUntil([&] { return waiting.is_done(); }));
    EXPECT_EQ(waiting.get(), duplicate);

    auto y = open("y");
    repository->addConnection(y);
    // x and y are counted; duplicate went to the waiting task but was not stored.
    EXPECT_EQ(repository->getConnectionCount(), 2);
    // No wait follows: the repository must have dropped y by the time close returns.
    y->close("gone");
    EXPECT_EQ(repository->getConnection("y"), nullptr);
    EXPECT_EQ(repository->getConnectionCount(), 1);

    // Removed: left open, and its later close changes nothing here.
    repository->removeConnection(x, "");
    EXPECT_EQ(x->getConnectionState().state, ConnectionState::Connected);
    // The id is free again, so z is stored under it. If the late close of x removed by id alone,
    // it would take z out.
    auto z = open("x");
    repository->addConnection(z);
    x->close("late");
    EXPECT_EQ(repository->getConnection("x"), z);
    repository->removeConnection(open("absent"), "");
    EXPECT_EQ(repository->getConnectionCount(), 1);
    EXPECT_THROW(repository->addConnection(nullptr), std::runtime_error);
}

// A second attempt registers the id again: the first attempt's time-out, which names its own
// registration, leaves it awaited; the latest registration's cancel, or a plain one, ends it.
TEST_F(RepositoryFixture, ALaterRegistrationOutlivesTheEarlierOnesCancel)
{
    uint64_t first = 0, second = 0;
    // This overload writes the registration's number to its second argument, which a caller needs
    // to cancel just its own attempt.
    auto earlier = repository->addPendingConnection("x", first);
    auto later = repository->addPendingConnection("x", second);
    EXPECT_NE(first, second);
    // The id now belongs to the second registration, so the first number no longer matches and the
    // cancel returns false.
    EXPECT_FALSE(repository->cancelPendingConnection("x", first, "the first attempt timed out"));
    EXPECT_TRUE(repository->hasPendingConnection("x"));
    auto x = open("x");
    repository->addConnection(x);
    ASSERT_TRUE(waitUntil([&] { return later.is_done() && earlier.is_done(); }));
    EXPECT_EQ(later.get(), x);

    uint64_t third = 0;
    auto again = repository->addPendingConnection("y", third);
    // y was registered once, so third + 1 matches nothing and y stays awaited until the next call.
    EXPECT_FALSE(repository->cancelPendingConnection("y", third + 1, "not this one"));
    EXPECT_TRUE(repository->cancelPendingConnection("y", third, "timed out"));
    EXPECT_FALSE(repository->hasPendingConnection("y"));
    ASSERT_TRUE(waitUntil([&] { return again.is_done(); }));
    EXPECT_THROW(again.get(), std::runtime_error);
}

TEST_F(RepositoryFixture, FactoriesAreSharedAndAFailureIsForgotten)
{
    // Tasks made from this event stay unfinished until ready.set, which holds the entry for s in
    // its incomplete state.
    pplx::task_completion_event<std::shared_ptr<IConnection>> ready;
    std::atomic<int> calls{0};
    auto factory = [&](const std::string&) {
        ++calls;
        return pplx::create_task(ready);
    };
    auto one = repository->getOrAddConnection("s", factory);
    auto two = repository->getOrAddConnection("s", factory);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(repository->getConnectionCount(), 1);  // unfinished entries count
    repository->addConnection(open("other"));
    // getConnection does not wait: an unfinished entry yields null and a log line. The lines are
    // fetched straight after, while that line is still the last.
    EXPECT_EQ(repository->getConnection("s"), nullptr);
    const auto lines = services.logger->lines();
    // With position 0, rfind can match only at the start, so this is a prefix test. The ids are
    // searched for separately, which leaves their order open.
    EXPECT_EQ(lines.back().message.rfind("Connection not complete (id=s, connections=", 0), 0u);
    EXPECT_NE(lines.back().message.find("s, "), std::string::npos);
    EXPECT_NE(lines.back().message.find("other, "), std::string::npos);
    auto s = open("s");
    ready.set(s);
    ASSERT_TRUE(waitUntil([&] { return one.is_done() && two.is_done(); }));
    EXPECT_EQ(one.get(), s);
    EXPECT_EQ(two.get(), s);
    EXPECT_EQ(repository->getConnection("s"), s);

    auto failing = [&](const std::string&) -> ConnectionTask {
        ++calls;
        return pplx::task_from_exception<std::shared_ptr<IConnection>>(std::runtime_error("refused"));
    };
    auto failed = repository->getOrAddConnection("f", failing);
    ASSERT_TRUE(waitUntil([&] { return failed.is_done(); }));
    EXPECT_THROW(failed.get(), std::runtime_error);
    // Null alone would not prove removal, as an unfinished entry gives null too. The count of 2,
    // for s and other, shows that the entry for f is gone.
    ASSERT_TRUE(waitUntil([&] { return repository->getConnection("f") == nullptr && repository->getConnectionCount() == 2; }));
    auto f = open("f");
    auto retried = repository->getOrAddConnection("f", [&](const std::string&) { return pplx::task_from_result(std::shared_ptr<IConnection>(f)); });
    ASSERT_TRUE(waitUntil([&] { return retried.is_done(); }));
    EXPECT_EQ(retried.get(), f);
    // Calling an empty std::function throws, and the exception must leave getOrAddConnection
    // itself instead of arriving through a task.
    EXPECT_THROW(repository->getOrAddConnection("g", IConnectionManager::Factory()), std::bad_function_call);
}

TEST_F(RepositoryFixture, CloseAllAndTimeOutForAll)
{
    // With nothing to close the task must still finish, or get() would block the test.
    repository->closeAllConnections("nothing").get();
    auto a = open("a");
    auto b = open("b");
    repository->addConnection(a);
    repository->addConnection(b);
    // Every connection's time-out: a value that does not fit fails the whole.
    auto tooLarge = repository->setTimeout(-5, pplx::cancellation_token::none());
    ASSERT_TRUE(waitUntil([&] { return tooLarge.is_done(); }));
    // a and b each refuse the value and log it, hence the count of 2 below, though the combined
    // task fails once.
    EXPECT_THROW(tooLarge.get(), std::runtime_error);
    // A connection that is not RakNet's says no RakNet name in its lines.
    EXPECT_EQ(services.logger->count("timeout value doesn't fit in 32 bits"), 2);
    for (const auto& line : services.logger->lines()) {
        EXPECT_EQ(line.category.find("RakNet"), std::string::npos) << line.category;
        EXPECT_EQ(line.category.find("raknet"), std::string::npos) << line.category;
        EXPECT_EQ(line.message.find("RakNet"), std::string::npos) << line.message;
    }
    pplx::task_completion_event<std::shared_ptr<IConnection>> never;
    auto pendingAttempt = repository->getOrAddConnection("c", [&](const std::string&) { return pplx::create_task(never); });
    // The attempt for c has failed by now, but its entry may still be there when
    // closeAllConnections runs. Closing must succeed either way and leave no entry behind.
    never.set_exception(std::runtime_error("refused"));
    auto closed = repository->closeAllConnections("Client disconnection requested by user");
    ASSERT_TRUE(waitUntil([&] { return closed.is_done(); }));
    EXPECT_NO_THROW(closed.get());
    EXPECT_EQ(a->getConnectionState().state, ConnectionState::Disconnected);
    EXPECT_EQ(b->getConnectionState().reason, "Client disconnection requested by user");
    EXPECT_THROW(pendingAttempt.get(), std::runtime_error);
    EXPECT_EQ(repository->getConnectionCount(), 0);
}

TEST(ChannelUidStore, SixteenChannelsThenTheOneUsedLongestAgo)
{
    ChannelUidStore store;
    // Fills the 16 channels and sets the order of use, id0 longest ago and id15 last, on which the
    // checks below depend.
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(store.getChannelUid("id" + std::to_string(i)), i);
    }
    EXPECT_EQ(store.getChannelUid("id0"), 0);   // refreshed: id1 is now the oldest
    EXPECT_EQ(store.getChannelUid("id16"), 1);  // takes id1's channel
    // From oldest to newest the ids are now id2 to id15, id0, id16. id1 lost its channel, so it
    // counts as new and displaces id2.
    EXPECT_EQ(store.getChannelUid("id1"), 2);   // id1 moves on to the next oldest
}

TEST(PeerFilter, KindsAndIds)
{
    EXPECT_TRUE(PeerFilter().is(PeerFilter::MatchHost));
    EXPECT_TRUE(PeerFilter().peerIds.empty());
    PeerFilter one("p1");
    EXPECT_TRUE(one.is(PeerFilter::MatchPeers));
    EXPECT_EQ(one.peerIds, std::vector<std::string>{"p1"});
    PeerFilter many(std::vector<std::string>{"b", "a", "b"});
    // Order and duplicates are kept. The extra parentheses stop the macro from splitting its
    // arguments at the commas inside the braces.
    EXPECT_EQ(many.peerIds, (std::vector<std::string>{"b", "a", "b"}));
    // An empty list still means matching by peer ids. The host and all-peers kinds have empty
    // peerIds as well, so the kind cannot be inferred from the list.
    EXPECT_TRUE(PeerFilter(std::vector<std::string>{}).is(PeerFilter::MatchPeers));
    PeerFilter all{PeerFilter::AllPeers{}};
    EXPECT_TRUE(all.is(PeerFilter::MatchAll));
    EXPECT_TRUE(all.peerIds.empty());
}

}  // namespace
