#include "StorefrontLogin.h"

#include <cstdlib>

#include "EventLog.h"
#include "storefront/storefront.h"

namespace testbackend {

std::string defaultStorefrontDir()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime && *runtime ? std::string(runtime) + "/mf2-storefront" : std::string();
}

std::vector<Option> storefrontOptions(StorefrontSettings& settings)
{
    return {
        {"--storefront-dir", "DIR", "the storefront stand-ins' shared folder whose tickets \"steam\" logins are verified against",
         [&settings](const std::string& value) {
             settings.dir = value;
             return !value.empty();
         }},
        {"--storefront-app-id", "N", "the application a storefront ticket must be for (default 480)",
         [&settings](const std::string& value) {
             if (value.empty() || value.size() > 10 || value.find_first_not_of("0123456789") != std::string::npos) {
                 return false;
             }
             const unsigned long long id = std::stoull(value);
             if (id > 0xffffffffull) {
                 return false;
             }
             settings.appId = static_cast<uint32_t>(id);
             return true;
         }},
    };
}

namespace {

// The profile documents a storefront user gets when its first sign-in makes it: its identity, with
// its storefront id as its user text on the storefront.
KnownUser defaultUser(const std::string& userId, const std::string& name, uint64_t storefrontId)
{
    KnownUser user;
    user.id = userId;
    user.name = name;
    user.storefrontId = storefrontId;
    web::json::value platformUser = web::json::value::object();
    platformUser["storefront"] = web::json::value::string(std::to_string(storefrontId));
    web::json::value platforms = web::json::value::object();
    platforms["storefront"] = platformUser;
    web::json::value identity = web::json::value::object();
    identity["displayName"] = web::json::value::string(name);
    identity["platform"] = web::json::value::string("storefront");
    identity["platforms"] = platforms;
    web::json::value profile = web::json::value::object();
    profile["user"] = identity;
    user.document = web::json::value::object();
    user.document["id"] = web::json::value::string(userId);
    user.document["name"] = web::json::value::string(name);
    user.document["profile"] = profile;
    return user;
}

}  // namespace

std::optional<StorefrontLogin::SignedIn> StorefrontLogin::verify(int client,
                                                                const std::map<std::string, std::string>& parameters)
{
    std::vector<uint8_t> ticket;
    uint64_t storefrontId = 0;
    uint32_t app = 0;
    const auto text = parameters.find("ticket");
    const bool valid = !_settings.dir.empty() && text != parameters.end() && parseHexText(text->second, ticket) &&
                       !ticket.empty() &&
                       sf_ticket_verify(_settings.dir.c_str(), ticket.data(), static_cast<uint32_t>(ticket.size()),
                                        &storefrontId, &app) &&
                       app == _settings.appId;
    if (!valid) {
        writeEvent("storefront-login", {{"client", client}, {"storefrontId", ""}, {"user", ""}, {"result", invalidTicketText}});
        return std::nullopt;
    }
    SignedIn signedIn;
    signedIn.storefrontId = storefrontId;
    signedIn.name = "Player " + std::to_string(sf_account_of(storefrontId));
    if (const std::optional<KnownUser> known = _file.byStorefrontId(storefrontId)) {
        signedIn.userId = known->id;
        signedIn.name = known->name;
    } else {
        std::lock_guard<std::mutex> lock(_mutex);
        auto found = _users.find(storefrontId);
        if (found == _users.end()) {
            found = _users.emplace(storefrontId, "s" + std::to_string(_users.size() + 1)).first;
            _made[found->second] = defaultUser(found->second, signedIn.name, storefrontId);
        }
        signedIn.userId = found->second;
    }
    writeEvent("storefront-login", {{"client", client},
                                    {"storefrontId", std::to_string(storefrontId)},
                                    {"user", signedIn.userId},
                                    {"result", "accepted"}});
    return signedIn;
}

std::optional<KnownUser> StorefrontLogin::madeUser(const std::string& userId) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    auto found = _made.find(userId);
    if (found == _made.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<std::string> StorefrontLogin::userOf(uint64_t storefrontId) const
{
    if (const std::optional<KnownUser> known = _file.byStorefrontId(storefrontId)) {
        return known->id;
    }
    std::lock_guard<std::mutex> lock(_mutex);
    auto found = _users.find(storefrontId);
    if (found == _users.end()) {
        return std::nullopt;
    }
    return found->second;
}

}  // namespace testbackend
