// The players of a found game: the msgpack list read value by value, the profiles made from it, and
// the two session records filled from it by party mode.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <msgpack.hpp>

#include "../backend/core/address_space_limit.h"
#include "online/found_players.h"
#include "online/online.h"
#include "online/party.h"
#include "online/session.h"
#include "online_kit.h"

namespace {

using onlinekit::LogCapture;
using Packer = msgpack::packer<msgpack::sbuffer>;

// Runs the writer over a local buffer and returns a copy of the bytes, so the result outlives the
// buffer. pack_array writes only a header: a writer must itself pack as many values as it
// announced, or the bytes no longer form the intended list.
std::vector<uint8_t> packed(const std::function<void(Packer&)>& write)
{
    msgpack::sbuffer buffer;
    Packer packer(buffer);
    write(packer);
    return std::vector<uint8_t>(buffer.data(), buffer.data() + buffer.size());
}

// Reads from offset 0 and drops the end position. Tests that care where the read stops call
// sm_found_players_read themselves.
std::vector<sm_found_player_t> read_all(const std::vector<uint8_t>& bytes)
{
    std::size_t position = 0;
    return sm_found_players_read(bytes.data(), bytes.size(), position);
}

// A whole entry: user id, name, then the numbers of the table, platform name and user.
void full_entry(Packer& p, const std::string& id, const std::string& platform = "console-a")
{
    // The twelve announced elements are the id, the name, eight values, the platform name and the
    // platform user. Adding or removing a pack call below means changing this number too.
    p.pack_array(12);
    p.pack(id);
    // The name goes out as binary here and as text in the other tests, so both encodings are
    // covered. The length header and the body are separate calls and must agree on 4.
    p.pack_bin(4);
    p.pack_bin_body("Name", 4);
    p.pack(int64_t(0x100000007));  // low 32 bits 7
    p.pack("unused");
    p.pack(int32_t(-4));
    p.pack(int32_t(5));
    p.pack(uint64_t(0x200000006));  // low 32 bits 6
    p.pack(uint64_t(8));
    p.pack(uint64_t(9));
    p.pack(int32_t(11));
    p.pack(platform);
    p.pack("puser");
}

TEST(FoundPlayers, AnEntryBecomesAProfileWordByWord)
{
    LogCapture log;
    const auto bytes = packed([](Packer& p) {
        p.pack_array(1);
        full_entry(p, "u1");
    });
    // Called directly rather than through read_all, because the end position is checked as well: a
    // list that fills the buffer must leave it at bytes.size().
    std::size_t position = 0;
    const auto players = sm_found_players_read(bytes.data(), bytes.size(), position);
    EXPECT_EQ(position, bytes.size());
    ASSERT_EQ(players.size(), 1u);
    const sm_profile_t profile = sm_found_player_to_profile(players[0]);
    EXPECT_EQ(profile.user_id, "u1");
    EXPECT_EQ(profile.display_name, "Name");
    // Maps each stats word to the value expected there. The first number of the entry appears in
    // words 0 to 2 and the -4 in words 3 to 5, while the 5 packed right after it lands in word 10.
    // Words not listed, such as 6 and 12 to 23, must be 0.
    const std::map<int, int32_t> words = {{0, 7}, {1, 7}, {2, 7}, {3, -4}, {4, -4}, {5, -4},
                                          {7, 6}, {8, 8}, {9, 9}, {10, 5}, {11, 11}};
    for (int w = 0; w < 24; ++w) {
        const auto found = words.find(w);
        EXPECT_EQ(profile.stats[w], found == words.end() ? 0 : found->second) << "word " << w;
    }
    EXPECT_EQ(profile.platform_kind, 1);
    EXPECT_EQ(profile.platform_user, "puser");
}

TEST(FoundPlayers, ShortEntriesNilAndExtensionsTakeDefaultsAndTheReadStopsAfterTheList)
{
    LogCapture log;
    const auto bytes = packed([](Packer& p) {
        p.pack_array(2);
        // Three elements instead of twelve: an id, a nil where the name goes and an extension
        // where the first number goes. The nil reads as an empty name, the extension as 0, and the
        // absent platform gives kind 6.
        p.pack_array(3);
        p.pack("short");
        p.pack_nil();
        p.pack_ext(1, 7);
        p.pack_ext_body("x", 1);
        // Eleven elements, so the platform name is present and only the platform user is cut off.
        // An unknown platform name gives kind 6, the same as a missing one.
        p.pack_array(11);
        p.pack("unknown-platform");
        p.pack("n");
        p.pack(0);
        p.pack("t");
        for (int i = 4; i < 10; ++i) p.pack(0);
        p.pack("no-such-platform");
        p.pack(42);  // the next value, not read
    });
    std::size_t position = 0;
    const auto players = sm_found_players_read(bytes.data(), bytes.size(), position);
    // The trailing 42 packs into one byte, so stopping right after the list leaves the position
    // one short of the end.
    EXPECT_EQ(position, bytes.size() - 1);
    ASSERT_EQ(players.size(), 2u);
    const sm_profile_t first = sm_found_player_to_profile(players[0]);
    EXPECT_EQ(first.user_id, "short");
    EXPECT_EQ(first.display_name, "");
    EXPECT_EQ(first.stats[0], 0);
    EXPECT_EQ(first.platform_kind, 6);
    EXPECT_EQ(sm_found_player_to_profile(players[1]).platform_kind, 6);
}

TEST(FoundPlayers, AWrongListOrElementTypeRaisesAndAHugeHeaderIsRefusedAtOnce)
{
    LogCapture log;
    // In the entry cases, the elements before the wrong one are acceptable or nil, so the read
    // gets as far as the one under test. The out-of-range case puts 2^31, one above the largest
    // int32_t, in the fifth element; the third element, by contrast, accepts 0x100000007 and keeps
    // its low 32 bits.
    const struct {
        const char* name;
        std::function<void(Packer&)> write;
    } cases[] = {
            {"list is a map", [](Packer& p) { p.pack_map(0); }},
            {"element is a text", [](Packer& p) { p.pack_array(1); p.pack("x"); }},
            {"user id is a number", [](Packer& p) { p.pack_array(1); p.pack_array(1); p.pack(1); }},
            {"a signed 32-bit value out of range",
             [](Packer& p) { p.pack_array(1); p.pack_array(5); for (int i = 0; i < 4; ++i) p.pack_nil(); p.pack(int64_t(1) << 31); }},
            {"a signed value as a text",
             [](Packer& p) { p.pack_array(1); p.pack_array(3); p.pack("a"); p.pack("b"); p.pack("c"); }},
            {"a positive value negative",
             [](Packer& p) { p.pack_array(1); p.pack_array(7); p.pack("a"); p.pack("b"); for (int i = 0; i < 4; ++i) p.pack(0); p.pack(-1); }},
            {"a positive value as an extension",
             [](Packer& p) { p.pack_array(1); p.pack_array(7); p.pack("a"); p.pack("b"); for (int i = 0; i < 4; ++i) p.pack(0); p.pack_ext(1, 1); p.pack_ext_body("x", 1); }},
            {"a name as a boolean", [](Packer& p) { p.pack_array(1); p.pack_array(2); p.pack("a"); p.pack(true); }},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(read_all(packed(c.write)), msgpack::type_error) << c.name;
    }
    // An array header claiming 2^32 - 1 elements in five bytes.
    const std::vector<uint8_t> huge = {0xdd, 0xff, 0xff, 0xff, 0xff};
    // Accepts any exception, since the claimed elements are simply not there and this check does
    // not fix which error reports that.
    EXPECT_ANY_THROW(read_all(huge));
}

// A real list of a million entries, the first already wrong: the read fails there without first
// reserving room for a million players (about 170 MB), in a child allowed 64 MB more.
TEST(FoundPlayers, AListOfWrongEntriesFailsWithoutReservingRoomForThemAll)
{
    std::vector<uint8_t> list = {0xdd, 0x00, 0x0f, 0x42, 0x40};  // 1,000,000 entries
    // 0xc0 is nil, one byte per entry, so the list really holds the million elements its header
    // claims and a check of count against remaining bytes would let it pass. The first nil is
    // already wrong, because an entry must be an array.
    list.resize(list.size() + 1'000'000, 0xc0);
    // Reports through a return code because it may run in a child process, where a failed
    // expectation would not reach this test. Reserving about 170 MB under a 64 MB allowance would
    // end in bad_alloc and code 1.
    const auto check = [&] {
        try {
            read_all(list);
        } catch (const std::bad_alloc&) {
            return 1;
        } catch (const msgpack::type_error&) {
            return 0;
        }
        return 2;
    };
    // Without working address space limits, the check runs in this process and shows only that the
    // error is a type_error, not how much memory was reserved.
    if (runtimetest::addressSpaceLimitsWork) {
        EXPECT_EQ(runtimetest::exitCodeUnderAddressSpaceLimit(64 << 20, check), 0) << "1 ran out of memory, 2 read";
    } else {
        EXPECT_EQ(check(), 0);
    }
}

// The party's place hook: place -> member index, or no answer.
std::map<int32_t, uint32_t> placed_members;
// Leaves *member untouched when the place has no answer, so a caller must look at the result
// first.
bool place_user(int32_t place, uint32_t* member)
{
    const auto found = placed_members.find(place);
    if (found == placed_members.end()) return false;
    *member = found->second;
    return true;
}

// A party and its session, ready for sm_session_fill_players. The hook and placed_members are
// global, so the constructor installs the one and empties the other; a test that wants its own
// placement must set placed_members after building the fixture.
struct FillFixture {
    LogCapture log;
    std::shared_ptr<sm_session_t> session = std::make_shared<sm_session_t>();
    sm_party_t party;

    FillFixture(int32_t mode, const std::vector<std::string>& member_ids)
    {
        sm_hooks.sm_hook_place_user = place_user;
        placed_members.clear();
        sm_session_reset(*session, true);
        party.mode = mode;
        party.session = session;
        for (const std::string& id : member_ids) {
            sm_party_member_t member;
            member.user_id = id;
            // The packed list carries no session ids, so a "sid-" value found in a session record
            // can only have come from the party member.
            member.session_id = "sid-" + id;
            party.members.push_back(member);
        }
    }
    std::vector<sm_found_player_t> list(const std::vector<std::string>& ids)
    {
        return read_all(packed([&](Packer& p) {
            p.pack_array(static_cast<uint32_t>(ids.size()));
            for (const std::string& id : ids) full_entry(p, id);
        }));
    }
    // Takes the index of a session record, which is not always the place shown for it: slot_map
    // links the two.
    std::string id(int record) const { return session->players[record].profile.user_id; }
};

TEST(FoundPlayers, TheLobbyFillsThePlacesFromTheMembersWhateverTheListOrder)
{
    {
        FillFixture f(3, {"a", "b"});
        // The hook has no answer for either place, so place 0 takes member 0 and place 1 takes
        // member 1. The list, in the opposite order, only supplies the profiles.
        sm_session_fill_players(&f.party, f.list({"b", "a"}), "b");
        EXPECT_EQ(f.id(0), "a");
        EXPECT_EQ(f.id(1), "b");
        EXPECT_EQ(f.session->players[0].peer_session_id, "sid-a");
        EXPECT_EQ(f.session->players[1].peer_session_id, "sid-b");
        EXPECT_EQ(f.session->local_slot, 1);
        EXPECT_EQ(f.session->slot_map[0], 0);
        EXPECT_EQ(f.session->slot_map[1], 1);
    }
    {
        FillFixture f(3, {"a", "b", "c"});
        // Place 0 takes member 2, "c", and place 1 takes member 0, "a", which leaves "b" out. The
        // local player "a" is therefore in record 1.
        placed_members = {{0, 2}, {1, 0}};
        sm_session_fill_players(&f.party, f.list({"a", "b", "c"}), "a");
        EXPECT_EQ(f.id(0), "c");
        EXPECT_EQ(f.id(1), "a");
        EXPECT_EQ(f.session->local_slot, 1);
    }
    {
        // The local player in neither place; a member missing from the list leaves its record reset.
        FillFixture f(3, {"a", "b"});
        sm_session_fill_players(&f.party, f.list({"a"}), "z");
        EXPECT_EQ(f.id(0), "a");
        EXPECT_EQ(f.id(1), "");
        EXPECT_EQ(f.session->players[1].peer_session_id, "");
        // In the lobby mode an unplaced local player gives slot 0, whereas the other modes leave
        // -1.
        EXPECT_EQ(f.session->local_slot, 0);
    }
}

TEST(FoundPlayers, OtherModesFollowTheListAndKeepTheLocalRecordWhenTheLocalPlayerIsMissing)
{
    {
        FillFixture f(1, {"a", "b"});
        // The records follow the list although the party has members in another order, and the
        // peer session ids stay empty even though those members have them.
        sm_session_fill_players(&f.party, f.list({"b", "a"}), "a");
        EXPECT_EQ(f.id(0), "b");
        EXPECT_EQ(f.id(1), "a");
        EXPECT_EQ(f.session->local_slot, 1);
        EXPECT_EQ(f.session->players[0].peer_session_id, "");
    }
    {
        FillFixture f(2, {});
        sm_session_fill_players(&f.party, f.list({"x"}), "x");
        EXPECT_EQ(f.id(0), "x");
        EXPECT_EQ(f.id(1), "");
        EXPECT_EQ(f.session->players[1].profile.platform_kind, 6);
        EXPECT_EQ(f.session->local_slot, 0);
    }
    {
        FillFixture f(0, {});
        // There are two records for three entries, so "z" gets none and cannot become the local
        // player, although the list names it.
        sm_session_fill_players(&f.party, f.list({"x", "y", "z"}), "z");
        EXPECT_EQ(f.session->local_slot, -1);
    }
    {
        // An empty local id never matches the empty user id of a reset record.
        FillFixture f(0, {});
        sm_session_fill_players(&f.party, f.list({"x"}), "");
        EXPECT_EQ(f.session->local_slot, -1);
    }
}

TEST(FoundPlayers, AMissingPartyOrSessionOnlyLogsItsCode)
{
    FillFixture f(1, {});
    // A marker that would be lost if a failed fill reset the session or wrote to it.
    f.session->players[0].profile.user_id = "kept";
    const auto list = f.list({"x"});
    sm_session_fill_players(nullptr, list, "x");
    EXPECT_EQ(LogCapture::lines(), std::vector<std::string>{"sm_56"});
    // Captured lines add up, so the first code has to go before the second call is compared with
    // an exact list.
    LogCapture::clear();
    sm_party_t orphan;
    sm_session_fill_players(&orphan, list, "x");
    EXPECT_EQ(LogCapture::lines(), std::vector<std::string>{"sm_58"});
    EXPECT_EQ(f.id(0), "kept");
}

}  // namespace
