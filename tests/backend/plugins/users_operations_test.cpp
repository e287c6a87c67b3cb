// What the server calls on the signed-in client (operations for services, credential renewal),
// the operation sent to another user, and the scenes of services reached through the locator.
#include <gtest/gtest.h>

#include "../kit/signin_kit.h"
#include "foundation/Serializer.h"

namespace {

using namespace backendkit;
using std::chrono::milliseconds;

// Signs in and gives the signed-in scene's procedures.
std::shared_ptr<ScriptedRpc> signedIn(SignInFixture& f)
{
    // Failures here are EXPECTs because the function returns a value, which ASSERT does not allow.
    // A failed login therefore still falls through to the return, and callers check the pointer
    // themselves.
    pplx::task<void> login = f.users->login();
    EXPECT_TRUE(f.waitFor([&] { return login.is_done(); }));
    EXPECT_EQ(SignInFixture::outcome(login), "");
    return f.client->rpcOfLatest();
}

// Reduces a finished task to one comparable text: empty for success, the exception's message for a
// failure. A task that never finishes gives "<pending>", so it cannot pass for a success.
template <class T>
std::string settled(SignInFixture& f, pplx::task<T> task)
{
    if (!f.waitFor([&] { return task.is_done(); })) {
        return "<pending>";
    }
    return SignInFixture::outcome(task);
}

TEST(UsersOperations, ServerSentOperationsReachTheirHandler)
{
    SignInFixture f;
    std::vector<std::string> seen;
    // This handler must never run: it would leave "first" in `seen`, which no case expects.
    f.users->setOperationHandler("party.invite", [&](OperationCtx&) {
        seen.push_back("first");
        return pplx::task_from_result();
    });
    // A later registration replaces the first.
    f.users->setOperationHandler("party.invite", [&](OperationCtx& context) {
        // Origin and operation have already been taken off the stream into the context, so what is
        // left is the sender's own payload. For the arguments "o1", "party.invite", "scene-7" this
        // reads "scene-7".
        const std::string scene = Serializer::deserialize<std::string>(context.request->inputStream());
        seen.push_back(context.operation + " from " + context.originId + " for " + scene);
        context.request->sendValue([](obytestream& stream) { Serializer::serialize(stream, std::string("joined")); }, 2);
        return pplx::task_from_result();
    });
    // The failure travels in the returned task, not as a throw; its message must come out as the
    // outcome of the served call.
    f.users->setOperationHandler("failing", [](OperationCtx&) {
        return pplx::task_from_exception<void>(std::runtime_error("party full"));
    });
    // Registering an empty function succeeds. The failure shows only when an operation of that
    // name arrives.
    f.users->setOperationHandler("empty", {});
    auto rpc = signedIn(f);
    ASSERT_TRUE(rpc);

    struct Case {
        const char* name;
        std::vector<uint8_t> arguments;
        std::string outcome;
        std::vector<std::string> seen;
        std::vector<std::vector<uint8_t>> values;
    };
    // The cases share one connection and run in order, so "the next call runs" proves that the bad
    // cast before it left the procedure usable. "std::bad_cast" and "bad_function_call" are what()
    // texts of the standard library, which differ between implementations. In the last case 0xa5
    // announces a five-byte MessagePack string but only one byte follows.
    const std::vector<Case> cases = {
        {"invite", packValues(std::string("o1"), std::string("party.invite"), std::string("scene-7")), "",
         {"party.invite from o1 for scene-7"}, {packValues(std::string("joined"))}},
        {"unknown name", packValues(std::string("o1"), std::string("party.kick")), "operation.notfound", {}, {}},
        {"integer origin", packValues(5, std::string("party.invite")), "std::bad_cast", {}, {}},
        {"the next call runs", packValues(std::string("o2"), std::string("party.invite"), std::string("s")), "",
         {"party.invite from o2 for s"}, {packValues(std::string("joined"))}},
        {"failing handler", packValues(std::string("o1"), std::string("failing")), "party full", {}, {}},
        {"empty handler", packValues(std::string("o1"), std::string("empty")), "bad_function_call", {}, {}},
        {"truncated arguments", {0xa5, 'o'}, "", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The handlers append to this one vector by reference, so it is emptied to keep each
        // case's record apart.
        seen.clear();
        auto call = std::make_shared<ServerCall>(c.arguments);
        auto served = rpc->serve("sendRequest", call);
        ASSERT_TRUE(served);
        const std::string outcome = settled(f, *served);
        // Only the fact of failure is checked for this case, not its wording, so its empty
        // `outcome` field is not used. The choice goes by the case's name, so the two strings must
        // stay equal.
        if (std::string(c.name) == "truncated arguments") {
            EXPECT_NE(outcome, "");
        } else {
            EXPECT_EQ(outcome, c.outcome);
        }
        EXPECT_EQ(seen, c.seen);
        EXPECT_EQ(call->values(), c.values);
    }
}

TEST(UsersOperations, HandlersMayBeRegisteredWhileOperationsArrive)
{
    SignInFixture f;
    auto rpc = signedIn(f);
    ASSERT_TRUE(rpc);
    std::atomic<int> ran{0};
    // Registered before the thread starts, so that even the first operation finds a handler.
    f.users->setOperationHandler("op", [&](OperationCtx&) {
        ++ran;
        return pplx::task_from_result();
    });
    std::atomic<bool> done{false};
    std::thread registering([&] {
        for (int i = 0; !done; ++i) {
            // The modulo keeps the set of extra names at 50 while the registrations go on for as
            // long as the loop below runs.
            f.users->setOperationHandler("other" + std::to_string(i % 50), [](OperationCtx&) {
                return pplx::task_from_result();
            });
            // The replacement does the same as the handler it replaces, so whichever one serves an
            // operation, the count goes up by exactly one.
            f.users->setOperationHandler("op", [&](OperationCtx&) {
                ++ran;
                return pplx::task_from_result();
            });
        }
    });
    for (int i = 0; i < 2000; ++i) {
        auto served = rpc->serve("sendRequest", std::make_shared<ServerCall>(packValues(std::string("o"), std::string("op"))));
        ASSERT_TRUE(served);
        // Each operation finishes before the next is sent, so all 2000 have been counted by the
        // time `ran` is read.
        served->wait();
    }
    // The flag has to be set before the join, since the registering loop has no other way to end.
    done = true;
    registering.join();
    EXPECT_EQ(ran, 2000);
}

// Renews credentials of its provider by adding `key`; `fail` makes it fail instead.
class RenewingHandler : public IAuthenticationEventHandler {
public:
    RenewingHandler(std::string provider, std::string key, bool fail, std::shared_ptr<std::vector<std::string>> asked)
        : _provider(std::move(provider)), _key(std::move(key)), _fail(fail), _asked(std::move(asked))
    {
    }
    // Both handlers of a fixture write the same type and user, so the sign-in does not depend on
    // which of them writes last.
    pplx::task<void> retrieveCredentials(CredentialsContext& context) override
    {
        context.authParameters->type = "test";
        context.authParameters->parameters["user"] = "uA";
        return pplx::task_from_result();
    }
    pplx::task<void> renewCredentials(CredentialsRenewalContext& context) override
    {
        // Noted before the failure and the provider check, so the list holds every handler that
        // was asked, including those that added nothing.
        _asked->push_back(_key);
        if (_fail) {
            return pplx::task_from_exception<void>(std::runtime_error("ticket refused"));
        }
        // For a provider it does not know, the handler succeeds and leaves the response alone,
        // which lets the next one be asked.
        if (context.type == _provider) {
            context.response->parameters[_key] = "fresh";
        }
        return pplx::task_from_result();
    }

private:
    std::string _provider;
    std::string _key;
    bool _fail;
    // One list shared by the handlers of a fixture, so its order is the order in which they were
    // asked.
    std::shared_ptr<std::vector<std::string>> _asked;
};

TEST(UsersOperations, CredentialRenewalAsksEachHandlerInTurn)
{
    struct Case {
        const char* name;
        bool firstFails;
        std::string provider;
        std::vector<std::string> asked;
        std::vector<std::vector<uint8_t>> values;
    };
    // The expected reply is an array of one element, the map {"ticket": "fresh"}.
    msgpack::sbuffer renewed;
    msgpack::packer<msgpack::sbuffer> packer(renewed);
    packer.pack_array(1), packer.pack(std::map<std::string, std::string>{{"ticket", "fresh"}});
    // With no matching provider the reply is still sent, as an array holding an empty map (0x91,
    // 0x80). When the first handler fails, the second is not asked and no value is sent.
    const std::vector<Case> cases = {
        {"provider nobody knows", false, "other", {"ticket", "token"}, {{0x91, 0x80}}},
        {"the storefront's provider", false, "storefront", {"ticket", "token"},
         {std::vector<uint8_t>(renewed.data(), renewed.data() + renewed.size())}},
        {"a failing first handler", true, "storefront", {"ticket"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto asked = std::make_shared<std::vector<std::string>>();
        SignInFixture f({std::make_shared<RenewingHandler>("storefront", "ticket", c.firstFails, asked),
                         std::make_shared<RenewingHandler>("other-store", "token", false, asked)});
        auto rpc = signedIn(f);
        ASSERT_TRUE(rpc);
        auto call = std::make_shared<ServerCall>(packValues(c.provider));
        auto served = rpc->serve("users.renewCredentials", call);
        ASSERT_TRUE(served);
        // This holds for the failing handler too: its error ends up in the log, while the call
        // itself completes without a value.
        EXPECT_EQ(settled(f, *served), "");
        EXPECT_EQ(*asked, c.asked);
        EXPECT_EQ(call->values(), c.values);
        if (!c.values.empty()) {
            EXPECT_EQ(call->priorities(), std::vector<int32_t>{2});
        }
        EXPECT_EQ(f.pair.a.services.logger->count("An exception was thrown by a renewCredentials handler"),
                  c.firstFails ? 1 : 0);
        EXPECT_EQ(f.pair.a.services.logger->count("Received a renewCredentials request for provider " + c.provider), 1);
    }
}

TEST(UsersOperations, AnOperationForAnotherUserGoesOutAsThreeTexts)
{
    SignInFixture f;
    // Before signing in nothing is sent.
    EXPECT_EQ(settled(f, f.users->sendRequestToUser("B", "party.invite", "s1")),
              "Authenticator disconnected. Call login before using the UsersApi.");
    // The refusal happens on the client: no such call may have reached the server.
    EXPECT_TRUE(f.server->callsOf("sendRequest").empty());
    signedIn(f);
    EXPECT_EQ(settled(f, f.users->sendRequestToUser("B", "party.invite", "s1")), "");
    const auto sent = f.server->callsOf("sendRequest");
    ASSERT_EQ(sent.size(), 1u);
    // The three strings are packed one after another, with no array around them.
    EXPECT_EQ(sent[0].arguments, packValues(std::string("B"), std::string("party.invite"), std::string("s1")));
    // The server's refusal (an unknown recipient) is the call's failure.
    f.server->setScript([](const std::string&, const std::vector<uint8_t>&, int) {
        return AuthReply{AuthReply::Error, {}, "unknown recipient", {}};
    });
    EXPECT_EQ(settled(f, f.users->sendRequestToUser("Z", "party.invite", "s1")), "unknown recipient");
}

TEST(UsersSceneAccess, ServicesReachTheirScenesThroughTheLocator)
{
    SignInFixture f;
    // The script that answers the sign-in is kept by copy, because setScript replaces it and the
    // new one hands every other procedure on to it.
    auto known = f.server->script;
    f.server->setScript([known](const std::string& procedure, const std::vector<uint8_t>& arguments, int index) {
        if (procedure != "Locator.GetSceneConnectionToken") {
            return known(procedure, arguments, index);
        }
        ibytestream stream(arguments.data(), static_cast<std::streamsize>(arguments.size()));
        // Only the service type, the first argument, decides the reply; the name after it stays
        // unread.
        const auto type = Serializer::deserialize<std::string>(stream);
        if (type == "galewind.friends") {
            return AuthReply{AuthReply::Value, packValues(std::string("tok-friends")), {}, {}};
        }
        return AuthReply{AuthReply::Error, {}, "No scene for service type '" + type + "'", {}};
    });
    signedIn(f);
    // Drops what the sign-in logged, so the exact comparison below covers the two lookups alone.
    f.pair.a.services.logger->clear();

    pplx::task<std::shared_ptr<Scene>> friends = f.users->getSceneForService("galewind.friends", "", pplx::cancellation_token::none());
    ASSERT_EQ(settled(f, friends), "");
    // The scene's id carries the token, which shows that the locator's reply was the one used to
    // connect.
    EXPECT_EQ(friends.get()->id(), "private:tok-friends");
    EXPECT_EQ(f.client->tokens(), std::vector<std::string>{"tok-friends"});
    const auto located = f.server->callsOf("Locator.GetSceneConnectionToken");
    ASSERT_EQ(located.size(), 1u);
    // An empty name is still sent as a second string, not left out.
    EXPECT_EQ(located[0].arguments, packValues(std::string("galewind.friends"), std::string("")));

    pplx::task<std::shared_ptr<Scene>> unknown = f.users->getSceneForService("galewind.nothing", "n", pplx::cancellation_token::none());
    EXPECT_EQ(settled(f, unknown), "No scene for service type 'galewind.nothing'");

    std::vector<std::string> lines;
    for (const auto& line : f.pair.a.services.logger->lines()) {
        if (line.category == "authentication") {
            // Each entry becomes "level message|data". An empty name shows as the two blanks
            // before the bar.
            lines.push_back(std::to_string(static_cast<int>(line.level)) + " " + line.message + "|" + line.data);
        }
    }
    // The failed lookup is logged twice at level 1, once for getting the token and once for the
    // service request around it, both with the server's message as data.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "3 Getting token for galewind.friends and name  |",
                         "3 Got token for galewind.friends and name  |",
                         "3 Retrieved scene connection token for service type galewind.friends and name  |",
                         "3 Getting token for galewind.nothing and name  n|",
                         "1 Failed getting token for galewind.nothing and name  n|No scene for service type 'galewind.nothing'",
                         "1 Failed to get scene connection token for service type galewind.nothing and name "
                         "n|No scene for service type 'galewind.nothing'",
                     }));

    // A token at hand, JSON or raw, goes to the client unchanged with the initializer.
    std::shared_ptr<Scene> initialized;
    pplx::task<std::shared_ptr<Scene>> byToken = f.users->connectToPrivateSceneByToken(
        "{\"token\":\"t\"}", [&](std::shared_ptr<Scene> scene) { initialized = scene; }, pplx::cancellation_token::none());
    ASSERT_EQ(settled(f, byToken), "");
    // The initializer must have been given the very scene that the task returns, not another
    // instance.
    EXPECT_EQ(byToken.get(), initialized);
    EXPECT_EQ(f.client->tokens().back(), "{\"token\":\"t\"}");
}

}  // namespace
