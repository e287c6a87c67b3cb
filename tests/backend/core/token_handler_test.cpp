// Connection tokens, endpoint documents, session-id texts and server versions.
#include <gtest/gtest.h>

#include <cpprest/asyncrt_utils.h>
#include <cpprest/json.h>
#include <msgpack.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "address_space_limit.h"
#include "http/TokenHandler.h"
#include "foundation/Logger.h"

namespace {

using namespace Galewind;

// Packs a map of the given fields; `write` adds the entries to the packer.
template <class Write>
std::string tokenOf(uint32_t entries, Write write, const std::string& rest = "-signature")
{
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    // The count goes into the map header before write runs, and nothing here compares it with what
    // write adds. It counts key and value pairs, not pack calls, so fullFields needs 13, with its
    // nested endpoint map counting as one value.
    packer.pack_map(entries);
    write(packer);
    std::vector<unsigned char> bytes(buffer.data(), buffer.data() + buffer.size());
    // Standard base64 has no "-" in its alphabet, so the first "-" in the result is the one that
    // opens rest. An empty rest gives a token without a separator.
    return utility::conversions::to_base64(bytes) + rest;
}

std::string rawToken(const std::vector<unsigned char>& bytes)
{
    // Takes the msgpack bytes as they are, which lets a test state headers and sizes that a packer
    // would not produce from real values.
    return utility::conversions::to_base64(bytes) + "-x";
}

const auto fullFields = [](msgpack::packer<msgpack::sbuffer>& p) {
    p.pack("AccountId"), p.pack("acc");
    p.pack("Application"), p.pack("app");
    p.pack("ContentType"), p.pack("application/octet-stream");
    p.pack("DeploymentId"), p.pack("dep-1");
    // The nil value of "udp" has to come back as an empty text, with its key still present in the
    // decoded map.
    p.pack("Endpoints"), p.pack_map(2), p.pack("raknet"), p.pack("10.0.0.1:30000"), p.pack("udp"), p.pack_nil();
    p.pack("Expiration"), p.pack(int64_t(1700000000));
    p.pack("Issued"), p.pack(int64_t(-5));
    p.pack("Routing"), p.pack("r");
    p.pack("SceneId"), p.pack("authenticator");
    // The binary header and its body are packed separately, so both lengths must agree. A body
    // shorter than its header would make the decoder take the next key as data.
    p.pack("UserData"), p.pack_bin(2), p.pack_bin_body("\x01\x02", 2);
    p.pack("Version"), p.pack(3);
    // This pair and "Unknown" still count towards the 13 entries. The decoder has to step over
    // their values to stay aligned with the pairs that follow.
    p.pack(7), p.pack("a key that is not a text is ignored");
    p.pack("Unknown"), p.pack(1.5);
};

// Shared by the tests below. Being at namespace scope, it can be used inside their lambdas without
// a capture.
TokenHandler handler{NullLogger::instance()};

TEST(TokenHandler, DecodesEveryFieldOfABareToken)
{
    const std::string token = tokenOf(13, fullFields);
    // Quotes around the token are stripped even when they are unbalanced, as in the third form
    // with two in front and one behind. The stored token must equal the bare text in each form.
    for (const std::string& form : {token, "\"" + token + "\"", "\"\"" + token + "\""}) {
        SCOPED_TRACE(form);
        SceneEndpoint endpoint = handler.decodeToken(form);
        EXPECT_EQ(endpoint.token, token);
        // A bare token gives the endpoint version 1, whatever its content says. The 3 packed under
        // "Version" shows up in tokenData.version.
        EXPECT_EQ(endpoint.version, 1);
        const ConnectionData& d = endpoint.tokenData;
        EXPECT_EQ(d.accountId, "acc");
        EXPECT_EQ(d.application, "app");
        EXPECT_EQ(d.contentType, "application/octet-stream");
        EXPECT_EQ(d.deploymentId, "dep-1");
        // Asserted, not expected, because the next line dereferences the optional.
        ASSERT_TRUE(d.endpoints);
        EXPECT_EQ(*d.endpoints, (std::map<std::string, std::string>{{"raknet", "10.0.0.1:30000"}, {"udp", ""}}));
        EXPECT_EQ(d.expiration, 1700000000);
        EXPECT_EQ(d.issued, -5);
        EXPECT_EQ(d.routing, "r");
        EXPECT_EQ(d.sceneId, "authenticator");
        EXPECT_EQ(d.userData, std::string("\x01\x02", 2));
        EXPECT_EQ(d.version, 3);
        // The packed map says nothing about encryption, so these are the values a bare token gets
        // by default, with the key left empty.
        EXPECT_EQ(endpoint.tokenResponse.encryption.algorithm, "aes256");
        EXPECT_EQ(endpoint.tokenResponse.encryption.mode, "GCM");
        EXPECT_TRUE(endpoint.tokenResponse.encryption.key.empty());
    }
    // Without "-" the token is decoded whole.
    EXPECT_EQ(handler.decodeToken(tokenOf(13, fullFields, "")).tokenData.sceneId, "authenticator");
}

TEST(TokenHandler, AbsentNilAndExtValues)
{
    const std::string token = tokenOf(3, [](msgpack::packer<msgpack::sbuffer>& p) {
        p.pack("Endpoints"), p.pack_nil();
        p.pack("SceneId"), p.pack_nil();
        // A one-byte extension value stands where a number belongs. It is treated like an absent
        // field: the version stays 0, and the 5 in its body is not read as a number.
        p.pack("Version"), p.pack_ext(1, 1), p.pack_ext_body("\x05", 1);
    });
    ConnectionData d = handler.decodeToken(token).tokenData;
    EXPECT_FALSE(d.endpoints);
    EXPECT_TRUE(d.sceneId.empty());
    EXPECT_EQ(d.version, 0);
    // A map with zero entries is a valid token. Its endpoints stay unset, just as they do for the
    // explicit nil above.
    EXPECT_FALSE(handler.decodeToken(tokenOf(0, [](auto&) {})).tokenData.endpoints);
}

TEST(TokenHandler, MalformedTokensFailWithTheLibrariesErrors)
{
    try {
        handler.decodeToken("");
        FAIL() << "empty token accepted";
    } catch (const std::invalid_argument& e) {
        // The message is compared as well as the type, so another invalid_argument raised deeper
        // in the decoding would not pass for the check on empty input.
        EXPECT_STREQ(e.what(), "Empty token");
    }
    // Built without a suffix so that the half taken below is cut inside the base64 text and not
    // somewhere in a signature.
    const std::string valid = tokenOf(13, fullFields, "");
    const std::vector<std::string> corrupt = {
        "!!!!-x",                                        // not base64
        valid.substr(0, valid.size() / 2) + "-x",       // truncated
        rawToken({0x93, 1, 2, 3}),                       // an array, not a map
        rawToken({0xdf, 0xff, 0xff, 0xff, 0xff}),        // a map header claiming 4 billion entries
        rawToken({0x81, 0xa7, 'S', 'c', 'e', 'n', 'e', 'I', 'd', 0x2a}),  // SceneId holds an integer
        rawToken({0x81, 0xa7, 'V', 'e', 'r', 's', 'i', 'o', 'n', 0xcf, 1, 0, 0, 0, 0, 0, 0, 0}),  // too wide
        rawToken({0x81, 0xa9, 'E', 'n', 'd', 'p', 'o', 'i', 'n', 't', 's', 0x90}),  // an array of endpoints
        rawToken({0x81, 0xa9, 'E', 'n', 'd', 'p', 'o', 'i', 'n', 't', 's', 0x81, 0xa1, 'a', 0x01}),
        rawToken({0xdb, 0xff, 0xff, 0xff, 0xff}),        // a text header claiming 4 GB
        "-x",
    };
    for (const std::string& token : corrupt) {
        SCOPED_TRACE(token);
        // The rows fail at different stages: base64 decoding, msgpack parsing, or conversion to
        // the field's type. Their exception types differ, so the common base is what can be asked
        // for.
        EXPECT_THROW(handler.decodeToken(token), std::exception);
    }
}

std::string documentWith(const std::string& encryption, const std::string& endpoints, const std::string& token)
{
    // The encryption and endpoints arguments are pasted in as raw JSON, which lets a case pass a
    // value of the wrong type. The token is put between quotes without escaping, which base64 text
    // does not need.
    return "{\"token\":\"" + token + "\",\"encryption\":" + encryption + ",\"endpoints\":" + endpoints + "}";
}

// A token written out byte by byte, independent of the packer the other cases use: the map
// {"SceneId": "auth", "Version": 2, "Expiration": 1700000000} in base64, then "-" and the rest.
TEST(TokenHandler, DecodesAFixedToken)
{
    const std::vector<unsigned char> expected = {
        0x83, 0xa7, 'S', 'c', 'e', 'n', 'e', 'I', 'd', 0xa4, 'a', 'u', 't', 'h',
        0xa7, 'V', 'e', 'r', 's', 'i', 'o', 'n', 0x02,
        0xaa, 'E', 'x', 'p', 'i', 'r', 'a', 't', 'i', 'o', 'n', 0xce, 0x65, 0x53, 0xf1, 0x00};
    const std::string token = "g6dTY2VuZUlkpGF1dGinVmVyc2lvbgKqRXhwaXJhdGlvbs5lU/EA-sig";
    // Checks the literal against the bytes before the handler is involved, so a failure further
    // down points at the handler and not at a mistyped constant.
    ASSERT_EQ(utility::conversions::from_base64("g6dTY2VuZUlkpGF1dGinVmVyc2lvbgKqRXhwaXJhdGlvbs5lU/EA"), expected);
    const ConnectionData data = handler.decodeToken(token).tokenData;
    EXPECT_EQ(data.sceneId, "auth");
    EXPECT_EQ(data.version, 2);
    EXPECT_EQ(data.expiration, 1700000000);
    // Fields missing from the map keep their defaults: zero for numbers, empty for texts, unset
    // for the endpoints.
    EXPECT_EQ(data.issued, 0);
    EXPECT_TRUE(data.accountId.empty());
    EXPECT_FALSE(data.endpoints);
}

// A 1.4 MB token of nested arrays, each within a per-container limit of the token's size, that
// together ask for about 750 MB: refused at once by the bounded read, in 256 MB of address space.
TEST(TokenHandler, RefusesATokenClaimingHugeContainers)
{
    // Each of the 60 nested arrays claims 524288 elements. At 24 bytes for a msgpack object on a
    // 64-bit build, that is 60 * 524288 * 24, about 755 MB, although each single count is below
    // the token's length.
    constexpr uint32_t claimed = 512 * 1024;
    std::vector<unsigned char> bytes;
    for (int i = 0; i < 60; ++i) {
        // An array header is its type byte followed by the element count as four bytes, highest
        // first. No elements follow it directly, so the next header becomes its first element.
        bytes.insert(bytes.end(), {0xdd, uint8_t(claimed >> 24), uint8_t(claimed >> 16), uint8_t(claimed >> 8),
                                   uint8_t(claimed)});
    }
    // The rest is filled with nil values. Of 1089236 such bytes, 524288 complete the innermost
    // array and 524287 the one around it, which leaves 40661 for the third. The input therefore
    // ends early, and what matters is how much memory is reserved before that is noticed.
    bytes.resize(1024 * 1024 + 40 * 1024, 0xc0);
    const std::string token = rawToken(bytes);
    ASSERT_GT(token.size(), 1'400'000u);
    // The baseline: a token of the same length holding one long text, decoded in the same process.
    std::vector<unsigned char> plain = {0xdb, 0, 0, 0, 0};
    plain.resize(bytes.size(), 'a');
    // The five bytes taken off are the type byte and the four size bytes in front of the text.
    const uint32_t textSize = static_cast<uint32_t>(plain.size() - 5);
    // Writes the size highest byte first, as the format requires. Here 1089531 is 0x00109FFB, so
    // bytes 1 to 4 become 00, 10, 9F and FB.
    for (int i = 0; i < 4; ++i) plain[1 + i] = uint8_t(textSize >> (24 - 8 * i));
    const std::string baselineToken = rawToken(plain);
    // Exceptions are swallowed because the time counts whether the token is decoded or refused.
    // The refused token would otherwise end the measurement.
    const auto timeOf = [](const std::string& text) {
        const auto start = std::chrono::steady_clock::now();
        try {
            handler.decodeToken(text);
        } catch (...) {
        }
        return std::chrono::steady_clock::now() - start;
    };
    // Gives its verdict as a number because the limited run hands back an exit code. An
    // unpack_error leaves the try block and goes on to the timing, so 0 needs both the right error
    // and a quick refusal.
    const auto check = [&]() {
        try {
            handler.decodeToken(token);
            return 1;
        } catch (const msgpack::unpack_error&) {
        } catch (...) {
            return 2;  // bad_alloc: the claimed sizes were believed
        }
        // Best of three each, so that one descheduling does not decide.
        auto refused = timeOf(token), baseline = timeOf(baselineToken);
        for (int i = 0; i < 2; ++i) {
            refused = std::min(refused, timeOf(token));
            baseline = std::min(baseline, timeOf(baselineToken));
        }
        std::printf("refused in %.2f ms, a plain token of that length decodes in %.2f ms\n",
                    std::chrono::duration<double, std::milli>(refused).count(),
                    std::chrono::duration<double, std::milli>(baseline).count());
        // Flushed at once so that the line does not depend on how the process running this check
        // ends.
        std::fflush(stdout);
        return refused < 5 * baseline ? 0 : 3;
    };
    if (runtimetest::addressSpaceLimitsWork) {
        EXPECT_EQ(runtimetest::exitCodeUnderAddressSpaceLimit(256 * 1024 * 1024, check), 0)
            << "1 accepted, 2 other failure, 3 more than 5 times slower than a plain token of its length";
    } else {
        // Without a working limit, just the kind of error is checked; the timing and the memory
        // bound are left out.
        EXPECT_THROW(handler.decodeToken(token), msgpack::unpack_error);
    }
}

// Tokens past the length bound are refused before they are copied or split; below it, only the
// part before the first "-" is decoded, however much follows.
TEST(TokenHandler, RefusesOverlongTokensAndReadsOnlyThePrefix)
{
    const std::string valid = tokenOf(13, fullFields, "");
    // The padding brings the length to exactly maxTokenLength, the longest that is accepted. It
    // consists of separators, so splitting the whole text would yield a huge number of empty
    // parts.
    const std::string upToTheBound = valid + std::string(maxTokenLength - valid.size(), '-');
    // Base64 turns 3 bytes into 4 characters, so a 3 MiB id makes a token of just over 4 MiB and a
    // 1 MiB id one of about 1.33 MiB. The rows expect the bound to lie between the two.
    const auto longSceneId = [](std::size_t length) {
        const std::string id(length, 's');
        return tokenOf(1, [&id](msgpack::packer<msgpack::sbuffer>& p) { p.pack("SceneId"), p.pack(id); });
    };
    // Tokens are kept as functions so that the large texts are built inside the check, one row at
    // a time. The lambdas refer to locals of this test, which outlive the loop. The quoted row is
    // two characters over the bound and must be refused, so the length counts before the quotes
    // are stripped.
    const struct {
        const char* what;
        std::function<std::string()> token;
        bool refused;
    } rows[] = {
        {"64 MiB of \"-\"", [] { return std::string(64u << 20, '-'); }, true},
        {"a valid prefix and 3 MiB of \"-\"", [&] { return valid + std::string(3u << 20, '-'); }, true},
        {"a 3 MiB scene id", [&] { return longSceneId(3u << 20); }, true},
        {"a quoted token just past the bound", [&] { return "\"" + upToTheBound + "\""; }, true},
        {"a valid prefix and \"-\" up to the bound", [&] { return upToTheBound; }, false},
        {"a 1 MiB scene id", [&] { return longSceneId(1u << 20); }, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // 0 refused as too long, 1 decoded, 2 any other failure (bad_alloc: the token was split whole).
        const auto check = [&row] {
            try {
                const SceneEndpoint endpoint = handler.decodeToken(row.token());
                // The accepted rows carry a scene id, so a decode that returns an empty one counts
                // as a failure and not as a success.
                return endpoint.tokenData.sceneId.empty() ? 2 : 1;
            } catch (const std::length_error&) {
                return 0;
            } catch (...) {
                return 2;
            }
        };
        const auto start = std::chrono::steady_clock::now();
        const int outcome = runtimetest::addressSpaceLimitsWork
                                ? runtimetest::exitCodeUnderAddressSpaceLimit(512u << 20, check)
                                : check();
        EXPECT_EQ(outcome, row.refused ? 0 : 1);
        // The time includes building the token and, where limits work, the limited run, so this
        // wide bound catches just a gross slowdown.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
}

TEST(TokenHandler, EndpointDocument)
{
    const std::string token = tokenOf(13, fullFields);
    const std::string document = documentWith(
        R"({"algorithm":"aes256","key":"a2V5","mode":"GCM","token":"enc-token"})",
        R"({"raknet":["a:1","b:2"],"empty":[]})", token);
    SceneEndpoint endpoint = handler.decodeEndpointToken(document);
    EXPECT_EQ(endpoint.token, token);
    EXPECT_EQ(endpoint.tokenResponse.token, token);
    EXPECT_EQ(endpoint.version, 3);  // the version inside the token
    EXPECT_EQ(endpoint.tokenData.sceneId, "authenticator");
    EXPECT_EQ(endpoint.tokenResponse.encryption.key, "a2V5");
    EXPECT_EQ(endpoint.tokenResponse.encryption.token, "enc-token");
    // The document also lists "empty" with no addresses. A transport without addresses is dropped,
    // which leaves one entry.
    ASSERT_EQ(endpoint.tokenResponse.endpoints.size(), 1u);
    EXPECT_EQ(endpoint.tokenResponse.endpoints.at("raknet"), (std::vector<std::string>{"a:1", "b:2"}));

    // Valid encryption for the rows that are meant to fail on the endpoints or on the token, so
    // the error cannot come from here.
    const std::string good = R"({"algorithm":"a","key":"k","mode":"m","token":"t"})";
    // A missing member and one of another type give the same "not a string" message. Where error
    // is null, the text is left open because the failure can arise in parsing, in conversion or in
    // decoding the token.
    const struct {
        std::string document;
        const char* error;  // null: any error
    } bad[] = {
        {documentWith(R"({"algorithm":"aes256","mode":"GCM"})", "{}", token), "not a string"},
        {documentWith(R"({"algorithm":"a","key":5,"mode":"m","token":"t"})", "{}", token), "not a string"},
        {documentWith(good, R"({"raknet":[1]})", token), "not a string"},
        {documentWith(good, R"({"raknet":"a:1"})", token), nullptr},
        {documentWith(good, "{}", "!!"), nullptr},
        {R"({"encryption":{},"endpoints":{}})", "not a string"},
        {"{\"token\":", nullptr},
        {"", nullptr},
        {"[1,2]", nullptr},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.document);
        try {
            handler.decodeEndpointToken(c.document);
            // Records the failure without leaving the test, so the remaining rows still run.
            ADD_FAILURE() << "accepted";
        } catch (const std::exception& e) {
            if (c.error) {
                EXPECT_STREQ(e.what(), c.error);
            }
        }
    }
}

TEST(Base64Url, DecodesWithAndWithoutPadding)
{
    // The characters "-" and "_" stand for 62 and 63 and "8" for 60. Their 18 bits are 11111011
    // 11111111 00, which gives FB FF and two spare bits.
    EXPECT_EQ(base64UrlDecode("-_8"), (std::vector<uint8_t>{0xFB, 0xFF}));
    EXPECT_EQ(base64UrlDecode("QQ"), (std::vector<uint8_t>{0x41}));
    EXPECT_EQ(base64UrlDecode("QUI"), (std::vector<uint8_t>{0x41, 0x42}));
    EXPECT_EQ(base64UrlDecode(""), (std::vector<uint8_t>{}));
    // One character holds 6 bits, too few for a byte, so this length is an error. The next text
    // has a valid length but a character outside the alphabet.
    EXPECT_THROW(base64UrlDecode("Q"), std::exception);
    EXPECT_THROW(base64UrlDecode("Q!=="), std::exception);
}

TEST(SessionId, TextFormsRoundTripAndBadTextGivesZero)
{
    SessionId id{};
    // The sum passes 255 from the fourth byte on and wraps, so the id starts F0, F7, FE, 05. Bytes
    // above 7F are included, which would show a mistake with signed characters.
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(0xF0 + i * 7);
    const std::string text = sessionIdToString(id);
    // The 16 bytes are 128 bits; at 6 bits a character that takes 22 characters, with no padding
    // added.
    EXPECT_EQ(text.size(), 22u);
    EXPECT_EQ(text.find('='), std::string::npos);
    EXPECT_EQ(sessionIdFromString(text), id);

    const SessionId zero{};
    // The texts are wrong in length, alphabet or both. Cutting to 21 characters leaves a length
    // base64 cannot have, while adding "AAAA" gives valid base64 for 19 bytes, three too many.
    // None may throw or yield a partly filled id.
    for (const std::string& bad : {std::string("abc"), std::string(""), std::string("!!!!!!!!!!!!!!!!!!!!!!"),
                                   text.substr(0, 21), text + "AAAA", std::string("\xff\xfe", 2)}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(sessionIdFromString(bad), zero);
    }
}

TEST(ServerVersion, ParsesLikeTheBoundedScan)
{
    // Fields are read from left to right, and those after the first mismatch stay 0: in "7..3" the
    // 3 is never reached. Numbers may have leading spaces or a sign, and values out of range stop
    // at the 32-bit limits. A suffix of ten characters is dropped whole, not cut, while seven are
    // kept and a space ends it.
    const struct {
        std::string text;
        int32_t major, minor, patch, build;
        const char* suffix;
    } cases[] = {
        {"7.0.3", 7, 0, 3, 0, ""},
        {"7.1.2.45-beta", 7, 1, 2, 45, "beta"},
        {"7", 7, 0, 0, 0, ""},
        {"x", 0, 0, 0, 0, ""},
        {"", 0, 0, 0, 0, ""},
        {"7.1.2.45-longsuffix", 7, 1, 2, 45, ""},
        {"7.1.2.45-1234567", 7, 1, 2, 45, "1234567"},
        {"7.1.2.45", 7, 1, 2, 45, ""},
        {"7.1.2.abc", 7, 1, 2, 0, ""},
        {"7.1.2.123456789012345", 7, 1, 2, 2147483647, ""},  // 15 characters still fit
        {"7.1.2.1234567890123456", 7, 1, 2, 0, ""},          // 16 do not: not matched
        {" 7. 1.-2", 7, 1, -2, 0, ""},
        {"7..3", 7, 0, 0, 0, ""},
        {"99999999999.1", 2147483647, 1, 0, 0, ""},
        {"-99999999999", -2147483648, 0, 0, 0, ""},
        {"7.1.2.45-beta tail", 7, 1, 2, 45, "beta"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ServerVersion v = parseServerVersion(c.text);
        EXPECT_EQ(v.major, c.major);
        EXPECT_EQ(v.minor, c.minor);
        EXPECT_EQ(v.patch, c.patch);
        EXPECT_EQ(v.build, c.build);
        EXPECT_EQ(v.suffix, c.suffix);
    }
}

}  // namespace
