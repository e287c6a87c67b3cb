// The users the backend knows (`--users FILE`): a JSON array of objects, each with the texts "id"
// and "name", and optionally "storefront": the decimal storefront id (a text or a whole number) that
// signs in as this user. A user's other members stay in its `document`, for the scene kinds that read more of
// a user than the sign-in does. Without the option the file is empty and `given()` is false: the
// authenticator then signs client C in as "uC".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <cpprest/json.h>

#include "Options.h"

namespace testbackend {

struct KnownUser {
    std::string id;
    std::string name;
    web::json::value document;  // the whole object as the file gives it
    uint64_t storefrontId = 0;  // 0: none
};

class UsersFile {
public:
    // Reads the file; throws std::runtime_error naming the place (line and column, or the user).
    void read(const std::string& path);

    bool given() const { return _given; }
    const std::vector<KnownUser>& users() const { return _users; }
    std::optional<KnownUser> byId(const std::string& id) const;
    std::optional<KnownUser> byStorefrontId(uint64_t storefrontId) const;

private:
    bool _given = false;
    std::vector<KnownUser> _users;
};

// --users FILE
std::vector<Option> usersFileOptions(UsersFile& users);

}  // namespace testbackend
