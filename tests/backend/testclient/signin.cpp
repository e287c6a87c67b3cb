// Sign-in: `--user NAME` adds the Users plugin with credentials of type "test" for NAME.
// Commands: login (event login: userId).
#include <memory>
#include <string>

#include "plugins/users/UsersApi.h"

#include "testclient.h"

namespace {

using namespace Galewind;
using namespace testclient;

class TestCredentials : public Users::IAuthenticationEventHandler {
public:
    explicit TestCredentials(std::string user) : _user(std::move(user)) {}
    pplx::task<void> retrieveCredentials(Users::CredentialsContext& context) override
    {
        context.authParameters->type = "test";
        context.authParameters->parameters["user"] = _user;
        return pplx::task_from_result();
    }

private:
    std::string _user;
};

class CredentialsPlugin : public IPlugin {
public:
    explicit CredentialsPlugin(std::string user) : _user(std::move(user)) {}
    PluginDescription getDescription() override { return {"TestCredentials", "1"}; }
    void registerClientDependencies(ContainerBuilder& builder) override
    {
        const std::string user = _user;
        builder.registerDependency<Users::IAuthenticationEventHandler>(
            [user](const DependencyScope&) { return std::make_shared<TestCredentials>(user); });
    }

private:
    std::string _user;
};

class SignInArea : public CommandArea {
public:
    std::string usage() const override { return "  --user NAME   sign in as NAME (commands: login)\n"; }
    int option(int argc, char** argv, int i) override
    {
        if (std::string(argv[i]) != "--user") {
            return 0;
        }
        if (i + 1 >= argc) {
            return -1;
        }
        _user = argv[i + 1];
        return 2;
    }
    void configure(Configuration& configuration) override
    {
        if (!_user.empty()) {
            configuration.addPlugin(new Users::UsersPlugin());
            configuration.addPlugin(new CredentialsPlugin(_user));
        }
    }
    bool run(ProgramContext& program, const std::string& verb, std::istringstream&) override
    {
        if (verb != "login" || _user.empty()) {
            return false;
        }
        auto users = program.client->dependencyResolver().resolve<Users::UsersApi>();
        users->login().then([users](pplx::task<void> done) {
            try {
                done.get();
                emit("login", {{"userId", users->userId()}});
            } catch (...) {
                emit("failed", {{"command", "login"}, {"message", failureText(std::current_exception())}});
            }
        });
        return true;
    }

private:
    std::string _user;
};

RegisterArea<SignInArea> area;

}  // namespace
