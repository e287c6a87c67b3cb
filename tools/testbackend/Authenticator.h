// The built-in "authenticator" scene: the sign-in ("Authentication.Login"), the locator, the users'
// operations to each other ("sendRequest"), the count of signed-in users, and the user sessions it
// keeps for the clients signed in on it.
//
// A login's argument is [type, {key: value}]. Type "test" with a "user" signs in as that user of
// the users file (an unknown one is refused with "unknown user"); without a users file client C
// signs in as "uC", whatever the user. Type "steam" signs in with a storefront ticket
// (StorefrontLogin.h); a ticket that is not valid is refused with "Invalid storefront ticket". The answer is the `LoginResult` ["", true, id, name,
// {"test": id}, {}]. The login mode (`--login`, the `login-mode` command) makes it refuse, answer
// malformed, fail the first calls, answer late or never; `--require-version` refuses every other
// "gameVersion.clientVersion". Each call is one `login` event.
//
// "sendRequest" [recipient, operation, argument] (three texts) calls the recipient's own
// "sendRequest" with the caller's user id as origin, the operation and the argument, and completes
// without a value; it relays only "party.invite" (any other operation fails, reaching nobody); the
// commands `send-request` and `renew` call a client's two procedures. A renewal's answer that holds
// a storefront ticket is verified as a "steam" login's ticket is (one `storefront-login` event) and
// its `rpc-answer` event leaves the bytes out.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "BuiltInScenes.h"
#include "Locator.h"
#include "Options.h"
#include "StorefrontLogin.h"
#include "UsersFile.h"

namespace testbackend {

// How the authenticator answers "Authentication.Login".
struct LoginMode {
    enum Kind { accept, refuse, malformed, errorFirst, delay, never };
    Kind kind = accept;
    std::string text;                 // refuse: the failure text
    int count = 0;                    // error-first: calls per client that fail
    std::chrono::milliseconds ms{0};  // delay

    // accept, refuse:TEXT, malformed, error-first:N, delay:MS, never; false for anything else.
    static bool parse(const std::string& text, LoginMode& mode);
};

struct AuthenticatorSettings {
    LoginMode mode;
    std::optional<std::string> requiredVersion;  // --require-version
};

std::vector<Option> authenticatorOptions(AuthenticatorSettings& settings);

class Authenticator : public SceneKind {
public:
    static constexpr const char* sceneId = "authenticator";
    static constexpr const char* failingLoginText = "Login service unavailable";

    Authenticator(AuthenticatorSettings settings, const UsersFile& users, Locator& locator, BuiltInScenes& scenes,
                  StorefrontLogin* storefront = nullptr);

    bool plays(const std::string& id) const override { return id == sceneId; }
    std::map<std::string, std::string> metadata(const std::string& id) const override;
    std::map<std::string, Procedure> procedures(const std::string& id) override;
    void left(int client, int handle) override;

    // The user client C is signed in as, if it is.
    std::optional<std::string> userOf(int client) const;
    // Calls the recipient user's "sendRequest" with the origin, the operation and the argument
    // text, handing its answers to `onAnswer`: the recipient's client, its authenticator scene's
    // handle and the call id, or the error text ("No signed-in user 'R'").
    struct Delivery {
        std::string error;
        int client = 0;
        int handle = 0;
        uint16_t id = 0;
    };
    Delivery deliver(const std::string& origin, const std::string& recipient, const std::string& operation,
                     const std::string& argument, BuiltInScenes::Answer onAnswer);

    // Sends client C an operation from the backend itself (the empty origin) with the argument's
    // bytes; each answer goes to `answered`. An error text, or "".
    std::string sendOperation(int client, const std::string& operation, const Bytes& argument,
                              BuiltInScenes::Answer answered);

    // Commands: `login-mode MODE`, `send-request C ORIGIN OPERATION HEX|-` (ORIGIN `""`: the
    // empty origin, the backend's own), `renew C PROVIDER`; an
    // error text, or "" when done.
    std::string loginModeCommand(std::istringstream& in);
    std::string sendRequestCommand(std::istringstream& in);
    std::string renewCommand(std::istringstream& in);

private:
    struct Session {
        std::string userId;
        int handle = 0;  // the authenticator scene's handle on the client's link
    };

    void login(const Call& call, Reply reply);
    void sendRequest(const Call& call, Reply reply);
    void usersCount(const Call& call, Reply reply);
    // Calls client C's procedure on its authenticator scene: an error text, or "".
    std::string callOnAuthenticator(int client, const std::string& route, const Bytes& arguments);

    AuthenticatorSettings _settings;
    const UsersFile& _users;
    Locator& _locator;
    BuiltInScenes& _scenes;
    StorefrontLogin* _storefront;  // type "steam" logins
    const std::chrono::steady_clock::time_point _start = std::chrono::steady_clock::now();
    mutable std::mutex _mutex;              // guards the members below
    LoginMode _mode;
    std::map<int, int> _failedLogins;       // error-first: the calls failed so far, by client
    std::map<int, Session> _signedIn;       // by client
};

}  // namespace testbackend
