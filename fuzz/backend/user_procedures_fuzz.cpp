// The arguments of the two procedures the server calls on the signed-in client, through UsersApi:
// the first byte picks "sendRequest" or "users.renewCredentials", the rest is the call's arguments.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "client/IClient.h"
#include "foundation/DependencyScope.h"
#include "foundation/Logger.h"
#include "foundation/Serializer.h"
#include "http/Federation.h"
#include "plugins/users/UsersApi.h"
#include "runtime/ActionDispatcher.h"

namespace {

using namespace Galewind;

// Runs one of two UsersApi procedures per input against offline doubles: a client whose scene and
// federation requests fail at once, a call that reads its arguments from the fuzz bytes, and a
// handler that answers renewals. The entry point builds the client and the UsersApi once and keeps
// them for later inputs, while every input gets a call object of its own. The procedure's task is
// then waited for, so a refusal carried by the task is caught and ignored.
class QuietClient : public IClient {
public:
    QuietClient()
    {
        // The logger is the one thing registered here. The built scope is kept in a member because
        // dependencyResolver() returns a reference, which has to stay valid after that call
        // returns.
        ContainerBuilder builder;
        builder.registerInstance<ILogger>(NullLogger::instance());
        _scope = builder.build();
    }
    pplx::task<std::shared_ptr<Scene>> connectToPublicScene(const std::string&, const SceneInitializer&,
                                                            pplx::cancellation_token) override
    {
        // The failure travels in the task instead of being thrown at the call, so code that chains
        // onto the result takes its error path.
        return pplx::task_from_exception<std::shared_ptr<Scene>>(std::runtime_error("offline"));
    }
    pplx::task<std::shared_ptr<Scene>> connectToPrivateScene(const std::string&, const SceneInitializer&,
                                                             pplx::cancellation_token) override
    {
        return pplx::task_from_exception<std::shared_ptr<Scene>>(std::runtime_error("offline"));
    }
    pplx::task<void> disconnect(pplx::cancellation_token) override { return pplx::task_from_result(); }
    int64_t clock() override { return 0; }
    int32_t lastPing() override { return 0; }
    const DependencyScope& dependencyResolver() override { return _scope; }
    void setMetadata(const std::string&, const std::string&) override {}
    pplx::task<int32_t> pingCluster(const std::string&, pplx::cancellation_token) override
    {
        return pplx::task_from_result(0);
    }
    pplx::task<Federation> getFederation(pplx::cancellation_token) override
    {
        return pplx::task_from_exception<Federation>(std::runtime_error("offline"));
    }
    pplx::task<void> setServerTimeout(int64_t, pplx::cancellation_token) override { return pplx::task_from_result(); }
    std::string sessionId() override { return {}; }

private:
    DependencyScope _scope;
};

class FuzzCall : public Users::ProcedureCall {
public:
    // A one-byte input gives size 0 here, so the procedure meets an empty argument stream.
    FuzzCall(const uint8_t* data, std::size_t size) : _stream(data, static_cast<std::streamsize>(size)) {}
    ibytestream& inputStream() override { return _stream; }
    std::shared_ptr<IScenePeer> origin() override { return nullptr; }
    pplx::cancellation_token cancellationToken() override { return pplx::cancellation_token::none(); }
    // Runs the writer into a stream that is then dropped: the answer is never delivered, but its
    // serialization still executes, and an exception from it reaches the caller of sendValue.
    void sendValue(const StreamWriter& writer, int32_t) override
    {
        obytestream out;
        writer(out);
    }

private:
    ibytestream _stream;
};

// Renews a provider named in the call by adding an entry.
class Renewer : public Users::IAuthenticationEventHandler {
public:
    pplx::task<void> renewCredentials(Users::CredentialsRenewalContext& context) override
    {
        context.response->parameters[context.type] = "fresh";
        return pplx::task_from_result();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    static auto client = std::make_shared<QuietClient>();
    static auto users = [] {
        auto api = std::make_shared<Users::UsersApi>(
            client, std::vector<std::shared_ptr<Users::IAuthenticationEventHandler>>{std::make_shared<Renewer>()},
            std::make_shared<SameThreadActionDispatcher>());
        // An operation that reads an argument of its own and answers it.
        api->setOperationHandler("echo", [](Users::OperationCtx& context) {
            // Malformed bytes make this throw inside the handler, before any answer is written.
            const auto value = Serializer::deserialize<std::string>(context.request->inputStream());
            // The lambda holds its own copy of the text, so the writer does not depend on this
            // handler's local variable.
            context.request->sendValue([value](obytestream& out) { Serializer::serialize(out, value); }, 2);
            return pplx::task_from_result();
        });
        return api;
    }();
    // This has to come before the code below, which reads data[0] and computes size - 1; for size
    // 0 that subtraction would wrap to a huge length.
    if (size == 0) {
        return 0;
    }
    auto call = std::make_shared<FuzzCall>(data + 1, size - 1);
    // An even first byte such as 4 goes to handleOperation, an odd one such as 7 to the renewal.
    // The call stands outside the try block, so an exception thrown directly, not through the
    // task, would end the run.
    pplx::task<void> served = data[0] % 2 == 0 ? users->handleOperation(call) : users->onRenewCredentialsRequest(call);
    try {
        served.get();
    } catch (const std::exception&) {
    }
    return 0;
}
