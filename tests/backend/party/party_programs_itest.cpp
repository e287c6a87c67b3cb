// Two client programs in one party of the test backend: whatever the backend's fault knobs do, both
// mirrors end equal to the backend's state.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../core/runtime_test_helpers.h"
#include "support/test_backend.h"
#include "support/build_paths.h"

namespace party_programs_itest {

using mf2test::BackendEvent;
using mf2test::TestBackend;

// Starts one client program that reaches the backend over its HTTP endpoint and acts as party user
// `user`. The same TestBackend class wraps the client process, so the test drives it with the same
// `command` and `waitForEvent` calls as the backend. The caller owns the program through the
// returned pointer.
std::unique_ptr<TestBackend> program(TestBackend& backend, const std::string& user)
{
    return std::make_unique<TestBackend>(
        mf2build::testclient_binary, std::vector<std::string>{"--http", backend.httpEndpoint(), "--party-user", user},
        "testclient ready", "");
}

// The backend's state as the programs print a mirror: version, leader, "user,status;" each.
std::string backendState(TestBackend& backend, const std::string& party)
{
    backend.command("party-state " + party);
    const auto state = backend.waitForEvent("party-state", {{"party", party}});
    if (!state) {
        return "none";
    }
    std::string members;
    std::string text = (*state)["members"];
    // A member counts only when its closing ';' is found, so text after the last ';' is ignored
    // and an empty list gives an empty string. The cut falls at the second comma: "u1,0,x;"
    // becomes "u1,0;". With fewer than two commas `second` is npos and the whole member is kept.
    for (std::size_t start = 0, end; (end = text.find(';', start)) != std::string::npos; start = end + 1) {
        const std::string member = text.substr(start, end - start);
        const std::size_t second = member.find(',', member.find(',') + 1);
        members += member.substr(0, second) + ";";
    }
    // This text has to match mirrorOf character for character, for instance "v3 u1 u1,0;u2,1;",
    // because the test compares the two as plain strings.
    return "v" + (*state)["version"] + " " + (*state)["leader"] + " " + members;
}

// Asks a client for its mirror and formats the answer like backendState. The members are taken
// over uncut, since the program already prints them as "user,status;".
std::string mirrorOf(TestBackend& client)
{
    client.command("party-mirror");
    const auto mirror = client.waitForEvent("party-mirror");
    return mirror ? "v" + (*mirror)["version"] + " " + (*mirror)["leader"] + " " + (*mirror)["members"] : "none";
}

TEST(PartyPrograms, BothMirrorsEndEqualToTheBackendWhateverItsFaults)
{
    const std::vector<std::vector<std::string>> knobs = {
        {},
        {"--delay-getpartystate", "300"},
        {"--fail-getpartystate", "2"},
        {"--party-revision", "2019-08-30.1"},
    };
    for (const std::vector<std::string>& extra : knobs) {
        SCOPED_TRACE(extra.empty() ? "no knob" : extra[0]);
        // Port 0 is the usual request for any free port, so the test can't name the port itself;
        // `program` takes the real address from httpEndpoint().
        std::vector<std::string> args = {"--raknet-port", "0", "--http-port", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        TestBackend backend(args);
        ASSERT_TRUE(backend.ready());
        auto a = program(backend, "a");
        auto b = program(backend, "b");
        // The logins run one after the other, A first. Later steps count on A being u1 and B being
        // u2, both in the expected member texts and in the backend commands.
        for (TestBackend* client : {a.get(), b.get()}) {
            client->command("party-login");
            ASSERT_TRUE(client->waitForEvent("party-login", {}, 15000));
        }
        a->command("party-create {}");
        const auto token = a->waitForEvent("party-token", {}, 10000);
        ASSERT_TRUE(token);
        // Creating and installing are two steps: the create command only yields a token, and the
        // install command needs that token's text, so the event has to be in hand first.
        a->command("party-install " + (*token)["token"]);
        const auto installed = a->waitForEvent("party-installed", {}, 10000);
        ASSERT_TRUE(installed);
        EXPECT_EQ((*installed)["members"], "u1,0;");
        // B joins through a code: A asks for one, B turns it into a token of its own and installs
        // that. A must already be in the party for this.
        a->command("party-code");
        const auto code = a->waitForEvent("party-code", {}, 10000);
        ASSERT_TRUE(code);
        b->command("party-code-token " + (*code)["code"]);
        const auto bToken = b->waitForEvent("party-token", {}, 10000);
        ASSERT_TRUE(bToken);
        b->command("party-install " + (*bToken)["token"]);
        ASSERT_TRUE(b->waitForEvent("party-installed", {}, 10000));
        // A has to hear of B's arrival here, so that both members are known to A before the faults
        // and changes below begin.
        EXPECT_TRUE(a->waitForEvent("party-members", {{"updates", "u2=1;"}}));

        // The commands go out without waiting for the clients in between, so several changes and
        // faults can be under way at once. The first three faults are each followed by a change to
        // the party; the duplicate comes last.
        for (const char* command : {"party-fault party-1 gap", "party-data party-1 u2 hello", "party-fault party-1 reorder",
                                    "party-status party-1 u1 1 u2 1", "party-fault party-1 stale",
                                    "party-leader party-1 u2", "party-fault party-1 duplicate"}) {
            backend.command(command);
        }
        std::string expected;
        // The backend's state is fetched again in every round, because a copy taken early could be
        // older than the mirrors. Both mirrors must match within the same round. On failure the
        // message shows the state of the last round next to freshly read mirrors.
        EXPECT_TRUE(runtimetest::waitUntil(
            [&] {
                expected = backendState(backend, "party-1");
                return mirrorOf(*a) == expected && mirrorOf(*b) == expected;
            },
            std::chrono::milliseconds(8000)))
            << "backend " << expected << ", A " << mirrorOf(*a) << ", B " << mirrorOf(*b);
    }
}

}  // namespace party_programs_itest
