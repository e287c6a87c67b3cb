// Procedures of the scene that its host calls: the answers each outcome gives, the host's
// cancellation, busy and reused ids, a handler that throws, the send parameters of answers, and
// calls that are too short.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "../kit/rpc_kit.h"
#include "runtime/Tasks.h"
#include "transport/ChannelUidStore.h"

namespace rpc_procedures_test {

using namespace backendkit;
using namespace Galewind;

// Declares procedures on a scene, sends it raw calls as its host would and checks the bytes it
// answers. A call is a two-byte id, low byte first, followed by the serialized arguments; it is
// answered by any values sent and then by one completion or error, unless it is cancelled or
// dropped. Procedures have to be added between initialize and connect, because a connected scene
// refuses them. The list of answers is cumulative over a test, so waits count from its start, and
// the tests pump because a call can end on another thread.
std::vector<uint8_t> packed(const std::string& text)
{
    obytestream stream;
    Serializer::serialize(stream, text);
    return stream.bytes();
}

// A scene whose procedures are declared by the test, then connected.
struct WithProcedures : RpcSceneFixture {
    // Initializing here lets add() resolve the service at once, while connecting is left to the
    // test so that procedures can still be declared.
    WithProcedures() { scene->initialize(pair.a.services.scope); }

    void add(const std::string& route, RpcProcedure procedure, bool ordered = false)
    {
        RpcProcedureOptions options;
        options.ordered = ordered;
        rpc()->addProcedure(route, std::move(procedure), options);
    }
    void call(const std::string& route, uint16_t id, const std::vector<uint8_t>& arguments = {})
    {
        toScene(handleOf(route), joined(idBytes(id), arguments));
    }
    void cancelCall(uint16_t id) { toScene(RpcHandles::cancel, idBytes(id)); }

    // The answers sent so far, as "next:HEX", "error:TEXT" or "completed:HEX" in order.
    std::vector<std::string> answers()
    {
        std::vector<std::string> found;
        for (const auto& sent : host->sent()) {
            // Byte 0 is the scene handle; bytes 1 and 2 are the route handle, low byte first, so
            // 05 01 reads as 0x0105.
            const uint16_t route = static_cast<uint16_t>(sent.bytes[1] | (sent.bytes[2] << 8));
            std::vector<uint8_t> payload = payloadOf(sent);
            if (route == RpcHandles::hostNext) {
                found.push_back("next:" + hex(payload));
            } else if (route == RpcHandles::hostCompleted) {
                found.push_back("completed:" + hex(payload));
            } else if (route == RpcHandles::hostError) {
                // The first two bytes are the call's id, so the text starts at offset 2. The
                // payload must hold at least those two bytes.
                ibytestream stream(payload.data() + 2, static_cast<std::streamsize>(payload.size() - 2));
                found.push_back("error:" + hex({payload[0], payload[1]}) + ":" +
                                Serializer::deserialize<std::string>(stream));
            }
        }
        return found;
    }
    // Pumps until `count` answers were sent (the end of a call is answered from the task library's
    // threads).
    std::vector<std::string> awaitAnswers(size_t count)
    {
        // The outcome of the wait is not checked here: if it gives up, the caller gets the shorter
        // list and its comparison shows what did arrive. Answers beyond the count are returned
        // too.
        pumpUntil([&] { return answers().size() >= count; });
        return answers();
    }
    static std::string hex(const std::vector<uint8_t>& bytes)
    {
        static const char* digits = "0123456789ABCDEF";
        std::string text;
        for (uint8_t byte : bytes) {
            // The high half comes first: 0xA1 gives digits[10] and digits[1], "A1".
            text += digits[byte >> 4];
            text += digits[byte & 15];
        }
        return text;
    }
};

StreamWriter textWriter(std::string text)
{
    // The text is captured by value, so the writer stays valid after textWriter returns, whenever
    // it is run.
    return [text](obytestream& stream) { Serializer::serialize(stream, text); };
}

TEST(RpcProcedures, AnswersByOutcome)
{
    struct OutcomeCase {
        const char* name;
        RpcProcedure procedure;
        std::vector<std::string> answers;
    };
    // Id 5 appears as 0500. A completion puts one byte before the id: 00 when no value was sent,
    // 01 after values, hence 000500 and 010500. An error has the id first and then its text, and
    // no completion follows it.
    const std::vector<OutcomeCase> cases = {
        {"ends without a value", [](std::shared_ptr<RpcRequestContext>) { return pplx::task_from_result(); },
         {"completed:000500"}},
        {"two values",
         [](std::shared_ptr<RpcRequestContext> context) {
             context->sendValue(textWriter("a"));
             context->sendValue(textWriter("b"));
             return pplx::task_from_result();
         },
         {"next:0500A161", "next:0500A162", "completed:010500"}},
        {"a failed task",
         [](std::shared_ptr<RpcRequestContext>) {
             return pplx::task_from_exception<void>(std::runtime_error("nope"));
         },
         {"error:0500:nope"}},
        {"a handler that throws",
         [](std::shared_ptr<RpcRequestContext>) -> pplx::task<void> { throw std::runtime_error("thrown"); },
         {"error:0500:thrown"}},
        {"a handler that returns no task",
         [](std::shared_ptr<RpcRequestContext>) { return pplx::task<void>(); },
         {"error:0500:The procedure returned no task"}},
        {"a value, then a failure", [](std::shared_ptr<RpcRequestContext> context) {
             // The value sent before the failure still goes out, and the error takes the place of
             // the completion.
             context->sendValue(textWriter("a"));
             return pplx::task_from_exception<void>(std::runtime_error("late"));
         },
         {"next:0500A161", "error:0500:late"}},
    };
    for (const OutcomeCase& c : cases) {
        SCOPED_TRACE(c.name);
        WithProcedures f;
        f.add("proc", c.procedure);
        f.connect();
        f.call("proc", 5);
        EXPECT_EQ(f.awaitAnswers(c.answers.size()), c.answers);
        // The id is free again: the same id runs the procedure once more.
        f.call("proc", 5);
        // The list still holds the first run's answers, so two runs of the two-values case make 2
        // * 3 = 6. A call whose id was still taken would be dropped, and the count would stay at
        // 3.
        EXPECT_EQ(f.awaitAnswers(2 * c.answers.size()).size(), 2 * c.answers.size());
        EXPECT_TRUE(f.pair.a.receiver->failures().empty());
    }
}

TEST(RpcProcedures, TheHostsCancellationReachesTheTokenAndSuppressesTheCompletion)
{
    std::atomic<int> runs{0};
    std::atomic<int> cancelled{0};
    WithProcedures f;
    f.add("wait", [&runs, &cancelled](std::shared_ptr<RpcRequestContext> context) {
        ++runs;
        // Only the cancellation callback sets this event, so the procedure keeps running until it
        // is cancelled. Copies of the event share one state, which is why the callback can capture
        // it by value.
        pplx::task_completion_event<void> ended;
        context->cancellationToken().register_callback([ended, &cancelled]() {
            ++cancelled;
            ended.set();
        });
        return pplx::create_task(ended);
    });
    f.connect();
    f.call("wait", 9);
    // The first call must have started before its id is sent again, otherwise the repeat would not
    // meet a running call.
    f.pumpUntil([&] { return runs.load() == 1; });
    f.call("wait", 9);  // the id is running: dropped, nothing started
    // A dropped call leaves nothing to wait for, so the test pumps for a fixed time and then
    // checks that the count has not moved.
    f.pumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(runs.load(), 1);
    f.cancelCall(9);
    f.cancelCall(9);  // no longer running: nothing
    f.pumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(cancelled.load(), 1);
    // The callback ends the task normally, yet no completion is sent, because the host has already
    // cancelled the call.
    EXPECT_TRUE(f.answers().empty());
    // The id is free after the cancellation.
    f.call("wait", 9);
    f.pumpUntil([&] { return runs.load() == 2; });
    EXPECT_EQ(runs.load(), 2);
    // The second call ends the same way, so that no call is left running when the test ends.
    f.cancelCall(9);
    EXPECT_TRUE(f.pumpUntil([&] { return cancelled.load() == 2; }));
    f.pumpFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(f.answers().empty());
}

TEST(RpcProcedures, AFailureAfterTheHostsCancellationIsStillAnswered)
{
    WithProcedures f;
    f.add("wait", [](std::shared_ptr<RpcRequestContext> context) {
        pplx::task_completion_event<void> ended;
        // Here the cancellation makes the task fail instead of ending normally. Only a normal end
        // is suppressed, so the error still goes to the host.
        context->cancellationToken().register_callback(
            [ended]() { ended.set_exception(std::runtime_error("gave up")); });
        return pplx::create_task(ended);
    });
    f.connect();
    f.call("wait", 3);
    f.pumpFor(std::chrono::milliseconds(20));
    f.cancelCall(3);
    EXPECT_EQ(f.awaitAnswers(1), (std::vector<std::string>{"error:0300:gave up"}));
}

TEST(RpcProcedures, ArgumentsStayReadableInTheHandlersContinuations)
{
    WithProcedures f;
    f.add("echo", [](std::shared_ptr<RpcRequestContext> context) {
        // The continuation runs about 20 ms later, after the handler has returned. Capturing the
        // context keeps its input stream available until then.
        return taskDelay(std::chrono::milliseconds(20)).then([context]() {
            const std::string text = Serializer::deserialize<std::string>(context->inputStream());
            context->sendValue(textWriter(text + "!"));
        });
    });
    f.connect();
    f.call("echo", 0x0102, packed("hi"));
    // Id 0x0102 is written low byte first as 0201. The value "hi!" is A3 followed by 68 69 21, and
    // the completion starts with 01 because a value was sent.
    EXPECT_EQ(f.awaitAnswers(2), (std::vector<std::string>{"next:0201A3686921", "completed:010201"}));
}

TEST(RpcProcedures, TheCallsOriginIsTheHost)
{
    WithProcedures f;
    std::atomic<IScenePeer*> origin{nullptr};
    f.add("who", [&origin](std::shared_ptr<RpcRequestContext> context) {
        origin = context->origin();
        return pplx::task_from_result();
    });
    f.connect();
    f.call("who", 1);
    // The handler stores the origin before it returns its task, so once the completion is seen the
    // origin has been set.
    f.awaitAnswers(1);
    EXPECT_EQ(origin.load(), f.scene->host().get());
}

TEST(RpcProcedures, AnswerChannelsPrioritiesAndReliabilities)
{
    struct ParameterCase {
        const char* name;
        bool ordered;
        int valueReliability;
    };
    // The ordered option changes the reliability of values only; completions and errors are
    // ReliableOrdered in both cases.
    for (const ParameterCase& c : {ParameterCase{"not ordered", false, PacketReliability::Reliable},
                                   ParameterCase{"ordered", true, PacketReliability::ReliableOrdered}}) {
        SCOPED_TRACE(c.name);
        WithProcedures f;
        f.add("value", [](std::shared_ptr<RpcRequestContext> context) {
            context->sendValue(textWriter("v"), PacketPriority::Immediate);
            return pplx::task_from_result();
        }, c.ordered);
        f.add("fail", [](std::shared_ptr<RpcRequestContext>) {
            return pplx::task_from_exception<void>(std::runtime_error("no"));
        }, c.ordered);
        f.connect();
        f.call("value", 1);
        f.call("fail", 2);
        // The three answers are the value and completion of "value" and the error of "fail". All
        // must be there before at(0) is used on each route below, as it throws on an empty list.
        f.awaitAnswers(3);
        // The channel number is looked up by its name in the host's store, so the test does not
        // depend on the number assigned.
        const int client = f.host->dependencyScope().resolve<ChannelUidStore>()->getChannelUid("RPC_client");
        auto value = f.sentOn(RpcHandles::hostNext).at(0);
        auto completed = f.sentOn(RpcHandles::hostCompleted).at(0);
        auto error = f.sentOn(RpcHandles::hostError).at(0);
        EXPECT_EQ(value.channel, client);
        EXPECT_EQ(value.priority, PacketPriority::Immediate);
        EXPECT_EQ(value.reliability, c.valueReliability);
        for (const auto& end : {completed, error}) {
            EXPECT_EQ(end.channel, client);
            EXPECT_EQ(end.priority, PacketPriority::Medium);
            EXPECT_EQ(end.reliability, PacketReliability::ReliableOrdered);
        }
    }
}

TEST(RpcProcedures, ACallTooShortForItsIdIsWarnedAndDropped)
{
    WithProcedures f;
    std::atomic<int> runs{0};
    f.add("proc", [&runs](std::shared_ptr<RpcRequestContext>) {
        ++runs;
        return pplx::task_from_result();
    });
    f.connect();
    // Zero is an ordinary id: the completion is 00 for no value and then 0000 for the id.
    f.call("proc", 0, {});  // two bytes: a whole id, no arguments
    // One byte cannot hold the two-byte id, so the handler does not run and no answer is sent. The
    // call to id 4 afterwards shows that the route still works.
    f.toScene(f.handleOf("proc"), {7});
    f.awaitAnswers(1);
    f.call("proc", 4);
    EXPECT_EQ(f.awaitAnswers(2), (std::vector<std::string>{"completed:000000", "completed:000400"}));
    EXPECT_EQ(runs.load(), 2);
    EXPECT_EQ(f.logger()->count("Dropped a malformed RPC message"), 1);
    // The short call is dealt with before it can turn into a read error on the route, so only the
    // warning above is logged.
    EXPECT_EQ(f.logger()->count("Error reading message on route"), 0);
}

TEST(RpcProcedures, DeclarationRefusals)
{
    {
        SCOPED_TRACE("a connected scene");
        WithProcedures f;
        f.connect();
        // The refusal is both thrown to the caller and logged on the scene's logger.
        EXPECT_THROW(f.add("late", [](std::shared_ptr<RpcRequestContext>) { return pplx::task_from_result(); }),
                     std::runtime_error);
        EXPECT_EQ(f.logger()->count("Failed to add procedure on the scene"), 1);
    }
    {
        SCOPED_TRACE("a scene that is gone");
        WithProcedures f;
        // This pointer keeps the service alive after the scene is released, so that addProcedure
        // can be called on it and find no scene.
        auto rpc = f.rpc();
        f.scene.reset();
        try {
            rpc->addProcedure("gone", [](std::shared_ptr<RpcRequestContext>) { return pplx::task_from_result(); });
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "The scene ptr is invalid");
        }
    }
}

TEST(RpcProcedures, ADisconnectionCancelsRunningProcedures)
{
    WithProcedures f;
    std::atomic<bool> cancelled{false};
    f.add("wait", [&cancelled](std::shared_ptr<RpcRequestContext> context) {
        pplx::task_completion_event<void> ended;
        context->cancellationToken().register_callback([ended, &cancelled]() {
            cancelled = true;
            ended.set();
        });
        return pplx::create_task(ended);
    });
    f.connect();
    f.call("wait", 1);
    // This gives the handler time to start and register its callback before the scene drops.
    f.pumpFor(std::chrono::milliseconds(20));
    f.apply(ConnectionState::Disconnecting);
    f.apply(ConnectionState::Disconnected, "timeout");
    EXPECT_TRUE(f.pumpUntil([&] { return cancelled.load(); }));
    f.pumpFor(std::chrono::milliseconds(50));
    // The cancelled task ends normally, but as with the host's own cancellation no completion is
    // sent.
    EXPECT_TRUE(f.answers().empty());
}

}  // namespace rpc_procedures_test
