/*
 * Reads the JSON file of known users into memory and answers lookups by user id or by storefront
 * id. The option's callback calls read, which checks the array one user at a time through
 * textMember and storefrontMember and collects the results in local containers. Those replace the
 * stored list only once the last user has passed. The lookups walk that list from the front and
 * hand out copies, or nullopt when no user matches.
 */
#include "UsersFile.h"

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace testbackend {

namespace {

// The text thrown here names just the member; read catches it and puts the user's number in front,
// as in "user 2: no text 'name'". An empty text counts as missing.
std::string textMember(const web::json::value& user, const char* name)
{
    if (!user.has_field(name) || !user.at(name).is_string() || user.at(name).as_string().empty()) {
        throw std::runtime_error(std::string("no text '") + name + "'");
    }
    return user.at(name).as_string();
}

// "storefront": a decimal text or a whole number above 0; 0 when absent.
uint64_t storefrontMember(const web::json::value& user)
{
    if (!user.has_field("storefront")) {
        return 0;
    }
    const web::json::value& value = user.at("storefront");
    uint64_t id = 0;
    if (value.is_string()) {
        const std::string text = value.as_string();
        // The digit test keeps out signs and blanks, which stoull would accept: "-1" would wrap to
        // a huge id. The largest 64-bit value has 20 digits, so a text such as
        // 99999999999999999999 still passes here and is refused by stoull's range exception below.
        if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos) {
            throw std::runtime_error("'storefront' is not a decimal id");
        }
        try {
            id = std::stoull(text);
        } catch (const std::exception&) {
            throw std::runtime_error("'storefront' is not a decimal id");
        }
    } else if (value.is_number() && value.as_number().is_integral() && value.as_number().is_uint64()) {
        id = value.as_number().to_uint64();
    } else {
        throw std::runtime_error("'storefront' is not a decimal id");
    }
    // 0 stands for "no storefront id" in KnownUser, so a user may leave the member out but may not
    // give "0" or "000".
    if (id == 0) {
        throw std::runtime_error("'storefront' is not a decimal id");
    }
    return id;
}

}  // namespace

void UsersFile::read(const std::string& path)
{
    std::ifstream file(path);
    if (!file) {
        throw std::runtime_error("cannot be read");
    }
    std::ostringstream content;
    content << file.rdbuf();
    const web::json::value document = web::json::value::parse(content.str());
    if (!document.is_array()) {
        throw std::runtime_error("not an array of users");
    }
    std::vector<KnownUser> users;
    std::set<std::string> ids;
    std::set<uint64_t> storefrontIds;
    const auto& array = document.as_array();
    for (std::size_t i = 0; i < array.size(); ++i) {
        try {
            if (!array.at(i).is_object()) {
                throw std::runtime_error("not an object");
            }
            KnownUser user{textMember(array.at(i), "id"), textMember(array.at(i), "name"), array.at(i)};
            if (!ids.insert(user.id).second) {
                throw std::runtime_error("id '" + user.id + "' given twice");
            }
            user.storefrontId = storefrontMember(array.at(i));
            if (user.storefrontId != 0 && !storefrontIds.insert(user.storefrontId).second) {
                throw std::runtime_error("storefront id " + std::to_string(user.storefrontId) + " given twice");
            }
            users.push_back(std::move(user));
        } catch (const std::exception& failure) {
            throw std::runtime_error("user " + std::to_string(i + 1) + ": " + failure.what());
        }
    }
    // Reached only when the whole array was good: a failed read leaves the earlier users and
    // given() as they were.
    _users = std::move(users);
    _given = true;
}

std::optional<KnownUser> UsersFile::byStorefrontId(uint64_t storefrontId) const
{
    for (const KnownUser& user : _users) {
        // Users without a storefront id hold 0, so a lookup of 0 must not match them.
        if (storefrontId != 0 && user.storefrontId == storefrontId) {
            return user;
        }
    }
    return std::nullopt;
}

std::optional<KnownUser> UsersFile::byId(const std::string& id) const
{
    for (const KnownUser& user : _users) {
        if (user.id == id) {
            return user;
        }
    }
    return std::nullopt;
}

std::vector<Option> usersFileOptions(UsersFile& users)
{
    return {
        {"--users", "FILE", "the known users: a JSON array of {\"id\",\"name\"}",
         [&users](const std::string& path) {
             try {
                 users.read(path);
                 return true;
             } catch (const std::exception& failure) {
                 std::fprintf(stderr, "testbackend: users file '%s': %s\n", path.c_str(), failure.what());
                 return false;
             }
         }},
    };
}

}  // namespace testbackend
