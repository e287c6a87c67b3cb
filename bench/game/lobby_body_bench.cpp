// A lobby description written and read back through the lobby's body callbacks, against the same
// document built, serialised and parsed with the JSON library alone.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include <cpprest/asyncrt_utils.h>
#include <cpprest/json.h>

#include "netplay/netplay_lobby_body.h"

namespace {

// One filled lobby record makes a round trip to JSON text and back in each timed pass, by two
// routes that start from the same sample_block. The first hands the text and length from
// lobby_body_describe straight to lobby_body_read; the second builds the document by hand, with
// base64 and unbase64 around its three strings and plain JSON numbers and booleans for the rest.
// The sample is zeroed first, so full and setting, which it never assigns, go out as false.
svc_lobby_info_t sample_block()
{
    svc_lobby_info_t info{};
    std::strcpy(info.code, "K7Q2-MX4P");
    info.capacity = 8;
    info.member_count = 3;
    info.flags[0] = 90;
    info.flags[1] = 15;
    info.flags[2] = 2;
    std::strcpy(info.leader_name, "Marrow Leader");
    info.leader_platform_kind = 0;
    std::strcpy(info.leader_platform_user, "76561198000000000");
    return info;
}

void LobbyBodyDescribeAndRead(benchmark::State& state)
{
    const svc_lobby_info_t info = sample_block();
    for (auto _ : state) {
        uint64_t length = 0;
        // The 7 matches the value that the baseline stores under seq.
        const char* text = lobby_body_describe(&info, &length, 7);
        svc_lobby_info_t back{};
        uint8_t sequence = 0;
        lobby_body_read(&back, text, length, &sequence);
        benchmark::DoNotOptimize(back);
    }
}
BENCHMARK(LobbyBodyDescribeAndRead);

std::string base64(const char* text)
{
    // strlen leaves the terminator out of the encoding: the 9 bytes of the sample code become 12
    // Base64 characters.
    return utility::conversions::to_base64(std::vector<unsigned char>(text, text + std::strlen(text)));
}

std::string unbase64(const std::string& text)
{
    const auto bytes = utility::conversions::from_base64(text);
    return std::string(bytes.begin(), bytes.end());
}

// The same fields, keys and Base64 texts with the JSON library's own calls, no checks.
void LobbyBodyJsonLibraryAlone(benchmark::State& state)
{
    const svc_lobby_info_t info = sample_block();
    for (auto _ : state) {
        web::json::value document = web::json::value::object();
        document["seq"] = 7;
        document["code"] = web::json::value::string(base64(info.code));
        document["full"] = web::json::value::boolean(info.full != 0);
        // The setting field travels under the key codeOnly as a boolean, so any nonzero value
        // reads back as 1.
        document["codeOnly"] = web::json::value::boolean(info.setting != 0);
        document["rule1"] = info.flags[1];
        document["rule0"] = info.flags[0];
        document["rule2"] = info.flags[2];
        document["members"] = info.member_count;
        document["capacity"] = info.capacity;
        document["leaderName"] = web::json::value::string(base64(info.leader_name));
        document["leaderPlatform"] = info.leader_platform_kind;
        document["leaderUser"] = web::json::value::string(base64(info.leader_platform_user));
        const std::string text = document.serialize();

        // parse throws on malformed text and at throws on a missing key; nothing here catches
        // either, so each key read below must match one written above.
        web::json::value read = web::json::value::parse(text);
        // Zeroing matters for the strings: the copies below bring no terminator, so after the 9
        // bytes of the code it is the zero already in back.code[9] that ends it.
        svc_lobby_info_t back{};
        const std::string code = unbase64(read.at("code").as_string());
        std::memcpy(back.code, code.data(), code.size());
        back.full = read.at("full").as_bool();
        back.setting = read.at("codeOnly").as_bool();
        // as_integer gives an int; the sample's numbers are at most 90, so narrowing to a byte
        // loses nothing.
        back.flags[1] = static_cast<uint8_t>(read.at("rule1").as_integer());
        back.flags[0] = static_cast<uint8_t>(read.at("rule0").as_integer());
        back.flags[2] = static_cast<uint8_t>(read.at("rule2").as_integer());
        back.member_count = static_cast<uint8_t>(read.at("members").as_integer());
        back.capacity = static_cast<uint8_t>(read.at("capacity").as_integer());
        const std::string name = unbase64(read.at("leaderName").as_string());
        std::memcpy(back.leader_name, name.data(), name.size());
        back.leader_platform_kind = read.at("leaderPlatform").as_integer();
        const std::string user = unbase64(read.at("leaderUser").as_string());
        std::memcpy(back.leader_platform_user, user.data(), user.size());
        // Makes the decoded record count as used, so the compiler can't drop the copies into it.
        benchmark::DoNotOptimize(back);
    }
}
BENCHMARK(LobbyBodyJsonLibraryAlone);

}  // namespace
