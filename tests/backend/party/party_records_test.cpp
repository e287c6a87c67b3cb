// The party's wire records as the server may send them (short arrays, wrong kinds, bad session ids,
// lying container sizes), the settings conversions, the party id's text and revision numbers.
#include <gtest/gtest.h>

#include <msgpack.hpp>

#include "foundation/ByteStream.h"
#include "foundation/Serializer.h"
#include "plugins/party/PartyRecords.h"

namespace party_records_test {

using namespace Galewind;
using namespace Galewind::Party;
using Galewind::Party::details::PartyState;
namespace partydetails = Galewind::Party::details;

// Takes ints so that values above 0x7f and character literals can stand in one list without
// narrowing errors; each is cut to its low eight bits.
std::vector<uint8_t> bytesOf(std::initializer_list<int> values)
{
    std::vector<uint8_t> bytes;
    for (int value : values) {
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return bytes;
}

// Hands the callback a packer over a fresh buffer and returns what it wrote. The callback must
// write as many elements as its array or map headers announce, since the packer doesn't check
// this.
template <class Pack>
std::vector<uint8_t> packed(Pack&& pack)
{
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    pack(packer);
    return std::vector<uint8_t>(buffer.data(), buffer.data() + buffer.size());
}

// Reads one value of type T from the start of the bytes. It doesn't look at what follows that
// value, so a test that cares about the rest must use its own stream.
template <class T>
T read(const std::vector<uint8_t>& bytes)
{
    ibytestream stream(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return Serializer::deserialize<T>(stream);
}

TEST(PartyRecords, AWholeStateReadsFromItsBytes)
{
    // Traced: 0x94 opens the state's four fields. 0x97 opens seven settings: "", "{}", version 0,
    // true, true, an empty map and "". Then come the leader "u1" and 0x91, a list of one member.
    // That member is 0x94 with "u1", status 1, "" and 0xc4 0x10, the header of a 16-byte binary
    // whose body is appended below, followed by the state's version.
    std::vector<uint8_t> bytes = bytesOf({0x94, 0x97, 0xa0, 0xa2, 0x7b, 0x7d, 0x00, 0xc3, 0xc3, 0x80, 0xa0, 0xa2, 0x75,
                                          0x31, 0x91, 0x94, 0xa2, 0x75, 0x31, 0x01, 0xa0, 0xc4, 0x10});
    bytes.insert(bytes.end(), 16, 0);
    bytes.push_back(0x01);
    const PartyState state = read<PartyState>(bytes);
    EXPECT_EQ(state.settings.customData, "{}");
    EXPECT_EQ(state.settings.settingsVersion, 0);
    EXPECT_TRUE(state.settings.onlyLeaderCanInvite);
    EXPECT_TRUE(state.settings.isJoinable);
    EXPECT_EQ(state.leaderId, "u1");
    ASSERT_EQ(state.members.size(), 1u);
    EXPECT_EQ(state.members[0].userId, "u1");
    EXPECT_EQ(state.members[0].status, 1);
    EXPECT_EQ(state.members[0].sessionId, SessionIdBytes{});
    // The leader is u1 and so is this member, yet the flag stays false: reading the bytes doesn't
    // derive it from `leaderId`.
    EXPECT_FALSE(state.members[0].isLeader);
    EXPECT_EQ(state.version, 1);

    // The same state whose member array claims four thousand million members is refused at once.
    std::vector<uint8_t> lying(bytes.begin(), bytes.begin() + 14);
    // The first 14 bytes end right after the leader's text, so the next byte is the member list's
    // header. 0xdd announces an array with a 32-bit count, here 0xffffffff, with no elements
    // behind it.
    lying.insert(lying.end(), {0xdd, 0xff, 0xff, 0xff, 0xff});
    EXPECT_THROW(read<PartyState>(lying), std::exception);
}

TEST(PartyRecords, MembersReadByTheFieldRules)
{
    using Packer = msgpack::packer<msgpack::sbuffer>;
    const std::string sixteen(16, 'x');
    // One member record and what must come of it. When `reads` is false the read has to throw, and
    // `userData` and `sessionId` are not looked at.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool reads;
        std::string userData;
        SessionIdBytes sessionId;
    };
    SessionIdBytes xs;
    xs.fill('x');
    // Missing trailing fields and a nil session id fall back to defaults, and a fifth element is
    // ignored. A session id may come as binary or as text but must have exactly 16 bytes. The
    // status 1 << 31 is 2147483648, one more than a signed 32-bit field can hold.
    const Case cases[] = {
        {"array of 2", packed([](Packer& p) { p.pack_array(2), p.pack("u2"), p.pack(7); }), true, "", {}},
        {"nil session id", packed([](Packer& p) { p.pack_array(4), p.pack("u2"), p.pack(7), p.pack("d"), p.pack_nil(); }),
         true, "d", {}},
        {"bin session id of 16",
         packed([&](Packer& p) {
             // User data may be binary with a zero byte inside. The length 3 is given both here
             // and in the expected string, because a plain literal would end at the zero and
             // compare only "a".
             p.pack_array(4), p.pack("u2"), p.pack(7), p.pack_bin(3), p.pack_bin_body("a\0b", 3);
             p.pack_bin(16), p.pack_bin_body(sixteen.data(), 16);
         }),
         true, std::string("a\0b", 3), xs},
        {"str session id of 16", packed([&](Packer& p) { p.pack_array(4), p.pack("u2"), p.pack(7), p.pack(""), p.pack(sixteen); }),
         true, "", xs},
        {"session id of 15", packed([](Packer& p) { p.pack_array(4), p.pack("u2"), p.pack(7), p.pack(""), p.pack(std::string(15, 'x')); }),
         false, "", {}},
        {"session id of 17", packed([](Packer& p) { p.pack_array(4), p.pack("u2"), p.pack(7), p.pack(""), p.pack(std::string(17, 'x')); }),
         false, "", {}},
        {"status out of 32 bits", packed([](Packer& p) { p.pack_array(2), p.pack("u2"), p.pack(int64_t(1) << 31); }), false, "", {}},
        {"status as text", packed([](Packer& p) { p.pack_array(2), p.pack("u2"), p.pack("7"); }), false, "", {}},
        {"not an array", packed([](Packer& p) { p.pack("u2"); }), false, "", {}},
        {"extra elements", packed([](Packer& p) { p.pack_array(5), p.pack("u2"), p.pack(7), p.pack(""), p.pack_nil(), p.pack(9); }),
         true, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.reads) {
            // Only msgpack's own type error counts; another exception type would fail the case.
            // There is no record to compare afterwards, so the loop moves on.
            EXPECT_THROW(read<PartyUserDto>(c.bytes), msgpack::type_error);
            continue;
        }
        const PartyUserDto member = read<PartyUserDto>(c.bytes);
        EXPECT_EQ(member.userId, "u2");
        EXPECT_EQ(member.status, 7);
        EXPECT_EQ(member.userData, c.userData);
        EXPECT_EQ(member.sessionId, c.sessionId);
    }
}

TEST(PartyRecords, SettingsReadByTheFieldRulesAndConvert)
{
    using Packer = msgpack::packer<msgpack::sbuffer>;
    // Three of the seven fields are sent. The nil custom data reads as an empty text, the two
    // absent flags read as true, and the remaining fields stay empty.
    const PartySettingsDto shortForm = read<PartySettingsDto>(
        packed([](Packer& p) { p.pack_array(3), p.pack("finder"), p.pack_nil(), p.pack(4); }));
    EXPECT_EQ(shortForm.gameFinderName, "finder");
    EXPECT_EQ(shortForm.customData, "");
    EXPECT_EQ(shortForm.settingsVersion, 4);
    EXPECT_TRUE(shortForm.onlyLeaderCanInvite);
    EXPECT_TRUE(shortForm.isJoinable);
    EXPECT_TRUE(shortForm.serverData.empty());
    EXPECT_EQ(shortForm.indexedData, "");

    // A flag sent as the integer 1 is not a boolean.
    EXPECT_THROW(read<PartySettingsDto>(packed([](Packer& p) { p.pack_array(4), p.pack(""), p.pack(""), p.pack(1), p.pack(1); })),
                 msgpack::type_error);
    // The sixth field maps texts to texts, so the integer 3 as a value makes the whole read fail
    // instead of being converted or skipped.
    EXPECT_THROW(read<PartySettingsDto>(packed([](Packer& p) {
                     p.pack_array(6), p.pack(""), p.pack(""), p.pack(1), p.pack(true), p.pack(true);
                     p.pack_map(1), p.pack("k"), p.pack(3);
                 })),
                 msgpack::type_error);

    // Both flags are sent as false, the opposite of their defaults, so the checks below show that
    // the values were really read and carried over.
    PartySettingsDto full = read<PartySettingsDto>(packed([](Packer& p) {
        p.pack_array(7), p.pack("f"), p.pack("{}"), p.pack(9), p.pack(false), p.pack(false);
        p.pack(std::map<std::string, std::string>{{"galewind.partyStatus", "gamesession"}}), p.pack("idx");
    }));
    const PartySettings settings(full);
    EXPECT_FALSE(settings.onlyLeaderCanInvite);
    EXPECT_FALSE(settings.isJoinable);
    EXPECT_EQ(settings.serverData.at("galewind.partyStatus"), "gamesession");
    // The conversion back keeps the texts but not the version: 9 came in and 0 goes out. Code that
    // needs the version must take it from the record it read.
    const PartySettingsDto back = settings.toDto();
    EXPECT_EQ(back.settingsVersion, 0);
    EXPECT_EQ(back.indexedData, "idx");
    EXPECT_EQ(back.customData, "{}");
}

TEST(PartyRecords, UpdatePayloadsFollowTheirVersionInOneStream)
{
    using Packer = msgpack::packer<msgpack::sbuffer>;
    // A leader change: the version, then a bare text; a one-element array is not one.
    const std::vector<uint8_t> leader = packed([](Packer& p) { p.pack(6), p.pack("u2"); });
    // Both reads share one stream. The first leaves it just behind the version, which is why the
    // second finds the text; the order of the reads has to follow the order of packing.
    ibytestream stream(leader.data(), static_cast<std::streamsize>(leader.size()));
    EXPECT_EQ(Serializer::deserialize<int32_t>(stream), 6);
    EXPECT_EQ(Serializer::deserialize<std::string>(stream), "u2");
    const std::vector<uint8_t> wrapped = packed([](Packer& p) { p.pack_array(1), p.pack("u2"); });
    ibytestream wrappedStream(wrapped.data(), static_cast<std::streamsize>(wrapped.size()));
    // readString works on an object that has already been parsed and checks its kind. The array
    // holds the right text, but it is not unwrapped.
    EXPECT_THROW(partydetails::readString(Serializer::deserializeObject(wrappedStream).get()), msgpack::type_error);

    // Only the version: the payload's read fails at the end of the stream.
    const std::vector<uint8_t> versionOnly = packed([](Packer& p) { p.pack(6); });
    ibytestream shortStream(versionOnly.data(), static_cast<std::streamsize>(versionOnly.size()));
    EXPECT_EQ(Serializer::deserialize<int32_t>(shortStream), 6);
    EXPECT_ANY_THROW(Serializer::deserializeObject(shortStream));

    // Two updates, ["u1", 1] and ["u2"]. The second lacks its status, which then reads as 0
    // instead of failing the list.
    const std::vector<uint8_t> statusBytes = packed([](Packer& p) {
        p.pack_array(2), p.pack_array(2), p.pack("u1"), p.pack(1), p.pack_array(1), p.pack("u2");
    });
    ibytestream statusStream(statusBytes.data(), static_cast<std::streamsize>(statusBytes.size()));
    const auto statuses = partydetails::readMemberStatusUpdates(Serializer::deserializeObject(statusStream).get());
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[1].userId, "u2");
    EXPECT_EQ(statuses[1].status, 0);
    // The second field is a number here, and true is not accepted as 1. This mirrors the settings,
    // where the integer 1 is not accepted as true.
    EXPECT_THROW(read<MemberDisconnection>(packed([](Packer& p) { p.pack_array(2), p.pack("u1"), p.pack(true); })),
                 msgpack::type_error);
}

TEST(PartyRecords, SearchAnswersReadByTheirRules)
{
    using Packer = msgpack::packer<msgpack::sbuffer>;
    const SearchResult empty = read<SearchResult>(packed([](Packer& p) { p.pack_array(2), p.pack(0), p.pack_array(0); }));
    EXPECT_EQ(empty.count, 0u);
    EXPECT_TRUE(empty.hits.empty());
    // The count is an unsigned 32-bit number, so 4294967295 is the largest that fits. It isn't
    // compared with the hits that came along: one hit is present, and it may leave out its data.
    const SearchResult shortHit = read<SearchResult>(
        packed([](Packer& p) { p.pack_array(2), p.pack(uint32_t(4294967295u)), p.pack_array(1), p.pack_array(1), p.pack("party-1"); }));
    EXPECT_EQ(shortHit.count, 4294967295u);
    ASSERT_EQ(shortHit.hits.size(), 1u);
    EXPECT_EQ(shortHit.hits[0].sceneId, "party-1");
    EXPECT_EQ(shortHit.hits[0].data, "");
    // A negative count doesn't wrap round to a large one; it is refused.
    EXPECT_THROW(read<SearchResult>(packed([](Packer& p) { p.pack_array(2), p.pack(-1), p.pack_array(0); })), msgpack::type_error);
    // A hit must be an array even when it has only its id; the bare text is refused.
    EXPECT_THROW(read<SearchResult>(packed([](Packer& p) { p.pack_array(2), p.pack(1), p.pack_array(1), p.pack("party-1"); })),
                 msgpack::type_error);
}

// Sets only some fields and compares the whole encoding, so the defaults are pinned as well as the
// order of the fields.
TEST(PartyRecords, CreationRequestPacksItsSevenFieldsInTheSmallestForms)
{
    PartyCreationRequest request;
    request.gameFinderName = "quick";
    request.customData = "{}";
    request.thirdFlag = true;
    msgpack::sbuffer buffer;
    msgpack::pack(buffer, request);
    const std::vector<uint8_t> bytes(buffer.data(), buffer.data() + buffer.size());
    // Traced: 0x97 is an array of seven, 0xa0 an empty first text, 0xa5 and 0xa2 texts of five and
    // two bytes, 0x80 an empty map, and 0xc3 three times true. Only the third flag was set above,
    // so the first two are true by default. Length and kind share one byte in these forms.
    EXPECT_EQ(bytes, bytesOf({0x97, 0xa0, 0xa5, 'q', 'u', 'i', 'c', 'k', 0xa2, '{', '}', 0x80, 0xc3, 0xc3, 0xc3}));
}

TEST(PartyRecords, MemberUpdatesAndPartyIds)
{
    PartyMemberUpdate update(PartyUserDto{}, PartyMemberUpdateFlags::Left);
    // Flags add up as bits: after Left and Kicked the value is 6. The constructor refuses 7 with
    // out_of_range, so this combination is reached through `add`.
    update.add(PartyMemberUpdateFlags::Kicked);
    EXPECT_EQ(update.flags, 6u);
    EXPECT_THROW(PartyMemberUpdate(PartyUserDto{}, static_cast<PartyMemberUpdateFlags>(7)), std::out_of_range);
    // The fields are given as type, id and platform, but the text starts with the platform. An
    // empty platform keeps its label with nothing behind it.
    EXPECT_EQ((PartyId{"galewind.sceneId", "party-1", ""}).toString(), "platform: , type: galewind.sceneId, id: party-1");
}

TEST(PartyRevisions, NumbersAndValidity)
{
    // The expected value is year * 100000 + month * 1000 + day * 10 + number: 2022-06-09.1 gives
    // 202200000 + 6000 + 90 + 1 = 202206091. A number above 9 carries into the day's digits and
    // beyond, so 2019-12-31.9999 gives 201912310 + 9999 = 201922309. A negative entry means that
    // no revision may come back.
    const std::pair<const char*, int64_t> cases[] = {
        {"2022-06-09.1", 202206091},
        {"2019-08-30.1", 201908301},
        {"2019-12-13.1", 201912131},
        {"2019-12-12.9", 201912129},
        {"2019-01-01.1", 201901011},
        {"2019-12-31.9999", 201922309},  // a number of several digits adds as it stands
        {"2018-12-31.1", -1},        // before 2019
        {"2019-13-01.1", -1},        // month 13
        {"2019-00-10.1", -1},
        {"2019-10-32.1", -1},
        {"2019-10-00.1", -1},
        {"2019-10-23.0", -1},        // number below 1
        {"2019-10-23", -1},          // number missing
        {"", -1},
        {"abcd-01-01.1", -1},
        {"20190-01-01.1", -1},       // the year takes four digits, then no '-'
        {"2019-10-23.99999999999", -1},  // overflows the 32-bit revision
        {"9999-12-31.1147571337", 2147483647},  // the largest 32-bit revision
        {"9999-12-31.1147571338", -1},          // one beyond it
        {" 2019-10-23.1", 201910231},  // blanks before a number are skipped, as the scanner does
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        const std::optional<int32_t> revision = partydetails::parseRevision(text);
        if (expected < 0) {
            EXPECT_FALSE(revision);
        } else {
            ASSERT_TRUE(revision);
            EXPECT_EQ(*revision, expected);
        }
    }
}

}  // namespace party_records_test
