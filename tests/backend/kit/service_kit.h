// Service scenes behind the scripted authenticator: a signed-in client whose locator answers each
// service type with a numbered token ("<type>-<n>"), held or refused on demand, and whose private
// scenes get the services that the given plugins register.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "signin_kit.h"

namespace backendkit {

struct ServiceFixture {
    // `plugins` serve every scene after the scripted procedures.
    explicit ServiceFixture(std::vector<IPlugin*> plugins = {})
    {
        rpcPlugin = std::make_unique<ScriptedRpcPlugin>(f.server);
        f.client->scenePlugins = {rpcPlugin.get()};
        for (IPlugin* plugin : plugins) {
            f.client->scenePlugins.push_back(plugin);
        }
        auto known = f.server->script;
        f.server->setScript([this, known](const std::string& procedure, const std::vector<uint8_t>& arguments, int index) {
            if (procedure != "Locator.GetSceneConnectionToken") {
                return known(procedure, arguments, index);
            }
            if (locatorNeverAnswers) {
                return AuthReply{AuthReply::Never, {}, {}, {}};
            }
            ibytestream stream(arguments.data(), static_cast<std::streamsize>(arguments.size()));
            const auto type = Serializer::deserialize<std::string>(stream);
            return AuthReply{AuthReply::Value, packValues(type + "-" + std::to_string(index)), {}, {}};
        });
        pplx::task<void> login = f.users->login();
        f.waitFor([&] { return login.is_done(); });
        signedIn = SignInFixture::outcome(login).empty();
    }

    std::size_t locates() { return f.server->callsOf("Locator.GetSceneConnectionToken").size(); }
    template <class T>
    std::string settled(pplx::task<T> task)
    {
        if (!f.waitFor([&] { return task.is_done(); })) {
            return "<pending>";
        }
        return SignInFixture::outcome(task);
    }

    // Outlives the fixture, whose end may still run a scene's hooks; the plugins passed in must too.
    std::unique_ptr<ScriptedRpcPlugin> rpcPlugin;
    SignInFixture f;
    std::atomic<bool> locatorNeverAnswers{false};
    bool signedIn = false;
};

}  // namespace backendkit
