// The sign-in over the scene's real RPC service: the login and the procedures the server calls,
// byte for byte as the scene's host sees them.
#include <gtest/gtest.h>

#include "../kit/rpc_kit.h"
#include "../kit/signin_kit.h"

namespace {

using namespace backendkit;

// Used both for the route the scene lists and for the host's answer to it; the two must agree or
// the login call gets no reply.
constexpr uint16_t loginRoute = 60;

// Joins a sign-in fixture to a host that answers RPC messages. The host replies to the login by
// itself and keeps what the client sends in seen, in order of arrival, so a test can make a call
// with call() and then poll taken() for the answer.
struct RpcSignIn {
    RpcSignIn()
    {
        const std::map<std::string, std::string> rpc{{"galewind.plugins.rpc", "1.1.0"}};
        // The client gets the plugins' addresses, not copies, so both must outlive its use of
        // them.
        f.client->scenePlugins = {&rpcPlugin, &f.client->users};
        f.client->sceneInfos.routes = {{"Authentication.Login", loginRoute, rpc},
                                       {"galewind.rpc.next", RpcHandles::hostNext, {}},
                                       {"galewind.rpc.error", RpcHandles::hostError, {}},
                                       {"galewind.rpc.completed", RpcHandles::hostCompleted, {}},
                                       {"galewind.rpc.cancel", RpcHandles::hostCancel, {}}};
        // The numbers under which the host reaches the client's own routes. 50 and 51 are the ones
        // the test later passes to call().
        f.sceneHost.result.routeMappings = {{"galewind.rpc.next", RpcHandles::next},
                                            {"galewind.rpc.cancel", RpcHandles::cancel},
                                            {"galewind.rpc.error", RpcHandles::error},
                                            {"galewind.rpc.completed", RpcHandles::completed},
                                            {"sendRequest", 50},
                                            {"users.renewCredentials", 51}};
        // The arguments are recorded before the replies are returned, so a finished login implies
        // that its entry is in seen. The value goes out as id then answer, the completion as flag
        // byte 1 then id.
        host->answer(loginRoute, [this](uint16_t id, const std::vector<uint8_t>& arguments) {
            record("login", arguments);
            const AuthReply answer = accepted("A", "Ann");
            return std::vector<RpcAnsweringHost::Reply>{{RpcHandles::next, joined(idBytes(id), answer.bytes)},
                                                        {RpcHandles::completed, joined({1}, idBytes(id))}};
        });
        // What the client answers to the server's calls.
        for (uint16_t route : {RpcHandles::hostNext, RpcHandles::hostError, RpcHandles::hostCompleted}) {
            // The route is captured by value because the loop variable is gone by the time an
            // answer arrives. The empty list means the host sends nothing back.
            host->answer(route, [this, route](uint16_t id, const std::vector<uint8_t>& rest) {
                // [id][rest] as sent (a completion's flag byte comes first, before its id).
                record(std::to_string(route), joined(idBytes(id), rest));
                return std::vector<RpcAnsweringHost::Reply>{};
            });
        }
        // Added after all the answers are set, so the first message to reach the host already
        // finds them.
        f.pair.b.services.dispatcher->addProcessor(host);
    }
    void record(const std::string& what, const std::vector<uint8_t>& bytes)
    {
        // The host's answers write here while the test polls taken(), so both take the mutex.
        std::lock_guard<std::mutex> lock(mutex);
        seen.emplace_back(what, bytes);
    }
    std::vector<std::pair<std::string, std::vector<uint8_t>>> taken()
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Returns a copy made under the lock. Entries are only appended, so an index seen in one
        // copy means the same entry in a later one.
        return seen;
    }
    // The host calls one of the client's procedures with request id `id`.
    void call(uint16_t route, uint16_t id, const std::vector<uint8_t>& arguments)
    {
        // The layout is the byte 142, the route, the request id, then the packed arguments. 142 is
        // also the number the answering host is built with.
        std::vector<uint8_t> bytes = joined({142}, joined(idBytes(route), joined(idBytes(id), arguments)));
        // The bytes are captured by value, so the writer does not depend on this function's local.
        f.pair.b.connection->send([bytes](obytestream& stream) { stream << bytes; }, 0, 2, 3, SendMetadata());
    }

    // What the host's answers record outlives the fixture: an answer can still come in while the
    // fixture's connections and dispatchers go.
    std::mutex mutex;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> seen;
    // Declared before the fixture, so it is destroyed after the client that holds its address.
    RpcPlugin rpcPlugin;
    SignInFixture f;
    // Built from the fixture's connection, so it has to be declared after f.
    std::shared_ptr<RpcAnsweringHost> host = std::make_shared<RpcAnsweringHost>(f.pair.b.connection, 142);
};

TEST(UsersRpc, SignsInAndAnswersTheServersCallsOverTheScenesRpcService)
{
    RpcSignIn s;
    std::vector<std::string> reached;
    s.f.users->setOperationHandler("party.invite", [&](OperationCtx& context) {
        // The origin and the operation have already been taken from the stream, so the next value
        // is the call's own argument, here scene-7.
        const auto scene = Serializer::deserialize<std::string>(context.request->inputStream());
        reached.push_back(context.originId + " " + context.operation + " " + scene);
        // Sends the value first; the finished task returned below then leads to the completion
        // message.
        context.request->sendValue([](obytestream& stream) { Serializer::serialize(stream, std::string("ok")); }, 2);
        return pplx::task_from_result();
    });
    pplx::task<void> login = s.f.users->login();
    ASSERT_TRUE(s.f.waitFor([&] { return login.is_done(); }));
    ASSERT_EQ(SignInFixture::outcome(login), "");
    EXPECT_EQ(s.f.users->userId(), "A");
    EXPECT_EQ(s.f.states(), (std::vector<int32_t>{1, 1, 2}));
    auto seen = s.taken();
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_FALSE(seen[0].second.empty());
    EXPECT_EQ(seen[0].second[0], 0x92);

    s.call(50, 7, packValues(std::string("o1"), std::string("party.invite"), std::string("scene-7")));
    // Three entries are the login, the value and the completion. The handler fills reached before
    // it sends the value, so reached can be read after this wait.
    ASSERT_TRUE(s.f.waitFor([&] { return s.taken().size() >= 3; }));
    EXPECT_EQ(reached, std::vector<std::string>{"o1 party.invite scene-7"});
    seen = s.taken();
    // The value, then the completion with its value-sent flag 1.
    EXPECT_EQ(seen[1].first, std::to_string(RpcHandles::hostNext));
    EXPECT_EQ(seen[1].second, joined(idBytes(7), packValues(std::string("ok"))));
    EXPECT_EQ(seen[2].first, std::to_string(RpcHandles::hostCompleted));
    EXPECT_EQ(seen[2].second, joined({1}, idBytes(7)));

    struct Case {
        const char* name;
        uint16_t route;
        std::vector<uint8_t> arguments;
        std::string answeredOn;
        std::vector<uint8_t> answer;
    };
    // An error goes back as the id and a packed text; for the integer origin that is the text of
    // the conversion's exception. The unknown provider is no error: it gets a value, the
    // one-element array with an empty map. As a value is followed by a completion, which the next
    // row would take for its own answer, a row answered with a value has to stay last.
    const std::vector<Case> cases = {
        {"unknown operation", 50, packValues(std::string("o1"), std::string("party.kick")),
         std::to_string(RpcHandles::hostError), packValues(std::string("operation.notfound"))},
        {"integer origin", 50, packValues(3, std::string("party.invite")), std::to_string(RpcHandles::hostError),
         packValues(std::string("std::bad_cast"))},
        {"unknown provider", 51, packValues(std::string("nobody")), std::to_string(RpcHandles::hostNext), {0x91, 0x80}},
    };
    // Id 7 is used above. Each row takes a new id, so the id in the answer ties it to its call.
    uint16_t id = 8;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The count is taken before the call, so the first message to arrive afterwards is at
        // index before.
        const std::size_t before = s.taken().size();
        s.call(c.route, id, c.arguments);
        ASSERT_TRUE(s.f.waitFor([&] { return s.taken().size() > before; }));
        const auto answered = s.taken()[before];
        EXPECT_EQ(answered.first, c.answeredOn);
        EXPECT_EQ(answered.second, joined(idBytes(id), c.answer));
        ++id;
    }
}

}  // namespace
