// The RakNet transport's attempts that take RakNet's full 12 tries, 500 ms apart: a closed port,
// and an IPv6-only port that is reached only by the retry on the IPv6 socket.
#include <gtest/gtest.h>

#include "../kit/ports.h"
#include "../kit/transport_end.h"
#include "runtime_test_helpers.h"
#include "support/test_backend.h"

namespace {

using backendkit::TransportEnd;
using runtimetest::waitUntil;
using ConnectionTask = pplx::task<std::shared_ptr<Galewind::IConnection>>;

// Two rounds of 12 tries, 500 ms apart, come to about 12 s for IPv4 and then IPv6, so 30 s leaves
// slack for a slow machine.
constexpr std::chrono::milliseconds bothAttempts(30000);

// get() blocks until the task ends, so callers wait on is_done() with a time limit first. An empty
// result means that the task succeeded.
std::string failureOf(const ConnectionTask& task)
{
    try {
        task.get();
        return "";
    } catch (const std::exception& failure) {
        return failure.what();
    }
}

TEST(RakNetTransportSlow, AClosedPortFailsAfterTheIPv6RetryAndTheNextRequestRuns)
{
    mf2test::TestBackend backend;
    ASSERT_TRUE(backend.ready());
    TransportEnd end;
    end.start();
    const uint16_t closed = backendkit::freePortOnBothFamilies();
    ASSERT_NE(closed, 0);
    // Both requests are issued before either is awaited, so the second one shows that a failed
    // attempt does not hold up what was asked after it.
    auto refused = end.connect("localhost:" + std::to_string(closed), "nobody");
    auto next = end.connect(backend.raknetEndpoint(), "server");
    ASSERT_TRUE(waitUntil([&] { return refused.is_done(); }, bothAttempts));
    EXPECT_EQ(failureOf(refused), "Connection attempt failed");
    EXPECT_EQ(end.logger->count("Connection request failed (IPV4) retrying in IPV6."), 1);
    EXPECT_EQ(end.logger->count("connection request accepted"), 0);
    // The default limit of 5 s is enough here, because this wait begins only after the slow
    // attempt has ended.
    ASSERT_TRUE(waitUntil([&] { return next.is_done(); }));
    EXPECT_EQ(failureOf(next), "");
}

TEST(RakNetTransportSlow, AnIPv6OnlyPortIsReachedThroughTheRetry)
{
    mf2test::TestBackend backend;
    ASSERT_TRUE(backend.ready());
    TransportEnd end;
    end.start();
    auto connected = end.connect(backend.raknet6Endpoint(), "server6");
    ASSERT_TRUE(waitUntil([&] { return connected.is_done(); }, bothAttempts));
    // A fatal check, since get() on the next line would rethrow the failure.
    ASSERT_EQ(failureOf(connected), "");
    EXPECT_EQ(connected.get()->getConnectionState().state, Galewind::ConnectionState::Connected);
    EXPECT_EQ(end.logger->count("connection request accepted (IPV6)."), 1);
    EXPECT_TRUE(backend.waitForEvent("opened"));
}

}  // namespace
