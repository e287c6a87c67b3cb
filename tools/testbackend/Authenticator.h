// The built-in "authenticator" scene: the sign-in ("Authentication.Login"), the locator, and the
// user sessions it keeps for the clients signed in on it.
//
// A login's argument is [type, {key: value}]. Type "test" with a "user" signs in as that user:
// without a users file as "uC" for client C, whatever the user; the answer is the `LoginResult`
// ["", true, id, name, {"test": id}, {}]. Each call is one `login` event.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "BuiltInScenes.h"
#include "Locator.h"
#include "Options.h"

namespace testbackend {

struct AuthenticatorSettings {
};

std::vector<Option> authenticatorOptions(AuthenticatorSettings& settings);

class Authenticator : public SceneKind {
public:
    static constexpr const char* sceneId = "authenticator";

    Authenticator(AuthenticatorSettings settings, Locator& locator);

    bool plays(const std::string& id) const override { return id == sceneId; }
    std::map<std::string, std::string> metadata(const std::string& id) const override;
    std::map<std::string, Procedure> procedures(const std::string& id) override;
    void left(int client, int handle) override;
    // The user client C signed in as; empty when it did not.
    std::string userOf(int client);

private:
    struct User {
        std::string id;
        std::string name;
    };

    void login(const Call& call, Reply reply);

    AuthenticatorSettings _settings;
    Locator& _locator;
    const std::chrono::steady_clock::time_point _start = std::chrono::steady_clock::now();
    std::mutex _mutex;                  // guards _signedIn
    // client -> user id and the handle of the authenticator scene it signed in on
    std::map<int, std::pair<std::string, int>> _signedIn;
};

}  // namespace testbackend
