// The test backend's procedure behaviours: the messages each answers a call with, byte for byte,
// the texts it refuses, and the host's delayed answers, cancellations and call ids.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "EventLog.h"
#include "Procedures.h"

namespace testbackend {
namespace {

using namespace std::chrono_literals;

// Two lower-case hex digits per byte with nothing between them, so {0x01, 0xc3} reads "01c3" and
// an empty payload reads "".
std::string hex(const Bytes& bytes) { return hexBytes(bytes.data(), bytes.size()); }

// "route-suffix:hex" per message, "|" between them.
std::string describe(const std::vector<RpcMessage>& messages)
{
    std::string text;
    for (const RpcMessage& message : messages) {
        // Keeps what follows the last dot: "galewind.rpc.next" becomes "next". A route without a
        // dot is kept whole, because npos + 1 wraps to 0.
        const std::string route = message.route.substr(message.route.rfind('.') + 1);
        // The separator goes in once something has been written, so an empty list gives "", which
        // the "never" case below relies on.
        text += (text.empty() ? "" : "|") + route + ":" + hex(message.payload);
    }
    return text;
}

TEST(ProcedureBehaviour, AnswersCallWithItsMessages)
{
    // Call id 0x0201 with the arguments A3 61 62 63 ("abc").
    const Bytes arguments{0xa3, 0x61, 0x62, 0x63};
    // Ids travel low byte first, so 0x0201 is written 01 02. A next or an error is the id and then
    // a msgpack value; a completion is a flag and then the id, so "010102" is flag 1 for call
    // 0x0201. In "error:boom" the a4 opens a four-byte text. "unknown-id" sets the id's top bit
    // (01 82 is 0x8201), "short-next" and "short-complete" cut the id to one byte, and "bad-error"
    // carries the number 7 in place of a text.
    const struct {
        const char* behaviour;
        const char* messages;
    } cases[] = {
        {"value:a3616263", "next:0102a3616263|completed:010102"},
        {"value:01,c3", "next:010201|next:0102c3|completed:010102"},
        {"void", "completed:000102"},
        {"error:boom", "error:0102a4626f6f6d"},
        {"error:", "error:0102a0"},
        {"error:a:b", "error:0102a3613a62"},
        {"complete-first:c0", "completed:010102|next:0102c0"},
        {"echo", "next:0102a3616263|completed:010102"},
        {"never", ""},
        {"delay:50:void", "completed:000102"},
        {"delay:5:delay:5:echo", "next:0102a3616263|completed:010102"},
        {"unknown-id", "completed:000182"},
        {"short-next", "next:01"},
        {"bad-error", "error:010207"},
        {"short-complete", "completed:0101"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        const Behaviour behaviour = Behaviour::parse(c.behaviour);
        // The parsed behaviour gives back its whole text, delay prefixes included.
        EXPECT_EQ(behaviour.text(), c.behaviour);
        // The delay is no part of the answer: "delay:50:void" yields the same message as "void",
        // and the wait is read separately through delay().
        EXPECT_EQ(describe(behaviour.answer(0x0201, arguments)), c.messages);
    }
    // Nested delays add up: 5 + 7 = 12 ms.
    EXPECT_EQ(Behaviour::parse("delay:5:delay:7:void").delay(), 12ms);
    EXPECT_EQ(Behaviour::parse("void").delay(), 0ms);
}

TEST(ProcedureBehaviour, RefusesTextsThatNameNoBehaviour)
{
    // A value must be whole bytes of hex holding exactly one msgpack value: "0" is half a byte,
    // "0102" holds two values, and "a3" announces three bytes that do not follow. A trailing comma
    // leaves an empty item, "complete-first" takes a single value, and names match exactly, so
    // "never " and "Void" fail.
    for (const char* text : {"", "values:01", "value", "value:", "value:0", "value:zz", "value:01,", "value:0102",
                             "value:a3", "complete-first", "complete-first:01,02", "void:1", "echo:", "delay:10",
                             "delay:x:void", "delay:10:nothing", "delay:-1:void", "never ", "Void"}) {
        SCOPED_TRACE(text);
        // Caught by hand instead of with EXPECT_THROW because the message is compared too;
        // ADD_FAILURE lets the remaining texts still run.
        try {
            Behaviour::parse(text);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            // The message quotes the full text even when an inner part is at fault:
            // "delay:10:nothing" is named whole, not as "nothing".
            EXPECT_EQ(std::string(e.what()), "unknown behaviour '" + std::string(text) + "'");
        }
    }
}

TEST(ProcedureBehaviour, ScenesFileProceduresNameTheirFirstUnknownBehaviour)
{
    const std::map<std::string, Behaviour> read = readProcedures(R"({"Echo":"echo","Slow":"delay:20:value:c3"})");
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read.at("Echo").text(), "echo");
    EXPECT_EQ(read.at("Slow").delay(), 20ms);
    EXPECT_TRUE(readProcedures("{}").empty());
    // One refusal per level: a text that names no behaviour, a value that is not a text, and a
    // document that is not an object.
    const struct {
        const char* json;
        const char* message;
    } refused[] = {
        {R"({"Echo":"echo","Bad":"sometimes"})", "unknown behaviour 'sometimes'"},
        {R"({"Bad":3})", "procedure 'Bad': the behaviour is not a text"},
        {R"(["echo"])", "procedures: not an object of route to behaviour"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.json);
        try {
            readProcedures(c.json);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // Broken JSON must raise the same exception type, so a caller needs one catch; its wording is
    // left open here.
    EXPECT_THROW(readProcedures("{"), std::invalid_argument);
}

TEST(ProcedureBehaviour, RpcScenesDeclareProceduresAndTheFourAnswerRoutes)
{
    // Passed as Echo, then Add, but expected back as Add, Echo: the procedures come sorted by
    // name, ahead of the answer routes.
    const std::vector<DeclaredRoute> routes =
        rpcRoutes({{"Echo", Behaviour::parse("echo")}, {"Add", Behaviour::parse("void")}});
    std::vector<std::string> names;
    for (const DeclaredRoute& route : routes) {
        names.push_back(route.name);
        EXPECT_EQ(route.metadata, (std::map<std::string, std::string>{{"galewind.plugins.rpc", "1.1.0"}}));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Add", "Echo", "galewind.rpc.next", "galewind.rpc.error",
                                               "galewind.rpc.completed", "galewind.rpc.cancel"}));
}

TEST(ProcedureBehaviour, ReadsTheClientsAnswers)
{
    // A row with a null kind is one readAnswer must turn down: a next with one id byte, a
    // completion whose flag leaves one byte for the id, and a route that carries no answers. In
    // the rows that are read, 01 02 is id 0x0201 and ff ff is 65535.
    const struct {
        const char* route;
        Bytes payload;
        const char* kind;  // null: not read
        uint16_t id;
        const char* bytes;
    } cases[] = {
        {"galewind.rpc.next", {0x01, 0x02, 0xc3}, "next", 0x0201, "c3"},
        {"galewind.rpc.error", {0x05, 0x00, 0xa1, 0x78}, "error", 5, "a178"},
        // The completion's flag comes before its id.
        {"galewind.rpc.completed", {0x01, 0x03, 0x00}, "completed", 3, "01"},
        {"galewind.rpc.cancel", {0xff, 0xff}, "cancelled", 65535, ""},
        {"galewind.rpc.next", {0x01}, nullptr, 0, ""},
        {"galewind.rpc.completed", {0x01, 0x03}, nullptr, 0, ""},
        {"Echo", {0x01, 0x00}, nullptr, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.route) + " " + hex(c.payload));
        const std::optional<RpcAnswer> answer = readAnswer(c.route, c.payload);
        // Checked with ASSERT before the fields, so a row expected to be refused cannot go on to
        // compare against its null kind.
        ASSERT_EQ(answer.has_value(), c.kind != nullptr);
        if (answer) {
            EXPECT_EQ(answer->kind, c.kind);
            EXPECT_EQ(answer->id, c.id);
            EXPECT_EQ(hex(answer->bytes), c.bytes);
        }
    }
}

// Collects what the host sends, from whichever thread sends it.
class Sent {
public:
    // The returned callback keeps a pointer to this object, so a Sent has to outlive the host it
    // is given to. The tests declare it before the host, which makes it the later of the two to be
    // destroyed.
    ProcedureHost::Sender sender()
    {
        return [this](int client, int handle, const RpcMessage& message) {
            std::lock_guard<std::mutex> lock(_mutex);
            // One text per message, for example "1/141 completed:010100": client, scene handle,
            // then the message as describe() writes it.
            _messages.push_back(std::to_string(client) + "/" + std::to_string(handle) + " " + describe({message}));
            _changed.notify_all();
        };
    }
    // Waits up to `limit` for `count` messages; returns what came.
    std::vector<std::string> wait(std::size_t count, std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        // The condition is "at least count", so more may come back, and fewer after a timeout.
        // Asking for one more than expected turns this into a check that nothing further arrives
        // within the limit.
        _changed.wait_for(lock, limit, [&]() { return _messages.size() >= count; });
        // The copy is made while the lock is still held, so a message arriving now cannot disturb
        // it.
        return _messages;
    }

private:
    // Guards _messages, which the host's sending thread fills while the test's thread reads.
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<std::string> _messages;
};

TEST(ProcedureHost, AnswersCallsOfItsScenesRoutesOnly)
{
    Sent sent;
    ProcedureHost host(sent.sender());
    host.setProcedure("game", "Echo", Behaviour::parse("echo"));
    // Both scene and route must match: "Other" is unknown in "game", and "Echo" is unknown in
    // "lobby".
    EXPECT_FALSE(host.call(1, 141, "game", "Other", {0x01, 0x00}));
    EXPECT_FALSE(host.call(1, 141, "lobby", "Echo", {0x01, 0x00}));
    EXPECT_TRUE(host.call(1, 141, "game", "Echo", {0x01, 0x00, 0xc3}));
    // Too short for its id: taken, but not answered.
    EXPECT_TRUE(host.call(1, 141, "game", "Echo", {0x01}));
    // A behaviour set live answers the next call.
    host.setProcedure("game", "Echo", Behaviour::parse("error:late"));
    EXPECT_TRUE(host.call(2, 142, "game", "Echo", {0x02, 0x00}));
    // Three messages from four accepted calls and their answers: two for the echo, none for the
    // short call, one for the error. In the last, 02 00 is call 2 and a4 6c617465 is the text
    // "late".
    EXPECT_EQ(sent.wait(3, 1s), (std::vector<std::string>{"1/141 next:0100c3", "1/141 completed:010100",
                                                          "2/142 error:0200a46c617465"}));
    EXPECT_EQ(host.procedures("game").at("Echo").text(), "error:late");
}

TEST(ProcedureHost, ProcedureCommandSetsABehaviourLive)
{
    Sent sent;
    ProcedureHost host(sent.sender());
    // The order of the rows matters: the first sets "value:01", and the refused ones after it must
    // not replace it.
    const struct {
        const char* line;
        const char* result;
    } cases[] = {
        {"game Add value:01", ""},
        {"game Add", "usage: procedure SCENE ROUTE BEHAVIOUR"},
        {"game Add void extra", "usage: procedure SCENE ROUTE BEHAVIOUR"},
        {"game Add maybe", "unknown behaviour 'maybe'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The stream starts at the scene, after the command word that the usage text shows.
        std::istringstream in(c.line);
        // An empty result means the command was carried out; otherwise it is the message to
        // report.
        EXPECT_EQ(host.command(in), c.result);
    }
    // The refused lines left the first behaviour in place.
    EXPECT_TRUE(host.call(1, 141, "game", "Add", {0x01, 0x00}));
    EXPECT_EQ(sent.wait(2, 1s), (std::vector<std::string>{"1/141 next:010001", "1/141 completed:010100"}));
}

TEST(ProcedureHost, DelayedAnswersComeLaterUnlessTheCallIsCancelled)
{
    Sent sent;
    ProcedureHost host(sent.sender());
    host.setProcedure("game", "Slow", Behaviour::parse("delay:150:void"));
    host.setProcedure("game", "Never", Behaviour::parse("never"));
    // Taken before the first call, so the time measured below cannot come out shorter than the
    // delay.
    const auto start = std::chrono::steady_clock::now();
    host.call(1, 141, "game", "Slow", {0x01, 0x00});
    host.call(1, 141, "game", "Slow", {0x02, 0x00});
    host.call(2, 141, "game", "Slow", {0x01, 0x00});
    host.call(1, 141, "game", "Never", {0x03, 0x00});
    // Client 1 cancels its call 1 (client 2's call 1 stays) and its never-answered call 3.
    EXPECT_TRUE(host.reply(1, "game", "galewind.rpc.cancel", ProcedureHost::cancellation(1)));
    EXPECT_TRUE(host.reply(1, "game", "galewind.rpc.cancel", ProcedureHost::cancellation(3)));
    // Ends before the 150 ms are over, so a message here would mean an answer sent too early.
    EXPECT_TRUE(sent.wait(1, 100ms).empty());
    const std::vector<std::string> messages = sent.wait(2, 2s);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
    // Answers with equal delays come in the order of their calls: client 1's call 2, then client
    // 2's call 1. The flag is 00, as "void" sends no value.
    EXPECT_EQ(messages, (std::vector<std::string>{"1/141 completed:000200", "2/141 completed:000100"}));
    // Nothing else was left to come.
    EXPECT_EQ(sent.wait(3, 300ms).size(), 2u);
}

// Calls taken while the host waits for an earlier due answer grow its list under the wait: every
// answer still comes once, at its time.
TEST(ProcedureHost, CallsTakenWhileItWaitsAreAllAnswered)
{
    Sent sent;
    ProcedureHost host(sent.sender());
    host.setProcedure("game", "Slow", Behaviour::parse("delay:200:void"));
    host.call(1, 141, "game", "Slow", {0x01, 0x00});
    std::this_thread::sleep_for(20ms);  // the host is now waiting for the first answer's time
    constexpr int later = 64;
    for (int id = 2; id <= later + 1; ++id) {
        // The ids run from 2 to 65, so each fits in the low byte and the high byte stays 0.
        host.call(1, 141, "game", "Slow", {static_cast<uint8_t>(id), 0x00});
    }
    const std::vector<std::string> messages = sent.wait(later + 1, 3s);
    // ASSERT, because front() below needs at least one message.
    ASSERT_EQ(messages.size(), static_cast<std::size_t>(later + 1));
    EXPECT_EQ(messages.front(), "1/141 completed:000100");
    // Each call has its own id and so its own text. 65 messages with no two alike therefore mean
    // one answer for each call.
    EXPECT_EQ(std::set<std::string>(messages.begin(), messages.end()).size(), messages.size());
}

TEST(ProcedureHost, ForgottenClientsGetNoDelayedAnswers)
{
    Sent sent;
    ProcedureHost host(sent.sender());
    host.setProcedure("game", "Slow", Behaviour::parse("delay:100:void"));
    host.call(1, 141, "game", "Slow", {0x01, 0x00});
    host.call(2, 141, "game", "Slow", {0x01, 0x00});
    host.forget(1);
    // Asks for two messages so that it waits out the whole 500 ms, well past the delay, to show
    // that client 1's answer was dropped.
    EXPECT_EQ(sent.wait(2, 500ms), (std::vector<std::string>{"2/141 completed:000100"}));
}

TEST(ProcedureHost, NumbersItsCallsFromOnePerClientAndWraps)
{
    // Nothing is sent in this test, so the sender may discard what it gets.
    ProcedureHost host([](int, int, const RpcMessage&) {});
    EXPECT_EQ(hex(host.nextCall(1, {0xc3})), "0100c3");
    EXPECT_EQ(hex(host.nextCall(1, {})), "0200");
    EXPECT_EQ(hex(host.nextCall(2, {})), "0100");
    // Ids 1 and 2 are used up above, and this takes 3 to 65535. The counter is an int because a
    // 16-bit one could never exceed 65535 and the loop would not end.
    for (int i = 3; i <= 65535; ++i) {
        host.nextCall(1, {});
    }
    // After 65535 the id wraps to 0, which is used like the others and not skipped.
    EXPECT_EQ(hex(host.nextCall(1, {})), "0000");
}

}  // namespace
}  // namespace testbackend
