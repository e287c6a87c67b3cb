// The procedures the server calls on a signed-in client, and an operation sent from one user to
// another, through the client program against the test backend.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../kit/hex_text.h"
#include "support/test_backend.h"
#include "support/test_support.h"
#include "support/build_paths.h"

namespace {

using mf2test::BackendEvent;
using mf2test::TestBackend;

// A text packed as msgpack, in hex.
std::string packedText(const std::string& text)
{
    // The payload tables below compare hex, so a text goes through here first: "user" gives a4,
    // the msgpack header of a four-byte text, and then its four bytes.
    return backendkit::packedHex(text);
}

// The backend and a client program signed in as client `number` of the backend.
struct Player {
    // The caller's options go after the endpoint of this backend, so two players built on one
    // backend can meet there.
    Player(TestBackend& backend, std::vector<std::string> options) : backend(backend)
    {
        std::vector<std::string> args{"--http", backend.httpEndpoint()};
        args.insert(args.end(), options.begin(), options.end());
        program = std::make_unique<TestBackend>(mf2build::testclient_binary, args, "testclient ready", dir.path());
    }
    // The number must match the order of sign-in at the backend, since the scene-connect event is
    // filtered by it. The result is false when either wait of ten seconds runs out.
    bool signIn(int number, const std::vector<std::string>& before)
    {
        // The operation handlers are set up before login, so they are in place by the time the
        // server can call them.
        for (const std::string& line : before) {
            program->command(line);
        }
        program->command("login");
        const auto connected = backend.waitForEvent(
            "scene-connect", {{"client", std::to_string(number)}, {"sceneId", "authenticator"}}, 10000);
        // A missing event leaves the handle empty, which the return below turns into a failed
        // sign-in.
        handle = connected ? (*connected)["handle"] : "";
        return program->waitForEvent("logged-in", {}, 10000) && !handle.empty();
    }

    TestBackend& backend;
    // Declared before the program, so it is destroyed after it: the directory is still there while
    // the program shuts down.
    mf2test::TempDir dir;
    std::unique_ptr<TestBackend> program;
    std::string handle;
};

TEST(UserOperationsThroughBackend, TheServersCallsReachTheirHandlersAndAnswer)
{
    TestBackend backend({"--raknet-port", "0", "--http-port", "0"});
    ASSERT_TRUE(backend.ready());
    Player a(backend, {"--user", "alice"});
    ASSERT_TRUE(a.signIn(1, {"operation party.invite reply c3", "operation party.full fail party is full"}));
    Player b(backend, {"--user", "bob", "--renew-fail", "--second-handler"});
    ASSERT_TRUE(b.signIn(2, {"operation party.invite reply c2"}));

    // One call may answer several times: a successful one gives "next" with the result and then
    // "completed", while a failed one gives a single "error".
    struct Answer {
        std::string kind;
        std::string bytes;  // "" : any
    };
    struct Case {
        const char* name;
        std::string command;
        int client;
        std::vector<Answer> answers;
        std::string operationRest;  // the handler's unread arguments; "-": not reached
    };
    // The table is built after both sign-ins because one row needs a.handle. In the payloads c3 is
    // msgpack true, 07 is the integer 7 where the origin belongs, 9180 is a list holding one empty
    // map, and 9181 opens a list holding a map of one entry.
    const std::vector<Case> cases = {
        {"invite", "send-request 1 o1 party.invite " + packedText("scene-7"), 1, {{"next", "c3"}, {"completed", "01"}},
         packedText("scene-7")},
        {"unknown name", "send-request 1 o1 party.kick -", 1, {{"error", packedText("operation.notfound")}}, "-"},
        {"integer origin", "rpc-call 1 " + a.handle + " sendRequest 07" + packedText("party.invite"), 1, {{"error", ""}}, "-"},
        {"the next call runs", "send-request 1 o2 party.invite -", 1, {{"next", "c3"}, {"completed", "01"}}, ""},
        {"failing handler", "send-request 1 o1 party.full -", 1, {{"error", packedText("party is full")}}, ""},
        {"unknown provider", "renew 1 steam", 1, {{"next", "9180"}, {"completed", "01"}}, "-"},
        {"known provider", "renew 1 test", 1, {{"next", "9181a4" + backendkit::hexOf(std::string("user")) + packedText("alice")}, {"completed", "01"}}, "-"},
        {"first renewal handler fails", "renew 2 test", 2, {{"completed", "00"}}, "-"},
    };
    // Request ids count up separately for each client, so the seven rows for client 1 expect ids 1
    // to 7 and the row for client 2 expects id 1.
    std::map<int, int> ids;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend.command(c.command);
        const std::string id = std::to_string(++ids[c.client]);
        for (const Answer& expected : c.answers) {
            const auto answer = backend.waitForEvent("rpc-answer", {{"client", std::to_string(c.client)}, {"id", id}});
            ASSERT_TRUE(answer);
            EXPECT_EQ((*answer)["kind"], expected.kind);
            if (!expected.bytes.empty()) {
                EXPECT_EQ((*answer)["bytes"], expected.bytes);
            }
        }
        if (c.operationRest != "-") {
            // Reached handlers report on client a alone, because each row that expects a handler
            // sends to client 1.
            const auto reached = a.program->waitForEvent("operation");
            ASSERT_TRUE(reached);
            EXPECT_EQ((*reached)["rest"], c.operationRest);
        }
    }
    // The second renewal handler was not asked once the first failed.
    const auto asked = b.program->waitForEvent("renew-asked");
    ASSERT_TRUE(asked);
    EXPECT_EQ((*asked)["handler"], "1");
    const auto logged = b.program->waitForEvent("log", {{"message", "An exception was thrown by a renewCredentials handler"}});
    ASSERT_TRUE(logged);
    EXPECT_EQ((*logged)["level"], "1");
    // The log line above shows the failure was already handled, so a short wait is enough to see
    // that no second handler is asked.
    EXPECT_FALSE(b.program->waitForEvent("renew-asked", {}, 300));

    // An operation from one user to another arrives with the sender's id as its origin.
    a.program->command("send-to u2 party.invite scene-9");
    ASSERT_TRUE(a.program->waitForEvent("sent-to"));
    // This is the first operation event on b, as the send-request rows above all went to client 1.
    const auto arrived = b.program->waitForEvent("operation");
    ASSERT_TRUE(arrived);
    EXPECT_EQ((*arrived)["name"], "party.invite");
    EXPECT_EQ((*arrived)["origin"], "u1");
    EXPECT_EQ((*arrived)["rest"], packedText("scene-9"));
    const auto relayed = backend.waitForEvent("user-request");
    ASSERT_TRUE(relayed);
    EXPECT_EQ((*relayed)["from"], "u1");
    EXPECT_EQ((*relayed)["to"], "u2");
    // Only u1 and u2 are signed in, so u9 has no receiver and the sending program itself reports
    // the failure.
    a.program->command("send-to u9 party.invite scene-9");
    const auto refused = a.program->waitForEvent("failed", {{"command", "send-to"}});
    ASSERT_TRUE(refused);
    EXPECT_EQ((*refused)["message"], "No signed-in user 'u9'");
}

}  // namespace
