// Replies and answers whose lists claim more than they hold: every reader fails cleanly without
// first reserving room for the claimed count (checked in a child process whose address space may
// grow by a few megabytes only).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <msgpack.hpp>

#include "../core/address_space_limit.h"
#include "foundation/Serializer.h"
#include "plugins/leaderboards/LeaderboardRecords.h"
#include "plugins/party/PartyRecords.h"
#include "plugins/spectate/SpectateFrames.h"
#include "plugins/steam/SteamService.h"

namespace {

using runtimetest::addressSpaceLimitsWork;
using runtimetest::exitCodeUnderAddressSpaceLimit;
using Bytes = std::vector<uint8_t>;

constexpr std::size_t mib = 1024 * 1024;

// An array32 of `count` nils (a list whose first element is already wrong), after `prefix`.
Bytes nilList(const Bytes& prefix, uint32_t count)
{
    Bytes bytes = prefix;
    bytes.insert(bytes.end(), {0xdd, uint8_t(count >> 24), uint8_t(count >> 16), uint8_t(count >> 8), uint8_t(count)});
    bytes.resize(bytes.size() + count, 0xc0);
    return bytes;
}

// 0 when `read` throws an error other than an allocation failure, 1 on an allocation failure,
// 2 when it reads the bytes.
int readResult(const std::function<void()>& read)
{
    try {
        read();
    } catch (const std::bad_alloc&) {
        return 1;
    } catch (const std::exception&) {
        return 0;
    }
    return 2;
}

TEST(ReplyBounds, ListsLongerThanTheirEntriesFailBeforeAnythingIsReserved)
{
    using namespace Galewind;
    // A million entries: any reader that sizes its list first asks for 32 MB or more.
    constexpr uint32_t count = 1'000'000;
    struct Case {
        const char* what;
        Bytes bytes;
        std::function<void(const msgpack::object&)> read;
    };
    const std::vector<Case> cases = {
        {"leaderboard entries", nilList({0x92, 0xa1, 'b'}, count),
         [](const msgpack::object& o) {
             Leaderboards::GameLeaderboardResult result;
             Leaderboards::records::readResult(o, result);
         }},
        {"party members", nilList({0x93, 0x90, 0xa0}, count),
         [](const msgpack::object& o) { Party::details::readPartyState(o); }},
        {"member status updates", nilList({}, count),
         [](const msgpack::object& o) { Party::details::readMemberStatusUpdates(o); }},
        {"party search hits", nilList({0x92, 0x00}, count),
         [](const msgpack::object& o) { Party::details::readSearchResult(o); }},
        {"spectated frames", nilList({}, count), [](const msgpack::object& o) { Spectate::readFrames(o); }},
        {"spectated frame lists", nilList({}, count), [](const msgpack::object& o) { Spectate::readFrameLists(o); }},
    };
    for (const Case& c : cases) {
        // Unpacked here, read in the child: only the reader's own allocations count.
        const msgpack::object_handle handle = msgpack::unpack(reinterpret_cast<const char*>(c.bytes.data()), c.bytes.size());
        const auto check = [&] { return readResult([&] { c.read(handle.get()); }); };
        if (addressSpaceLimitsWork) {
            EXPECT_EQ(exitCodeUnderAddressSpaceLimit(12 * mib, check), 0) << c.what << ": 1 ran out of memory, 2 read";
        } else {
            EXPECT_EQ(check(), 0) << c.what;
        }
    }
}

TEST(ReplyBounds, StorefrontAnswersWithLyingHeadersFailAtOnce)
{
    // Five or six bytes whose map and array headers claim billions of entries.
    const std::vector<Bytes> answers = {
        {0xdf, 0x93, 0x00, 0x81, 0x73},
        {0x9e, 0xdd, 0xdd, 0xdd, 0xdd, 0xdd},
    };
    for (const Bytes& answer : answers) {
        for (const auto& read : std::vector<std::function<void()>>{
                 [&] { Galewind::Steam::readUserIds(answer.data(), answer.size()); },
                 [&] { Galewind::Steam::readDecodedTokens(answer.data(), answer.size()); },
             }) {
            const auto check = [&] { return readResult(read); };
            if (addressSpaceLimitsWork) {
                EXPECT_EQ(exitCodeUnderAddressSpaceLimit(64 * mib, check), 0) << int(answer[0]) << ": 1 ran out of memory, 2 read";
            } else {
                EXPECT_EQ(check(), 0) << int(answer[0]);
            }
        }
    }
}

}  // namespace
