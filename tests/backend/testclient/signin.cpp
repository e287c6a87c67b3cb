// Sign-in commands: the Users and GameVersion plugins and a test credential handler.
//
// Options: --user NAME (the handler signs in with type "test" and that user), --no-type (a handler
// that sets no type), --client-version V (default 1.0.0.0), --attempt-timeout MS,
// --renew-fail (the handler's credential renewal fails), --second-handler (a second handler, which
// only reports that it was asked to renew). Without --user or --no-type there is no handler.
// Commands: login [T] | wait [T] | cancel T | logout [T] | state | client-disconnect |
// send-to USER OPERATION ARGUMENT | token TYPE [NAME] | service TYPE [NAME] |
// operation NAME reply HEX|fail TEXT (answers each later operation NAME so).
// T names a cancellation source, made at its first use. Events: connection-state (state, reason)
// for every listener call, logged-in, waited (uri), logged-out, state (state, reason, user,
// username, lastError), sent-to, scene-token (token), service-scene (uri, id), operation (name,
// origin, rest: the unread arguments, hex), renew-asked (handler, type), game-version (version),
// disconnected.
#include <map>
#include <optional>

#include "plugins/gameversion/GameVersion.h"
#include "plugins/users/UsersApi.h"
#include "foundation/Serializer.h"
#include "scenes/SceneAddress.h"

#include "testclient.h"

namespace {

using namespace Galewind;
using namespace testclient;

// Signs the client in and out through the Users interface, using test credential handlers built
// from the command line. The options fill HandlerSettings, and configure passes a copy to
// TestAuthPlugin, which registers one or two TestHandlers; only number 1 supplies credentials or
// refuses a renewal. started must run before run, which uses the resolved interfaces without
// checking them. Verbs that start tasks print their results in continuations. login, wait, logout
// and cancel share cancellation sources by name, so one verb can cancel what another has started.
struct HandlerSettings {
    std::optional<std::string> user;  // nothing: no type is set
    bool renewFails = false;
};

// The number decides the role: handler 1 gives the user and can refuse renewals, while any other
// leaves the credentials untouched and only prints that it was asked. Both methods return tasks
// that are already complete, so a sign-in never waits here.
class TestHandler : public Users::IAuthenticationEventHandler {
public:
    TestHandler(HandlerSettings settings, int number) : _settings(std::move(settings)), _number(number) {}

    pplx::task<void> retrieveCredentials(Users::CredentialsContext& context) override
    {
        // With no user, even handler 1 sets neither type nor parameter and still succeeds, which
        // is the --no-type case.
        if (_number == 1 && _settings.user) {
            context.authParameters->type = "test";
            context.authParameters->parameters["user"] = *_settings.user;
        }
        return pplx::task_from_result();
    }

    pplx::task<void> renewCredentials(Users::CredentialsRenewalContext& context) override
    {
        // This is printed before any decision, so a renewal that is then refused, or that a
        // handler ignores, is visible too.
        emit("renew-asked", {{"handler", std::to_string(_number)}, {"type", context.type}});
        if (_number == 1 && _settings.renewFails) {
            // The refusal is returned as a failed task rather than thrown, so the caller meets it
            // where it waits for the result. It comes before the user is filled in, so the
            // response stays untouched.
            return pplx::task_from_exception<void>(std::runtime_error("renewal refused"));
        }
        // Renewals of credentials of another type are left alone, since the user parameter belongs
        // to type "test".
        if (_number == 1 && context.type == "test" && _settings.user) {
            context.response->parameters["user"] = *_settings.user;
        }
        return pplx::task_from_result();
    }

private:
    HandlerSettings _settings;
    int _number;
};

class TestAuthPlugin : public IPlugin {
public:
    TestAuthPlugin(HandlerSettings settings, int handlers) : _settings(std::move(settings)), _handlers(handlers) {}
    PluginDescription getDescription() override { return {"TestAuth", "1"}; }
    void registerClientDependencies(ContainerBuilder& builder) override
    {
        // Numbers start at 1 because TestHandler gives that number the active role: one handler
        // means just the active one, and two add a passive one.
        for (int number = 1; number <= _handlers; ++number) {
            // A local copy lets the factory capture the settings by value; naming the member
            // inside it would capture the plugin's this pointer and tie the factory to the
            // plugin's lifetime.
            const HandlerSettings settings = _settings;
            builder.registerDependency<Users::IAuthenticationEventHandler>(
                [settings, number](const DependencyScope&) { return std::make_shared<TestHandler>(settings, number); });
        }
    }

private:
    HandlerSettings _settings;
    int _handlers;
};

class SignInArea : public CommandArea {
public:
    std::string usage() const override
    {
        return "  sign-in: [--user NAME | --no-type] [--client-version V] [--attempt-timeout MS] [--renew-fail]"
               " [--second-handler]\n";
    }

    // An option that lacks its value fails the hasValue test and falls through to 0, like an
    // unknown argument, where PartyArea returns -1.
    int option(int argc, char** argv, int i) override
    {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--user" && hasValue) {
            _handler = true;
            _settings.user = argv[i + 1];
            return 2;
        }
        if (argument == "--client-version" && hasValue) {
            _clientVersion = argv[i + 1];
            return 2;
        }
        if (argument == "--attempt-timeout" && hasValue) {
            _attemptTimeout = std::chrono::milliseconds(std::stol(argv[i + 1]));
            return 2;
        }
        if (argument == "--no-type") {
            // This asks for a handler without setting a user, and the missing user is what makes
            // TestHandler leave the type unset.
            _handler = true;
            return 1;
        }
        if (argument == "--renew-fail") {
            _settings.renewFails = true;
            return 1;
        }
        if (argument == "--second-handler") {
            // The second handler and the refused renewal take effect only together with --user or
            // --no-type, because configure adds TestAuthPlugin only then.
            _secondHandler = true;
            return 1;
        }
        return 0;
    }

    void configure(Configuration& configuration) override
    {
        // The version is set even when no option was given; it is then the default from the field,
        // 1.0.0.0.
        configuration.additionalParameters[GameVersion::clientVersionKey] = _clientVersion;
        configuration.addPlugin(new Users::UsersPlugin());
        configuration.addPlugin(new GameVersion::GameVersionPlugin());
        if (_handler) {
            configuration.addPlugin(new TestAuthPlugin(_settings, _secondHandler ? 2 : 1));
        }
    }

    void started(ProgramContext& program) override
    {
        _users = program.client->dependencyResolver().resolve<Users::UsersApi>();
        // The optional tells "not given" from a given 0: without the option the Users interface
        // keeps its own timeout. It is set here so that it is in place before the first login
        // verb.
        if (_attemptTimeout) {
            _users->loginAttemptTimeout = *_attemptTimeout;
        }
        // Subscribing here, before any verb can start a login, lets the output include the state
        // changes of the first sign-in.
        _states = _users->connectionStateChanged.subscribe([](Users::GameConnectionState state) {
            emit("connection-state", {{"state", std::to_string(state.state)}, {"reason", state.reason}});
        });
        _versions = program.client->dependencyResolver().resolve<GameVersion::GameVersionApi>();
        _versionUpdates = _versions->gameVersionUpdated.subscribe(
            [](std::string version) { emit("game-version", {{"version", version}}); });
    }

    bool run(ProgramContext& program, const std::string& verb, std::istringstream& args) override
    {
        std::string first, second, third;
        if (verb == "login") {
            args >> first;
            report(_users->login(token(first)), "login", [] { emit("logged-in", {}); });
        } else if (verb == "wait") {
            args >> first;
            report<std::shared_ptr<Scene>>(_users->getAuthenticatorScene(token(first)), "wait",
                                           [](std::shared_ptr<Scene> scene) { emit("waited", {{"uri", buildSceneUri(scene->address())}}); });
        } else if (verb == "cancel") {
            args >> first;
            // Cancelling a name not used before creates its source and cancels it at once. The
            // source is never replaced, so after "cancel a" a later "login a" starts with a token
            // that is already cancelled.
            source(first).cancel();
        } else if (verb == "logout") {
            args >> first;
            report(_users->logout(token(first)), "logout", [] { emit("logged-out", {}); });
        } else if (verb == "state") {
            const auto state = _users->currentState();
            // The values are read by separate calls, so a change of connection between them can
            // show in some fields and not in others.
            emit("state", {{"state", std::to_string(state.state)}, {"reason", state.reason}, {"user", _users->userId()},
                           {"username", _users->username()}, {"lastError", _users->lastError()},
                           {"gameVersion", _versions->gameVersion()}});
        } else if (verb == "client-disconnect") {
            report(program.client->disconnect(pplx::cancellation_token::none()), "client-disconnect", [] { emit("disconnected", {}); });
        } else if (verb == "send-to") {
            args >> first >> second >> third;
            report(_users->sendRequestToUser(first, second, third), "send-to", [] { emit("sent-to", {}); });
        } else if (verb == "token") {
            args >> first >> second;
            report<std::string>(_users->getSceneConnectionToken(first, second, pplx::cancellation_token::none()), "token",
                                [](std::string token) { emit("scene-token", {{"token", token}}); });
        } else if (verb == "service") {
            args >> first >> second;
            report<std::shared_ptr<Scene>>(
                _users->getSceneForService(first, second, pplx::cancellation_token::none()), "service",
                [this](std::shared_ptr<Scene> scene) {
                    // The lock is held to the end of the continuation, so when two services finish
                    // together each scene is stored and printed before the other's turn.
                    std::lock_guard<std::mutex> lock(_scenesMutex);
                    _serviceScenes.push_back(scene);
                    emit("service-scene", {{"uri", buildSceneUri(scene->address())}, {"id", scene->id()}});
                });
        } else if (verb == "operation") {
            args >> first >> second;
            // Failure texts may contain spaces, so the rest of the line is taken whole: "operation
            // greet fail not today" gives the name greet, the answer fail and the text "not
            // today". std::ws drops the space in front.
            std::getline(args >> std::ws, third);
            setOperation(first, second, third);
        } else {
            return false;
        }
        return true;
    }

private:
    // Indexing the map creates the source at the first use of a name, whichever verb that is;
    // entries are never removed, so each later use gets the same source.
    pplx::cancellation_token_source& source(const std::string& name) { return _sources[name]; }
    pplx::cancellation_token token(const std::string& name)
    {
        // An empty name gives the none token and no map entry, so a login without T can't be
        // cancelled by the cancel verb.
        return name.empty() ? pplx::cancellation_token::none() : source(name).get_token();
    }

    void setOperation(const std::string& name, const std::string& answer, const std::string& value)
    {
        std::vector<uint8_t> reply;
        // The order of the tests matters: unhex runs only for "reply" and fills reply as it
        // checks, while the text of "fail" is never read as hex. A bad command throws before the
        // handler is set, so an earlier answer for that name stays.
        if (name.empty() || (answer != "reply" && answer != "fail") || (answer == "reply" && !unhex(value, reply))) {
            throw std::invalid_argument("usage: operation NAME reply HEX|fail TEXT");
        }
        // The handler runs for later requests, after this method has returned, so it holds copies
        // of the answer, the text and the bytes.
        _users->setOperationHandler(name, [answer, value, reply](Users::OperationCtx& context) {
            std::vector<uint8_t> rest;
            // The remaining input is read and printed before the answer is chosen, so failed
            // operations show their arguments too.
            context.request->inputStream() >> rest;
            emit("operation", {{"name", context.operation}, {"origin", context.originId}, {"rest", hex(rest.data(), rest.size())}});
            // A refusal returns a failed task without sending any value, so the request gets
            // either the reply or the error, not both.
            if (answer == "fail") {
                return pplx::task_from_exception<void>(std::runtime_error(value));
            }
            // The writer takes its own copy of the bytes and so doesn't depend on the handler
            // still existing when it is called.
            context.request->sendValue([reply](obytestream& stream) { stream << reply; }, 2);
            return pplx::task_from_result();
        });
    }

    HandlerSettings _settings;
    bool _handler = false;
    bool _secondHandler = false;
    std::string _clientVersion = "1.0.0.0";
    std::optional<std::chrono::milliseconds> _attemptTimeout;
    std::shared_ptr<Users::UsersApi> _users;
    std::shared_ptr<GameVersion::GameVersionApi> _versions;
    Subscription _states;
    Subscription _versionUpdates;
    std::map<std::string, pplx::cancellation_token_source> _sources;
    std::mutex _scenesMutex;  // guards _serviceScenes (filled by task continuations)
    std::vector<std::shared_ptr<Scene>> _serviceScenes;  // kept, as a service would keep them
};

RegisterArea<SignInArea> signInAreaRegistration;

}  // namespace
