// The reading of profile lookups' replies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <msgpack.hpp>

#include "plugins/profiles/Profiles.h"

namespace profiles_test {

using namespace Galewind::Profiles;

// Takes the digits two at a time, so "81a2" gives the bytes 0x81 and 0xa2. A digit left over at
// the end is dropped, and an empty text gives no bytes. std::stoul throws on a pair that does not
// start with a hex digit, and readReply calls this outside its try, so such a mistyped case fails
// the test instead of reading as "type error".
std::vector<uint8_t> bytesOfHex(const std::string& hex)
{
    std::vector<uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// "key{k=v,...} ..." or "type error".
std::string readReply(const std::string& hex)
{
    const std::vector<uint8_t> bytes = bytesOfHex(hex);
    try {
        const ProfilesResult result = readProfilesResult(bytes.data(), bytes.size());
        std::string text;
        for (const auto& profile : result.profiles) {
            // The separator depends on the text so far being empty, which holds for the first
            // profile only: each one adds its braces even when its key is empty. The parts below
            // work alike, since each adds an "=".
            text += (text.empty() ? "" : " ") + profile.first + "{";
            std::string parts;
            for (const auto& part : profile.second.data) {
                parts += (parts.empty() ? "" : ",") + part.first + "=" + part.second;
            }
            text += parts + "}";
        }
        return text;
    } catch (const msgpack::type_error&) {
        // Only msgpack's type error becomes a text; another exception would leave readReply and
        // fail the test.
        return "type error";
    }
}

TEST(ProfilesReply, KeysAndPartsAreTextsAndTheLastOfARepeatedKeyWins)
{
    struct Case {
        const char* name;
        const char* hex;
        const char* read;
    };
    const std::vector<Case> cases = {
        {"empty", "80", ""},
        {"one profile", "81a2753191" "81a46e616d65a3416e6e", "u1{name=Ann}"},
        {"extra elements ignored", "81a2753192" "81a161a162" "05", "u1{a=b}"},
        {"an empty array", "81a27531" "90", "u1{}"},
        {"bin and nil keys", "82c4027531" "9180" "c0" "9181c0c401" "78", "{=x} u1{}"},
        {"the last of a repeated key", "82a17591" "81a161a131" "a17591" "81a161a132", "u{a=2}"},
        {"the last of a repeated part", "81a17591" "82a161a131a161a132", "u{a=2}"},
        {"a value that is not an array", "82a17590" "a17681a161a162", "type error"},
        {"parts that are not a map", "81a1759190", "type error"},
        {"a part that is not a text", "81a1759181a16101", "type error"},
        {"a key that is not a text", "810190", "type error"},
        {"not a map", "90", "type error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readReply(c.hex), c.read);
    }
}

}  // namespace profiles_test
