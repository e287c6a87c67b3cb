// The "steam" sign-in provider: a login (or renewal) whose "ticket" is a storefront ticket that the
// storefront stand-in recorded in its shared folder (`--storefront-dir`) for this application
// (`--storefront-app-id`, default 480) signs in the backend user of that storefront user, made at
// its first sign-in ("s1", "s2", ... in that order), or the users file's user that names that
// storefront id. Every verdict is one `storefront-login` event
// {client, storefrontId, user, result}; neither it nor any other event holds the ticket. A user made
// at its first sign-in has default profile documents: "user" {"displayName": its name, "platform":
// "storefront", "platforms": {"storefront": {"storefront": its storefront id}}}.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Options.h"
#include "UsersFile.h"

namespace testbackend {

struct StorefrontSettings {
    std::string dir;       // --storefront-dir; empty: no ticket is valid
    uint32_t appId = 480;  // --storefront-app-id
};

// The storefront stand-ins' default shared folder: $XDG_RUNTIME_DIR/mf2-storefront ("" without it).
std::string defaultStorefrontDir();

std::vector<Option> storefrontOptions(StorefrontSettings& settings);

class StorefrontLogin {
public:
    static constexpr const char* providerType = "steam";
    static constexpr const char* invalidTicketText = "Invalid storefront ticket";

    StorefrontLogin(StorefrontSettings settings, const UsersFile& users) : _settings(std::move(settings)), _file(users)
    {
    }

    struct SignedIn {
        uint64_t storefrontId = 0;
        std::string userId;
        std::string name;
    };
    // The user of the login's ticket, or nothing for a ticket that is not valid here.
    std::optional<SignedIn> verify(int client, const std::map<std::string, std::string>& parameters);
    // The backend user of a storefront id that signed in or that the users file names.
    std::optional<std::string> userOf(uint64_t storefrontId) const;
    // A user made at its first sign-in, with its default profile documents under "profile" of its
    // document (as a users file gives them); nothing for any other id.
    std::optional<KnownUser> madeUser(const std::string& userId) const;

private:
    StorefrontSettings _settings;
    const UsersFile& _file;
    mutable std::mutex _mutex;                   // guards _users
    std::map<uint64_t, std::string> _users;      // storefront id -> backend user id
    std::map<std::string, KnownUser> _made;      // backend user id -> the user made at its first sign-in
};

}  // namespace testbackend
