// Calls to the host's procedures over the kit's pair: the bytes of a typed call, what each kind of
// call makes of the host's replies, refusals, cancellation, the request ids, the send parameters,
// malformed replies and the scene's disconnection.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../kit/rpc_kit.h"
#include "runtime/TimerThread.h"
#include "transport/ChannelUidStore.h"

namespace rpc_calls_test {

using namespace backendkit;
using namespace Galewind;

// MSGPACK_DEFINE packs the members as one array, so this type takes a single argument slot: {"ab",
// "c"} becomes 92, then A2 61 62, then A1 63.
struct TwoTexts {
    std::string first;
    std::string second;
    MSGPACK_DEFINE(first, second);
};

// Uses the library's own serializer, so scripted replies have the encoding that the client expects
// of a text.
std::vector<uint8_t> packed(const std::string& text)
{
    obytestream stream;
    Serializer::serialize(stream, text);
    return stream.bytes();
}

// Two digits per byte, high half first: 0xA3 gives index 10, "A", and then index 3, "3".
std::string hexOf(const std::vector<uint8_t>& bytes)
{
    static const char* digits = "0123456789ABCDEF";
    std::string text;
    for (uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// A connected scene on an RPC host.
struct Connected : RpcSceneFixture {
    // The scene is given its dependency scope before it connects, and the tests use the RPC
    // service only after both steps.
    Connected()
    {
        scene->initialize(pair.a.services.scope);
        connect();
    }
    // The id of the latest call on "game".
    uint16_t lastCallId()
    {
        // Needs at least one call already sent on "game", since the last element of an empty list
        // is read otherwise.
        auto calls = sentOn(RpcHandles::game);
        const auto payload = payloadOf(calls.back());
        // The id is little-endian: bytes 01 00 give 1, and 2C 01 would give 300.
        return static_cast<uint16_t>(payload[0] | (payload[1] << 8));
    }
    void next(uint16_t id, const std::vector<uint8_t>& value) { toScene(RpcHandles::next, joined(idBytes(id), value)); }
    void fail(uint16_t id, const std::vector<uint8_t>& text) { toScene(RpcHandles::error, joined(idBytes(id), text)); }
    // Unlike the other two replies, a completion puts its flag byte before the id. A flag of 1
    // says that a value was sent, so a completion that overtakes the value has to wait for it; 0
    // says there is none.
    void complete(uint16_t id, uint8_t valueSent) { toScene(RpcHandles::completed, joined({valueSent}, idBytes(id))); }
};

TEST(RpcCalls, TypedCallBytesFollowTheRouteHeaderAndTheId)
{
    Connected f;
    auto rpc = f.rpc();
    const auto none = pplx::cancellation_token::none();
    // Ids start at 1 and rise by one per call, whatever the type of the call, as the expected
    // bytes below show.
    rpc->rpc<void>("game", none, std::string("abc"), true);
    rpc->rpc<void>("game", none, TwoTexts{"ab", "c"});
    rpc->rpc<std::string>("game", none);
    auto calls = f.sentOn(RpcHandles::game);
    ASSERT_EQ(calls.size(), 3u);
    // [scene handle][route handle][id][arguments]
    EXPECT_EQ(calls[0].bytes, (std::vector<uint8_t>{142, 10, 0, 0x01, 0x00, 0xA3, 0x61, 0x62, 0x63, 0xC3}));
    EXPECT_EQ(calls[1].bytes, (std::vector<uint8_t>{142, 10, 0, 0x02, 0x00, 0x92, 0xA2, 0x61, 0x62, 0xA1, 0x63}));
    EXPECT_EQ(calls[2].bytes, (std::vector<uint8_t>{142, 10, 0, 0x03, 0x00}));
    // The writer forms hand their bytes over unchanged.
    rpc->rpc("game", none, [](obytestream& stream) { stream << uint8_t{7}; });
    EXPECT_EQ(f.sentOn(RpcHandles::game).back().bytes, (std::vector<uint8_t>{142, 10, 0, 0x04, 0x00, 7}));
    EXPECT_EQ(f.logger()->count("Sending rpc route='game', scene='lobby' id=1"), 1);
}

// The three ways to consume a call: decode its value, ignore its value, or hand over the packet
// with its bytes unread. They differ in what they make of a missing or badly typed value.
enum class Kind { Result, Void, Packet };

// Starts a call, lets the script answer it and returns the outcome as text: "value:...", "done",
// "failed:...", "cancelled" or "pending". The script runs after the call because it needs the id,
// which is read from the bytes sent.
std::string runCall(Connected& f, Kind kind, const std::function<void(Connected&, uint16_t)>& script)
{
    auto rpc = f.rpc();
    const auto none = pplx::cancellation_token::none();
    std::string result;
    switch (kind) {
    case Kind::Result: {
        auto task = rpc->rpc<std::string>("game", none, 1);
        script(f, f.lastCallId());
        result = f.outcome<std::string>(task, [](const std::string& value) { return value; });
        break;
    }
    case Kind::Void: {
        auto task = rpc->rpc<void>("game", none, 1);
        script(f, f.lastCallId());
        result = f.outcome<void>(task);
        break;
    }
    case Kind::Packet: {
        auto replies = rpc->rpcObservable("game", StreamWriter(), RpcCallOptions{});
        // The observable sends nothing until it is subscribed to. This conversion subscribes, so
        // the id can be read only after it.
        auto task = rpc->observableToPacketTask(replies, "game", none);
        script(f, f.lastCallId());
        result = f.outcome<RpcPacket>(task, [](const RpcPacket& packet) {
            std::vector<uint8_t> rest;
            // The id has already been taken off the stream, so only the bytes of the value are
            // left to compare.
            packet->stream >> rest;
            return hexOf(rest);
        });
        break;
    }
    }
    return result;
}

TEST(RpcCalls, RepliesByKindOfCall)
{
    // One script of host replies with the outcome expected of each kind of call. A value of the
    // wrong type, for example, fails the typed call, while the void call ends normally and the
    // packet call returns the raw byte.
    struct ReplyCase {
        const char* name;
        std::function<void(Connected&, uint16_t)> script;
        std::string result;  // a call of a text
        std::string forVoid;
        std::string packet;  // the raw packet's bytes after the id
        int cancels;         // cancellations the result call sends
    };
    const auto abc = packed("abc");
    const auto xyz = packed("xyz");
    const std::vector<ReplyCase> cases = {
        {"value then completion", [&](Connected& f, uint16_t id) { f.next(id, abc), f.complete(id, 1); },
         "value:abc", "done", "value:A3616263", 0},
        {"completion first, value after, one pump",
         [&](Connected& f, uint16_t id) { f.complete(id, 1), f.next(id, abc); }, "value:abc", "done",
         "value:A3616263", 0},
        {"two values: the first wins", [&](Connected& f, uint16_t id) { f.next(id, abc), f.next(id, xyz), f.complete(id, 1); },
         "value:abc", "done", "value:A3616263", 0},
        {"error text", [&](Connected& f, uint16_t id) { f.fail(id, packed("boom")); }, "failed:boom", "failed:boom",
         "failed:boom", 0},
        {"empty error text", [&](Connected& f, uint16_t id) { f.fail(id, packed("")); },
         "failed:RPC failed (An unknown error occured on the server)",
         "failed:RPC failed (An unknown error occured on the server)",
         "failed:RPC failed (An unknown error occured on the server)", 0},
        {"completion without a value", [&](Connected& f, uint16_t id) { f.complete(id, 0); }, "cancelled", "done",
         "cancelled", 0},
        {"nil reads as the empty text", [&](Connected& f, uint16_t id) { f.next(id, {0xC0}), f.complete(id, 1); },
         "value:", "done", "value:C0", 0},
        {"a value of the wrong type", [&](Connected& f, uint16_t id) { f.next(id, {0x05}), f.complete(id, 1); },
         "failed:std::bad_cast", "done", "value:05", 0},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (Kind kind : {Kind::Result, Kind::Void, Kind::Packet}) {
            // A fresh fixture for each kind, so that ids, log counts and sent messages start from
            // nothing.
            Connected f;
            const std::string got = runCall(f, kind, c.script);
            const std::string& want = kind == Kind::Result ? c.result : kind == Kind::Void ? c.forVoid : c.packet;
            EXPECT_EQ(got, want) << "kind " << static_cast<int>(kind);
            // A pending task has run no continuation, so there is no thread to compare. Otherwise
            // the continuation must have run on this thread, the one that pumps.
            if (got != "pending") {
                EXPECT_EQ(f.continuationThread, std::this_thread::get_id());
            }
            if (want.rfind("failed:", 0) == 0) {
                // Each failure is logged once, including a decoding failure on the client's own
                // side and not only errors sent by the host.
                EXPECT_EQ(f.logger()->count("An exception occurred during the rpc 'game'"), 1);
            }
            if (kind == Kind::Result) {
                // Every script ends the call with a completion or an error before the outcome is
                // read, so nothing is left to cancel, not even after a value that can't be
                // decoded.
                EXPECT_EQ(static_cast<int>(f.sentOn(RpcHandles::hostCancel).size()), c.cancels);
            }
        }
    }
}

TEST(RpcCalls, AWrongTypedValueFailsTheTaskAndCancelsTheCall)
{
    Connected f;
    auto task = f.rpc()->rpc<std::string>("game", pplx::cancellation_token::none());
    const uint16_t id = f.lastCallId();
    // No completion follows, unlike in the table of replies, so the host's side is still open when
    // decoding fails and the client has to cancel it.
    f.next(id, {0x05});
    EXPECT_EQ(f.outcome<std::string>(task), "failed:std::bad_cast");
    auto cancels = f.sentOn(RpcHandles::hostCancel);
    ASSERT_EQ(cancels.size(), 1u);
    // A cancellation carries the two id bytes and nothing else.
    EXPECT_EQ(RpcSceneFixture::payloadOf(cancels[0]), idBytes(id));
    // The call is gone: its late completion finds nothing.
    f.complete(id, 1);
    EXPECT_EQ(f.logger()->count("Pending RPC request not found"), 1);
}

TEST(RpcCalls, TheErrorLineIsTraceInRpcWithTheRouteOnly)
{
    Connected f;
    auto task = f.rpc()->rpc<std::string>("game", pplx::cancellation_token::none());
    f.fail(f.lastCallId(), packed("boom"));
    EXPECT_EQ(f.outcome<std::string>(task), "failed:boom");
    bool seen = false;
    for (const auto& line : f.logger()->lines()) {
        if (line.message == "An exception occurred during the rpc 'game'") {
            seen = true;
            EXPECT_EQ(line.level, LogLevel::Trace);
            EXPECT_EQ(line.category, "Rpc");
            // The host's text "boom" reaches the caller through the task; the log line names only
            // the route and carries no data.
            EXPECT_EQ(line.data, "");
        }
    }
    EXPECT_TRUE(seen);
}

TEST(RpcCalls, AnErrorAfterTheFirstValueKeepsTheValue)
{
    Connected f;
    auto task = f.rpc()->rpc<std::string>("game", pplx::cancellation_token::none());
    const uint16_t id = f.lastCallId();
    f.next(id, packed("abc"));
    // Both replies are in before the outcome is awaited. The task has already taken the value, so
    // the error can no longer change its result.
    f.fail(id, packed("late"));
    EXPECT_EQ(f.outcome<std::string>(task, [](const std::string& v) { return v; }), "value:abc");
    // The error is still logged although the task ignores it. The line may come after the task has
    // ended, so the test pumps until it is there.
    f.pumpUntil([&] { return f.logger()->count("An exception occurred during the rpc 'game'") == 1; });
    EXPECT_EQ(f.logger()->count("An exception occurred during the rpc 'game'"), 1);
}

TEST(RpcCalls, RepliesForUnknownIdsAreWarnedAndChangeNothing)
{
    Connected f;
    auto task = f.rpc()->rpc<std::string>("game", pplx::cancellation_token::none());
    const uint16_t id = f.lastCallId();
    // Only one call has been made, so 77, 78 and 79 match nothing. One stray reply of each kind
    // gives three warnings, and the real call still gets its value.
    f.next(77, packed("stray"));
    f.fail(78, packed("stray"));
    f.complete(79, 0);
    EXPECT_EQ(f.logger()->count("Pending RPC request not found"), 3);
    f.next(id, packed("abc"));
    EXPECT_EQ(f.outcome<std::string>(task, [](const std::string& v) { return v; }), "value:abc");
}

TEST(RpcCalls, MalformedRepliesAreWarnedAndTheRoutesKeepServing)
{
    // The payload builder receives the id of a pending call, so a message can be wrong in its body
    // or length while its id, or the first byte of it, is real.
    struct MalformedCase {
        const char* name;
        uint16_t route;
        std::function<std::vector<uint8_t>(uint16_t id)> payload;
    };
    const std::vector<MalformedCase> cases = {
        {"value too short for its id", RpcHandles::next, [](uint16_t) { return std::vector<uint8_t>{1}; }},
        {"error text as an integer", RpcHandles::error, [](uint16_t id) { return joined(idBytes(id), {0x05}); }},
        {"completion too short for its id", RpcHandles::completed, [](uint16_t id) { return std::vector<uint8_t>{1, static_cast<uint8_t>(id)}; }},
        {"empty completion", RpcHandles::completed, [](uint16_t) { return std::vector<uint8_t>{}; }},
        {"cancellation too short for its id", RpcHandles::cancel, [](uint16_t) { return std::vector<uint8_t>{9}; }},
    };
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.name);
        Connected f;
        auto first = f.rpc()->rpc<std::string>("game", pplx::cancellation_token::none());
        // The first call exists to supply a pending id; its outcome is not checked, only that the
        // bad message is logged and the routes still work.
        f.toScene(c.route, c.payload(f.lastCallId()));
        EXPECT_EQ(f.logger()->count("Dropped a malformed RPC message"), 1);
        // The route still serves: the next call completes through all three reply routes.
        auto second = f.rpc()->rpc<std::string>("game", pplx::cancellation_token::none());
        const uint16_t id = f.lastCallId();
        f.next(id, packed("ok"));
        f.complete(id, 1);
        EXPECT_EQ(f.outcome<std::string>(second, [](const std::string& v) { return v; }), "value:ok");
        // The second call used the value and completion routes; this one uses the error route.
        auto third = f.rpc()->rpc<void>("game", pplx::cancellation_token::none());
        f.fail(f.lastCallId(), packed("no"));
        EXPECT_EQ(f.outcome<void>(third), "failed:no");
        // The bad message must be caught by the RPC handlers themselves, so the scene's general
        // message for a failed route handler doesn't appear.
        EXPECT_EQ(f.logger()->count("Error reading message on route"), 0);
    }
}

TEST(RpcCalls, RefusedCallsSendNothing)
{
    struct RefusalCase {
        const char* name;
        std::string route;
        bool connected;
        std::string error;
        std::string logged;  // the Error line, "" when none
    };
    const std::vector<RefusalCase> cases = {
        {"no such route", "missing", true, "The target route 'missing' does not exist on the remote host.",
         "The target route 'missing' does not exist on the remote host."},
        {"no RPC metadata", "plain", true, "The target remote route 'plain' is not an RPC route.",
         "The target remote route 'plain' is not an RPC route."},
        {"another RPC version", "old", true, "The target remote route 'old' does not support the plugin RPC version 1.1.0",
         "The target remote route 'old' does not support the plugin RPC version 1.1.0"},
        {"scene not connected", "game", false, "The scene is not connected", "Failed to send rpc packet on route 'game'"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        RpcSceneFixture f;
        // Every case initializes the scene but only some connect it, which leaves the last case
        // with a usable RPC service on a scene that is not connected.
        f.scene->initialize(f.pair.a.services.scope);
        if (c.connected) {
            f.connect();
        }
        auto task = f.rpc()->rpc<std::string>(c.route, pplx::cancellation_token::none(), 1);
        EXPECT_TRUE(task.is_done());  // already failed when the call returns
        EXPECT_EQ(f.outcome<std::string>(task), "failed:" + c.error);
        EXPECT_TRUE(f.host->sent().empty());
        bool logged = false;
        for (const auto& line : f.logger()->lines()) {
            if (line.message == c.logged) {
                logged = true;
                EXPECT_EQ(line.level, LogLevel::Error);
                EXPECT_EQ(line.category, "RpcService");
                // For the other refusals the message is the whole reason. Here it names the route
                // and the reason is in the data.
                if (!c.connected) {
                    EXPECT_EQ(line.data, c.error);
                }
            }
        }
        EXPECT_TRUE(logged);
        // The "Sending" line is written after the route checks and before the send itself.
        // Refusals by route therefore have none, while the call on the unconnected scene has one
        // and then fails.
        EXPECT_EQ(f.logger()->count("Sending rpc route="), c.connected ? 0 : 1);
    }
}

TEST(RpcCalls, ADestroyedSceneThrowsAndMakesNoTask)
{
    Connected f;
    auto rpc = f.rpc();
    // The RPC service outlives its scene here. The call then throws directly, so a caller that
    // only looks at the returned task would miss this failure.
    f.scene.reset();
    try {
        rpc->rpc<std::string>("game", pplx::cancellation_token::none());
        ADD_FAILURE() << "no throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "The scene is invalid");
    }
    EXPECT_TRUE(f.host->sent().empty());
}

TEST(RpcCalls, Cancellation)
{
    // The cancellation count depends on whether the host still considers the call open. After a
    // completion or an error there is nothing to cancel; after a value without a completion the
    // task has ended, but the call has not, so one cancellation is sent.
    struct CancelCase {
        const char* name;
        bool cancelFirst;  // the token is cancelled before the call
        std::function<void(Connected&, uint16_t)> before;  // what happens before the token is cancelled
        bool endsFirst;  // the task has ended before the token is cancelled
        std::string result;
        int cancels;
    };
    const std::vector<CancelCase> cases = {
        {"while pending", false, [](Connected&, uint16_t) {}, false, "cancelled", 1},
        {"before the call", true, [](Connected&, uint16_t) {}, false, "cancelled", 1},
        {"after the completion", false, [](Connected& f, uint16_t id) { f.complete(id, 0); }, true, "cancelled", 0},
        {"after an error", false, [](Connected& f, uint16_t id) { f.fail(id, packed("no")); }, true, "failed:no", 0},
        {"after the first value", false, [](Connected& f, uint16_t id) { f.next(id, packed("abc")); }, true, "value:abc", 1},
        {"while not connected", false, [](Connected& f, uint16_t) { f.apply(ConnectionState::Disconnecting); },
         false, "cancelled", 0},
    };
    for (const CancelCase& c : cases) {
        SCOPED_TRACE(c.name);
        Connected f;
        pplx::cancellation_token_source source;
        // Cancelling the token first doesn't stop the call from being sent; the cancellation
        // follows it.
        if (c.cancelFirst) {
            source.cancel();
        }
        auto task = f.rpc()->rpc<std::string>("game", source.get_token());
        const uint16_t id = f.lastCallId();
        c.before(f, id);
        if (c.endsFirst) {
            // The scripted reply must have ended the task before the token is cancelled, or the
            // case would test a cancellation of a pending call.
            ASSERT_TRUE(f.pumpUntil([&] { return task.is_done(); }));
        }
        // Has no further effect in the case whose token is already cancelled.
        source.cancel();
        EXPECT_EQ(f.outcome<std::string>(task, [](const std::string& v) { return v; }), c.result);
        auto cancels = f.sentOn(RpcHandles::hostCancel);
        // While disconnecting, the task is cancelled locally but nothing is sent, so that case
        // expects 0.
        ASSERT_EQ(static_cast<int>(cancels.size()), c.cancels);
        for (const auto& cancel : cancels) {
            EXPECT_EQ(RpcSceneFixture::payloadOf(cancel), idBytes(id));
        }
        if (c.cancelFirst) {
            // The call went out, then its cancellation.
            auto sent = f.host->sent();
            ASSERT_EQ(sent.size(), 2u);
            // Byte 0 is the scene handle and byte 1 the low byte of the route handle, which is
            // enough to tell the two messages apart.
            EXPECT_EQ(sent[0].bytes[1], RpcHandles::game);
            EXPECT_EQ(sent[1].bytes[1], RpcHandles::hostCancel);
        }
    }
}

TEST(RpcCalls, ATimeoutTokenCancelsANeverAnsweredCall)
{
    Connected f;
    // Taken before the token is made, so the measured time can't be shorter than the token's 300
    // ms. Only this lower bound is checked, since pumping may add any delay.
    const auto started = std::chrono::steady_clock::now();
    auto task = f.rpc()->rpc<std::string>("game", timeoutToken(std::chrono::milliseconds(300)));
    EXPECT_EQ(f.outcome<std::string>(task), "cancelled");
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
    EXPECT_EQ(f.sentOn(RpcHandles::hostCancel).size(), 1u);
}

// Calls on a connected scene whose far end only queues what it is sent, delivered at once.
struct QuietFarEnd : Connected {
    // The base constructor has already connected the scene, so stopping the far receiver here does
    // not disturb the connection.
    QuietFarEnd() { pair.b.receiver->stop(); }
    // Returns a description of a call and not a call: each subscription to it sends a new request
    // with an id of its own. Immediate dispatch means the callbacks don't wait for the test to
    // pump.
    rx::observable<RpcPacket> calls()
    {
        return rpc()->rpcObservable("game", StreamWriter(), RpcCallOptions{PacketPriority::Medium, DispatchMode::Immediate});
    }
};

TEST(RpcCalls, IdsWrapAfter65535AndSkipPendingOnes)
{
    QuietFarEnd f;
    auto replies = f.calls();
    // Ids 1 and 2 stay pending; 3 to 65535 are taken by calls whose send fails, which leave the
    // table at once.
    std::vector<rx::subscription> held;
    held.push_back(replies.subscribe([](RpcPacket) {}));
    held.push_back(replies.subscribe([](RpcPacket) {}));
    // Failed sends use up ids without leaving tens of thousands of calls pending.
    f.pair.a.connection->failSends = true;
    // The counter is 32 bits wide because a 16-bit one would wrap at 65535 and never end the loop.
    for (uint32_t i = 3; i <= 65535; ++i) {
        replies.subscribe([](RpcPacket) {});
    }
    f.pair.a.connection->failSends = false;
    EXPECT_EQ(f.logger()->count("Sending rpc route='game', scene='lobby' id=65535"), 1);
    // Ids 3 to 65535 make 65535 - 3 + 1 = 65533 failed sends.
    EXPECT_EQ(f.logger()->count("Failed to send rpc packet on route 'game'"), 65533);
    held.push_back(replies.subscribe([](RpcPacket) {}));
    EXPECT_EQ(f.lastCallId(), 0);  // 65535 wraps to 0
    held.push_back(replies.subscribe([](RpcPacket) {}));
    EXPECT_EQ(f.lastCallId(), 3);  // 1 and 2 are skipped
    for (const auto& subscription : held) {
        subscription.unsubscribe();
    }
}

TEST(RpcCalls, WithEveryIdPendingACallFailsAndSendsNothing)
{
    QuietFarEnd f;
    auto replies = f.calls();
    std::vector<rx::subscription> held;
    // 65536 pending calls fill every 16-bit id: 1 to 65535 first, and then 0, which is why the
    // last call has id 0.
    for (uint32_t i = 0; i < 65536; ++i) {
        held.push_back(replies.subscribe([](RpcPacket) {}));
    }
    EXPECT_EQ(f.lastCallId(), 0);
    const size_t sentBefore = f.host->sent().size();
    std::string failure;
    // Running out of ids is reported through the error callback, not thrown from subscribe.
    replies.subscribe([](RpcPacket) {}, [&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::overflow_error& overflow) {
            failure = overflow.what();
        }
    });
    EXPECT_EQ(failure, "Unable to create a new RPC request: Too many pending requests.");
    EXPECT_EQ(f.host->sent().size(), sentBefore);
    // The call fails while its id is being chosen, before any send is tried, so the line about a
    // failed send doesn't appear either.
    EXPECT_EQ(f.logger()->count("Failed to send rpc packet"), 0);
    f.apply(ConnectionState::Disconnecting);  // the calls are let go without a cancellation each
    for (const auto& subscription : held) {
        subscription.unsubscribe();
    }
}

TEST(RpcCalls, ChannelsPrioritiesAndReliabilitiesOfCallsAndCancellations)
{
    Connected f;
    pplx::cancellation_token_source source;
    // The call gets no reply, so cancelling its token at once leaves one call and one cancellation
    // to compare.
    f.rpc()->rpc<void>("game", source.get_token());
    source.cancel();
    auto channels = f.host->dependencyScope().resolve<ChannelUidStore>();
    const int server = channels->getChannelUid("RPC_server");
    auto call = f.sentOn(RpcHandles::game).at(0);
    auto cancel = f.sentOn(RpcHandles::hostCancel).at(0);
    EXPECT_EQ(call.channel, server);
    EXPECT_EQ(call.priority, PacketPriority::Medium);
    EXPECT_EQ(call.reliability, PacketReliability::ReliableOrdered);
    // The cancellation has a higher priority than its call, but it uses the same ordered channel,
    // which is what keeps it from arriving before the call it refers to.
    EXPECT_EQ(cancel.channel, server);
    EXPECT_EQ(cancel.priority, PacketPriority::Immediate);
    EXPECT_EQ(cancel.reliability, PacketReliability::ReliableOrdered);
    // The two directions have channels of their own, so a mix-up of the names would show here.
    EXPECT_NE(server, channels->getChannelUid("RPC_client"));
}

TEST(RpcCalls, ImmediateDeliveryOrdersTheCompletionAfterTheValue)
{
    Connected f;
    // With immediate dispatch the callbacks may run on another thread, which is why the events are
    // kept under a mutex.
    RpcCallOptions immediate{PacketPriority::Medium, DispatchMode::Immediate};
    std::mutex mutex;
    std::vector<std::string> events;
    auto record = [&](std::string event) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(std::move(event));
    };
    f.rpc()->rpcObservable("game", StreamWriter(), immediate)
        .subscribe([&](RpcPacket packet) { record("value:" + Serializer::deserialize<std::string>(packet->stream)); },
                   [&](std::exception_ptr) { record("error"); }, [&] { record("completed"); });
    const uint16_t id = f.lastCallId();
    // The flag of 1 announces a value that hasn't arrived. The completion is held back until it
    // does, so the subscriber sees the value first.
    f.complete(id, 1);
    f.next(id, packed("abc"));
    // Waits for both events, since stopping after the value could miss a completion that is late
    // or lost.
    f.pumpUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return events.size() == 2;
    });
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(events, (std::vector<std::string>{"value:abc", "completed"}));
}

TEST(RpcCalls, ADisconnectionFailsPendingCallsWithItsReason)
{
    Connected f;
    auto first = f.rpc()->rpc<std::string>("game", pplx::cancellation_token::none());
    auto second = f.rpc()->rpc<void>("game", pplx::cancellation_token::none());
    // The calls are still pending in this state; it is the Disconnected step after it that carries
    // the reason into their errors.
    f.apply(ConnectionState::Disconnecting);
    f.apply(ConnectionState::Disconnected, "timeout");
    EXPECT_EQ(f.outcome<std::string>(first), "failed:Scene disconnected: timeout");
    EXPECT_EQ(f.outcome<void>(second), "failed:Scene disconnected: timeout");
    // The calls end locally, as the connection that would carry a cancellation is gone.
    EXPECT_TRUE(f.sentOn(RpcHandles::hostCancel).empty());
    // Late replies find nothing pending.
    f.next(1, packed("late"));
    // Id 1 belonged to the first call. The disconnection removed it from the table, so its late
    // value is treated like a reply for an unknown id.
    EXPECT_EQ(f.logger()->count("Pending RPC request not found"), 1);
}

}  // namespace rpc_calls_test
