/*
 * Sends system requests through RequestProcessor over in-memory connections and checks the bytes
 * on the wire, the table of pending requests and the way the returned tasks end. A request travels
 * as 134, its type, a two-byte id and a body; the answering end runs the handler for that type and
 * sends 137 for a value, 138 for completion or 139 for an error, with the same id. Some tests use
 * a lone MemoryConnection, where nothing answers and requests stay pending until cancelled or
 * closed. Others use a ConnectionPair, whose handlers go in on end b before start(). Waiting goes
 * through settles() or waitUntil(), so a lost reply fails a test instead of hanging it.
 */
#include <gtest/gtest.h>

#include <malloc.h>

#include <string>
#include <vector>

#include "../kit/connection_pair.h"
#include "runtime_test_helpers.h"
#include "requests/TypedSystemRequest.h"
#include "transport/MessageIds.h"
#include "transport/RequestContext.h"

namespace Galewind {
// Declared inside Galewind because a test below expects the qualified name Galewind::ProbeResult
// in an error text.
struct ProbeResult {
    int value = 0;
    MSGPACK_DEFINE(value);
};
}  // namespace Galewind

namespace {

using namespace Galewind;
using backendkit::ConnectionPair;
using backendkit::MemoryConnection;
using runtimetest::waitUntil;
using Bytes = std::vector<uint8_t>;

// Gives up after waitUntil's default of 5 s and returns false; the task itself goes on running.
template <class T>
bool settles(const pplx::task<T>& task)
{
    return waitUntil([&] { return task.is_done(); });
}

// The text a task failed with; "" when it did not fail.
template <class T>
std::string failureOf(pplx::task<T> task)
{
    // Returns a marker instead of calling get(), which would block for as long as the task is
    // pending. The marker also differs from any text the tests expect.
    if (!settles(task)) {
        return "(still running)";
    }
    try {
        task.get();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// The text as the serializer writes it, to be placed behind the three header bytes of an expected
// error reply.
Bytes msgpackText(const std::string& text)
{
    obytestream stream;
    Serializer::serialize(stream, text);
    return stream.bytes();
}

Bytes concat(Bytes head, const Bytes& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The processor comes from the scope of `from`, while `connection` is where the request goes. The
// body is the single byte 0xEE, which shows in the wire checks where the header ends: type 7 with
// id 1 gives 134, 7, 1, 0, 0xEE.
pplx::task<std::shared_ptr<Packet>> ask(IConnection& from, const std::shared_ptr<IConnection>& connection,
                                        uint8_t type, pplx::cancellation_token token = pplx::cancellation_token::none())
{
    return from.dependencyScope().resolve<RequestProcessor>()->sendSystemRequest(
        connection, type, [](obytestream& stream) { stream << uint8_t(0xEE); }, 0, token);
}

TEST(RequestProcessor, RequestBytesIdsWrapAndOccupiedIdsAreSkipped)
{
    backendkit::Services services(false);
    auto connection = std::make_shared<MemoryConnection>("lone", services);
    connection->setConnectionState(ConnectionState::Connecting);
    pplx::cancellation_token_source bulk;
    std::vector<pplx::task<std::shared_ptr<Packet>>> tasks;
    // Asked without the bulk token, so the cancel further down leaves this one in the table.
    tasks.push_back(ask(*connection, connection, 7));  // id 1 stays pending
    // 65535 more requests make 65536 with the first, one for each value a 16-bit id can take.
    for (int i = 1; i < 0x10000; ++i) {
        tasks.push_back(ask(*connection, connection, 7, bulk.get_token()));
    }
    auto wire = connection->wire();
    ASSERT_EQ(wire.size(), 0x10000u);
    // Ids start at 1 and go out low byte first. The request at index 0x1233 therefore has id
    // 0x1234 and shows 0x34, 0x12, while the one at index 0xFFFF has wrapped to id 0.
    EXPECT_EQ(wire[0], (Bytes{134, 7, 1, 0, 0xEE}));
    EXPECT_EQ(wire[0x1233], (Bytes{134, 7, 0x34, 0x12, 0xEE}));
    EXPECT_EQ(wire[0xFFFE], (Bytes{134, 7, 0xFF, 0xFF, 0xEE}));
    EXPECT_EQ(wire[0xFFFF], (Bytes{134, 7, 0, 0, 0xEE}));  // 0 after 65535
    // With no free id left the search tries the 65536 slots once, logs each as occupied and then
    // throws from the call itself, not through a task.
    EXPECT_THROW(ask(*connection, connection, 7), std::overflow_error);
    EXPECT_EQ(services.logger->count("Unexpected occupied request slot: "), 0x10000);

    // Frees the 65535 ids taken under the bulk token; id 1 alone stays occupied.
    bulk.cancel();
    EXPECT_EQ(services.requests->pendingRequestCount(), 1u);
    services.logger->clear();
    auto next = ask(*connection, connection, 9);
    // The search meets id 1 first, finds it taken, logs that once and settles on id 2.
    EXPECT_EQ(connection->wire().back(), (Bytes{134, 9, 2, 0, 0xEE}));
    const auto lines = services.logger->lines();
    ASSERT_GE(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "Unexpected occupied request slot: 1");
    // The logged type is 7, that of the request holding the slot, not 9, that of the new one.
    EXPECT_EQ(lines[0].data, "msgId: 7");
    EXPECT_EQ(services.logger->count("Unexpected occupied request slot: "), 1);
    // PPL ends the process when a failed task is destroyed with its exception unobserved, so each
    // task gets a continuation that reads its outcome.
    for (auto& task : tasks) {
        task.then([](pplx::task<std::shared_ptr<Packet>> done) {
            try {
                done.get();
            } catch (...) {
            }
        });
    }
    // Ends the two requests still pending, ids 1 and 2, so that neither outlives the services it
    // was sent through.
    connection->close("end of test");
    EXPECT_FALSE(failureOf(tasks[0]).empty());
    EXPECT_FALSE(failureOf(next).empty());
}

// One handler with the exact packets it must produce. An empty failure means that the asking task
// is not expected to fail; its value is then checked if the first packet is a 137.
struct ReplyRow {
    const char* name;
    SystemRequestHandler handler;
    std::vector<Bytes> replies;  // what the answering end sends, request id 1
    std::string failure;         // what the asking end's task fails with
};

TEST(RequestProcessor, HandlersBecomeRepliesOnTheWire)
{
    // Values stay small so that msgpack writes each in one byte: 1 becomes 0x01, which makes the
    // expected packets four bytes long.
    const auto value = [](uint8_t byte) {
        return [byte](obytestream& stream) { Serializer::serialize(stream, int(byte)); };
    };
    // After the type and the id 1, 0, the last byte of a 138 tells whether values went before it:
    // 1 after two sends, 0 after none. An error text follows the 139 as msgpack, with a fixed
    // sentence in front of the handler's own message.
    const ReplyRow rows[] = {
        {"two values then return",
         [value](std::shared_ptr<RequestContext> context) {
             context->send(value(1));
             context->send(value(2));
             return pplx::task_from_result();
         },
         {{137, 1, 0, 1}, {137, 1, 0, 2}, {138, 1, 0, 1}},
         ""},
        {"nothing sent", [](std::shared_ptr<RequestContext>) { return pplx::task_from_result(); },
         {{138, 1, 0, 0}}, ""},
        {"throw after one send",
         [value](std::shared_ptr<RequestContext> context) {
             // The value sent first already completes the asking task, so this row expects no
             // failure although a 139 follows.
             context->send(value(1));
             return pplx::create_task([] { throw std::runtime_error("boom"); });
         },
         {{137, 1, 0, 1}, concat({139, 1, 0}, msgpackText("An error occured on the server. boom"))}, ""},
        {"throw before returning a task",
         [](std::shared_ptr<RequestContext>) -> pplx::task<void> { throw std::runtime_error("early"); },
         {concat({139, 1, 0}, msgpackText("An error occured on the server. early"))},
         "An error occured on the server. early"},
        {"complete then fail",
         [](std::shared_ptr<RequestContext> context) {
             // The 138 goes out here, so the failure on the next line can no longer be sent as a
             // reply and is only logged.
             context->complete();
             return pplx::task_from_exception<void>(std::runtime_error("late"));
         },
         {{138, 1, 0, 0}}, ""},
    };
    for (const ReplyRow& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh pair for each row, so that the request id is 1 again and the wire holds only
        // this row's packets.
        ConnectionPair pair(true);
        pair.b.services.requests->addSystemRequestHandler(7, row.handler);
        pair.start();
        auto reply = ask(*pair.a.connection, pair.a.connection, 7);
        ASSERT_TRUE(settles(reply));
        // The task may end on the first value while the answering end is still at work.
        ASSERT_TRUE(waitUntil([&] { return pair.b.connection->wire().size() >= row.replies.size(); }));
        ASSERT_TRUE(pair.drain());
        // Replies are encrypted on the wire: read them as the far end's cipher gives them back.
        std::vector<Bytes> plain;
        for (const Bytes& sealed : pair.b.connection->wire()) {
            obytestream out;
            // A sealed packet has one type byte, then 12 bytes that are passed to decrypt
            // separately, then the encrypted part, which therefore starts at offset 1 + 12 = 13.
            pair.a.services.cipher->decrypt(sealed.data() + 13, sealed.size() - 13, sealed.data() + 1, 12, out,
                                            pair.a.connection->id());
            plain.push_back(out.bytes());
        }
        EXPECT_EQ(plain, row.replies);
        if (!row.failure.empty()) {
            EXPECT_EQ(failureOf(reply), row.failure);
        } else if (plain[0][0] == 137) {
            // The packet's stream stands at the value, past the header, and its metadata carries
            // the request id as text. For both rows that begin with a 137 the first value is 1.
            auto packet = reply.get();
            ASSERT_TRUE(packet);
            EXPECT_EQ(Serializer::deserialize<int>(packet->stream), 1);
            EXPECT_EQ(packet->metadata["request"], "1");
        }
        if (std::string(row.name) == "throw after one send") {
            // The 139 arrives when the task already has its result; it must be passed over without
            // an attempt to set the task a second time.
            EXPECT_EQ(pair.a.services.logger->count("Can't set the system request"), 0);
        }
        if (std::string(row.name) == "complete then fail") {
            // Logged by the answering end once the handler's task has failed, after the 138 went out.
            EXPECT_TRUE(waitUntil([&] { return pair.b.services.logger->count("An error occured") == 1; }));
            // The shorter text above is a prefix of this one, so a count of 0 here shows that the
            // logged line is not the sentence used in error replies.
            EXPECT_EQ(pair.b.services.logger->count("An error occured on"), 0);
        }
    }
}

TEST(RequestProcessor, ErrorRepliesAndRepliesWithoutValue)
{
    ConnectionPair pair(false);
    pair.b.services.requests->addSystemRequestHandler(3, [](std::shared_ptr<RequestContext>) {
        return pplx::task_from_result();
    });
    pair.start();
    auto& requests = *pair.a.services.requests;
    // No handler is added for type 99. The request must end with an error instead of staying
    // pending.
    EXPECT_EQ(failureOf(ask(*pair.a.connection, pair.a.connection, 99)), "No system request handler found.");
    auto untyped = ask(*pair.a.connection, pair.a.connection, 3);
    ASSERT_TRUE(settles(untyped));
    // A completion without a value succeeds with a null packet, so a caller of the untyped form
    // has to check the pointer.
    EXPECT_EQ(untyped.get(), nullptr);
    // The typed form cannot make a ProbeResult out of a completion without a value, so the same
    // handler that satisfied the untyped request now gives a failure naming the wanted type.
    EXPECT_EQ(failureOf(requests.sendSystemRequest<ProbeResult>(pair.a.connection, 3, {}, 0,
                                                                pplx::cancellation_token::none())),
              "Tried to return Galewind::ProbeResult from a system request of type 3 that returned void.");
    EXPECT_EQ(failureOf(requests.sendSystemRequest<void>(pair.a.connection, 3, {}, 0,
                                                         pplx::cancellation_token::none())),
              "Tried to return void from a system request of type 3 that returned void.");
    EXPECT_EQ(pair.a.services.logger->count("Tried to return "), 2);
    // The null connection is reported through the returned task. Were it thrown by the call
    // itself, it would escape failureOf, which only catches what get() throws.
    EXPECT_EQ(failureOf(requests.sendSystemRequest(nullptr, 3, {}, 0, pplx::cancellation_token::none())),
              "peer should not be nullptr");
}

TEST(RequestProcessor, TypedValuesAreRead)
{
    ConnectionPair pair(true);
    pair.b.services.requests->addSystemRequestHandler(4, [](std::shared_ptr<RequestContext> context) {
        int asked = 0;
        // The request body is written and read with the plain stream operators, so both ends must
        // use the same type, int. The reply goes through Serializer, as the typed request expects:
        // 41 comes in and a ProbeResult of 42 goes back.
        context->inputStream() >> asked;
        context->send([asked](obytestream& stream) { Serializer::serialize(stream, ProbeResult{asked + 1}); });
        return pplx::task_from_result();
    });
    pair.start();
    auto reply = pair.a.services.requests->sendSystemRequest<ProbeResult>(
        pair.a.connection, 4, [](obytestream& stream) { stream << int(41); }, 0, pplx::cancellation_token::none());
    ASSERT_TRUE(settles(reply));
    EXPECT_EQ(reply.get().value, 42);
}

// The answering end holds its reply until the test lets it go.
struct HeldAnswer {
    // Copies of a completion event share one state, so set() on this member releases the copy held
    // by the handler.
    pplx::task_completion_event<void> release;
    void install(ConnectionPair& pair)
    {
        // Copies the event instead of capturing `this`, so the handler does not depend on the
        // lifetime of this object.
        pair.b.services.requests->addSystemRequestHandler(5, [release = release](std::shared_ptr<RequestContext>) {
            return pplx::create_task(release);
        });
        // Starts the pair only after the handler is in, since handlers are refused once the
        // processor is registered. Callers must not start it themselves.
        pair.start();
    }
};

TEST(RequestProcessor, AReplyFromAnotherConnectionIsDroppedAndTheRequestWaitsForItsOwn)
{
    ConnectionPair pair(false);
    HeldAnswer held;
    held.install(pair);
    auto reply = ask(*pair.a.connection, pair.a.connection, 5);
    // Uses the services of end a, so its packet reaches the table in which id 1 is pending. Only
    // the connection tells it apart from the true reply.
    auto stranger = std::make_shared<MemoryConnection>("stranger", pair.a.services);
    pair.a.services.dispatcher->dispatchPacket(std::make_shared<Packet>(stranger, Bytes{138, 1, 0, 0}));
    pair.a.services.dispatcher->dispatchPacket(std::make_shared<Packet>(nullptr, Bytes{139, 1, 0, 0xA0}));
    // Two packets with a live id were dropped, yet only one line is logged.
    EXPECT_EQ(pair.a.services.logger->count("Unknown request id"), 1);
    EXPECT_FALSE(reply.is_done());
    // The request must have kept its entry through both strays, or this genuine reply would find
    // nothing to complete.
    held.release.set();
    ASSERT_TRUE(settles(reply));
    EXPECT_EQ(reply.get(), nullptr);
}

TEST(RequestProcessor, ARequestWithoutConnectionIsDropped)
{
    ConnectionPair pair(false);
    int calls = 0;
    pair.b.services.requests->addSystemRequestHandler(5, [&calls](std::shared_ptr<RequestContext>) {
        ++calls;
        return pplx::task_from_result();
    });
    pair.start();
    // Dispatched directly, with no connection to answer on. The handler must not run, although
    // type 5 is registered, and end b must send nothing.
    pair.b.services.dispatcher->dispatchPacket(std::make_shared<Packet>(nullptr, Bytes{134, 5, 1, 0}));
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(pair.b.connection->wire().empty());
}

TEST(RequestProcessor, ACloseFailsExactlyItsConnectionsRequests)
{
    backendkit::Services services(false);
    auto first = std::make_shared<MemoryConnection>("first", services);
    auto second = std::make_shared<MemoryConnection>("second", services);
    for (auto& connection : {first, second}) {
        connection->setConnectionState(ConnectionState::Connecting);
    }
    // The three requests share one table, so the close has to pick out entries by connection: two
    // fail and the third stays.
    auto one = ask(*first, first, 5);
    auto two = ask(*first, first, 5);
    auto other = ask(*second, second, 5);
    first->close("timeout");
    const std::string expected = "The connection closed before the system request completed: timeout";
    EXPECT_EQ(failureOf(one), expected);
    EXPECT_EQ(failureOf(two), expected);
    EXPECT_FALSE(other.is_done());
    EXPECT_EQ(services.requests->pendingRequestCount(), 1u);
    // A later request on a connection watches it again.
    first->setConnectionState(ConnectionState::Connected);
    // The first close used up whatever watched this connection, so a new request has to set that
    // up anew or it would never learn of the second close.
    auto again = ask(*first, first, 5);
    first->close("again");
    EXPECT_NE(failureOf(again).find("again"), std::string::npos);
    // Fails the last pending request, so that it ends and is observed before the services go away.
    second->close("done");
    EXPECT_FALSE(failureOf(other).empty());
}

TEST(RequestProcessor, ACancelFreesTheIdAndTheLateReplyIsUnknown)
{
    ConnectionPair pair(false);
    HeldAnswer held;
    held.install(pair);
    pplx::cancellation_token_source source;
    auto reply = ask(*pair.a.connection, pair.a.connection, 5, source.get_token());
    // Makes sure the request is in the table before the cancel, so that the cancel meets a pending
    // request.
    ASSERT_TRUE(waitUntil([&] { return pair.a.services.requests->pendingRequestCount() == 1; }));
    source.cancel();
    ASSERT_TRUE(settles(reply));
    EXPECT_THROW(reply.get(), pplx::task_canceled);
    EXPECT_EQ(pair.a.services.requests->pendingRequestCount(), 0u);
    // Only now does end b answer. The id has been freed, so the reply matches no entry and is
    // logged instead of completing anything.
    held.release.set();
    ASSERT_TRUE(waitUntil([&] { return pair.a.services.logger->count("Unknown request id") == 1; }));
}

TEST(RequestProcessor, AFailedSendLeavesTheTable)
{
    backendkit::Services services(false);
    auto connection = std::make_shared<MemoryConnection>("lone", services);
    // The send throws after the request was accepted. Its entry must go as well, or the id would
    // stay occupied with no reply to free it.
    connection->failSends = true;
    EXPECT_EQ(failureOf(ask(*connection, connection, 5)), "the wire is down");
    EXPECT_EQ(services.requests->pendingRequestCount(), 0u);
}

// Requests that ended leave nothing registered on the caller's token: many requests under one
// long-lived token grow the heap no more than the same requests without a token.
TEST(RequestProcessor, EndedRequestsLeaveNothingOnALongLivedToken)
{
    backendkit::Services services(false);
    auto connection = std::make_shared<MemoryConnection>("lone", services);
    connection->failSends = true;  // each request ends inside its send
    constexpr int count = 20000;
    // Returns the growth in bytes that malloc counts as in use. A heap that shrank gives 0, since
    // the unsigned difference would otherwise wrap to a huge number.
    auto heapGrowth = [&](const pplx::cancellation_token& token) {
        const std::size_t before = mallinfo2().uordblks;
        for (int i = 0; i < count; ++i) {
            // The task is local to the loop and read at once, so what remains after an iteration
            // is held by something other than the task.
            auto task = ask(*connection, connection, 5, token);
            try {
                task.get();
            } catch (const std::exception&) {
            }
        }
        const std::size_t after = mallinfo2().uordblks;
        return after > before ? after - before : 0;
    };
    pplx::cancellation_token_source longLived;
    // The run without a token measures what failed requests leave behind in any case; the second
    // run is compared with that figure, not with zero.
    const std::size_t withoutToken = heapGrowth(pplx::cancellation_token::none());
    const std::size_t withToken = heapGrowth(longLived.get_token());
    // The allowance is 20000 * 64 = 1,280,000 bytes, so a registration of 64 bytes or more left by
    // each request would exceed it.
    EXPECT_LT(withToken, withoutToken + count * 64) << withoutToken;
    // The token is cancelled after its requests have ended; a callback still registered would run
    // here against finished requests.
    EXPECT_NO_THROW(longLived.cancel());
    EXPECT_EQ(services.requests->pendingRequestCount(), 0u);
}

TEST(RequestProcessor, OnlyRequestTypeZeroTravelsInTheClear)
{
    ConnectionPair pair(true);
    pair.start();
    for (uint8_t type : {uint8_t(0), uint8_t(1), uint8_t(136)}) {
        (void)ask(*pair.a.connection, pair.a.connection, type).then([](pplx::task<std::shared_ptr<Packet>> t) {
            // The outcome does not matter to this test, but a failure still has to be read.
            try {
                t.get();
            } catch (...) {
            }
        });
    }
    const auto wire = pair.a.connection->wire();
    ASSERT_EQ(wire.size(), 3u);
    // Type 0 shows its header and body as they are even on an encrypting pair, while the other two
    // show only the marker of an encrypted packet in front.
    EXPECT_EQ(wire[0], (Bytes{134, 0, 1, 0, 0xEE}));
    EXPECT_EQ(wire[1][0], ID_ENCRYPTED_PACKET);
    EXPECT_EQ(wire[2][0], ID_ENCRYPTED_PACKET);
    ASSERT_TRUE(pair.drain());
}

// The second handler for type 6 throws, so a request of that type fails if it ever replaces the
// first.
struct TwoHandlers : IRequestModule {
    void registerModule(SystemRequestHandlerBuilder& builder) override
    {
        builder.addHandler(6, [](std::shared_ptr<RequestContext>) { return pplx::task_from_result(); });
        builder.addHandler(6, [](std::shared_ptr<RequestContext>) -> pplx::task<void> { throw std::logic_error("2nd"); });
    }
};

TEST(RequestProcessor, ModulesRegisterBeforeTheProcessorOnlyAndTheFirstHandlerStays)
{
    ConnectionPair pair(false);
    pair.b.services.requests->registerModules({std::make_shared<TwoHandlers>()});
    pair.start();
    auto reply = ask(*pair.a.connection, pair.a.connection, 6);
    ASSERT_TRUE(settles(reply));
    // Success proves that the handler registered first is the one that ran.
    EXPECT_EQ(failureOf(reply), "");
    try {
        // The same call as before start(), which now has to throw; the line after it is reached
        // only if it did not.
        pair.b.services.requests->registerModules({std::make_shared<TwoHandlers>()});
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Can only add handler before 'RegisterProcessor' is called.");
    }
}

TEST(RequestProcessor, PeerMetadataGoesOutAsAPlainTypeZeroMap)
{
    ConnectionPair pair(true);
    std::map<std::string, std::string> seen;
    // Writes to a local of the test by reference. The handler fills it before its reply goes out,
    // so it is complete once the update task has ended.
    pair.b.services.requests->addSystemRequestHandler(0, [&seen](std::shared_ptr<RequestContext> context) {
        Serializer::deserialize(context->inputStream(), seen);
        return pplx::task_from_result();
    });
    pair.start();
    pair.a.connection->setMetadata("serializer", "msgpack/map");
    auto update = pair.a.connection->updatePeerMetadata(pplx::cancellation_token::none());
    EXPECT_EQ(failureOf(update), "");
    const auto wire = pair.a.connection->wire();
    // One packet, readable although the pair encrypts, because the metadata travels as request
    // type 0.
    ASSERT_EQ(wire.size(), 1u);
    const Bytes head = {134, 0, 1, 0, 0x82};  // fixmap of two entries
    // Compares only the header and the map's first byte; the entries are checked through what the
    // handler read, whatever their order on the wire.
    EXPECT_EQ(Bytes(wire[0].begin(), wire[0].begin() + 5), head);
    // The test set one entry; the second, type, was added by the connection's side.
    EXPECT_EQ(seen, (std::map<std::string, std::string>{{"serializer", "msgpack/map"}, {"type", "server"}}));
    EXPECT_EQ(pair.a.services.logger->count("Updated peer metadata"), 1);
}

}  // namespace
