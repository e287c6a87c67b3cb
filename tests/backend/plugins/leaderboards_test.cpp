// The leaderboard records: the packed query, byte for byte, and the reading of replies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <msgpack.hpp>

#include "../kit/hex_text.h"
#include "foundation/Serializer.h"
#include "plugins/leaderboards/Leaderboards.h"

namespace leaderboards_test {

using namespace backendkit;
using namespace Galewind;
using namespace Galewind::Leaderboards;

// Packs the query through writeLeaderboardQuery and returns the stream's bytes as a hex string,
// the form in which the cases below state what they expect. One changed byte therefore shows up as
// readable text in a failure.
std::string packedQuery(const LeaderboardQuery& query)
{
    obytestream stream;
    writeLeaderboardQuery(stream, query);
    return hexOf(stream.bytes());
}

// Each case starts from a default query, changes a few fields and compares the whole packed text,
// so it also proves that the untouched fields keep their place and default. The defaults read as
// 9a, an array of ten, followed by a0 90 90 01 00 a0 90 01 a0 c2: anchorId, scoreConditions,
// fieldConditions, pageSize, offset, boardName, idList, direction, selector and queryFlag.
TEST(LeaderboardQueryBytes, FieldsAreArrayElementsInWireOrder)
{
    struct Case {
        const char* name;
        std::function<void(LeaderboardQuery&)> set;
        const char* hex;
    };
    // The expected hex is split where the changed field sits. Numbers take the smallest msgpack
    // form: direction 5 and -32 fit in one byte (05, e0), -40 needs the d0 prefix, page size 200
    // becomes ccc8 and 70000 becomes ce00011170. A score threshold stays a 32-bit float, so 2.5 is
    // ca40200000.
    const std::vector<Case> cases = {
        {"defaults", [](LeaderboardQuery&) {}, "9aa0909001" "00a09001a0c2"},
        {"score condition 2.5",
         [](LeaderboardQuery& q) { q.scoreConditions = {{-2, "MMR", 2.5f}}; },
         "9aa0" "9193fea34d4d52ca40200000" "900100a09001a0c2"},
        {"field condition",
         [](LeaderboardQuery& q) { q.fieldConditions = {{"Rank", {"a", "b"}}}; },
         "9aa090" "9192a452616e6b92a161a162" "0100a09001a0c2"},
        {"direction -40", [](LeaderboardQuery& q) { q.direction = -40; }, "9aa0909001" "00a090d0d8a0c2"},
        {"direction 5", [](LeaderboardQuery& q) { q.direction = 5; }, "9aa0909001" "00a09005a0c2"},
        {"direction -32", [](LeaderboardQuery& q) { q.direction = -32; }, "9aa0909001" "00a090e0a0c2"},
        {"selector ninth, flag last",
         [](LeaderboardQuery& q) {
             q.selector = "s";
             q.queryFlag = true;
         },
         "9aa0909001" "00a09001a173c3"},
        {"sizes in smallest form",
         [](LeaderboardQuery& q) {
             q.anchorId = "u1";
             q.pageSize = 200;
             q.offset = -1;
             q.boardName = "b";
         },
         "9aa27531" "9090ccc8ffa162" "9001a0c2"},
        {"page size beyond 16 bits", [](LeaderboardQuery& q) { q.pageSize = 70000; }, "9aa09090ce00011170" "00a09001a0c2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LeaderboardQuery query;
        c.set(query);
        EXPECT_EQ(packedQuery(query), c.hex);
    }

    // Sixteen ids take the 16-bit array header.
    LeaderboardQuery many;
    // A one-byte array header holds at most 15 elements. Sixteen ids therefore need dc0010, while
    // fifteen still give 9f. The a0 searched for in front is the empty boardName, which pins the
    // header to idList's place, and a178 is the first "x".
    many.idList.assign(16, "x");
    const std::string hex = packedQuery(many);
    EXPECT_NE(hex.find("a0dc0010a178"), std::string::npos) << hex;
    LeaderboardQuery fifteen;
    fifteen.idList.assign(15, "x");
    EXPECT_NE(packedQuery(fifteen).find("a09fa178"), std::string::npos);
}

// Packs the values as one msgpack value (an array) and reads it as a reply.
template <class... T>
std::vector<uint8_t> arrayOf(const T&... values)
{
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    // The header states how many elements follow, so it has to be written first and with the exact
    // number of values that the fold below packs. A wrong count would make the reply truncated or
    // leave bytes over.
    packer.pack_array(sizeof...(T));
    (packer.pack(values), ...);
    return std::vector<uint8_t>(buffer.data(), buffer.data() + buffer.size());
}

// Turns every two hex digits into one byte. The bound i + 1 < size() also handles the empty string
// and drops an odd last digit, so a case has to spell its bytes in full pairs. std::stoul throws
// when a pair does not start with a number.
std::vector<uint8_t> bytesOfHex(const std::string& hex)
{
    std::vector<uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// "ok: board=... entries=N total=T first=(pos,id,MMR,WinStreak,played,won,lost,stamp,rank,name,ids)"
// or "failed".
std::string readReply(const std::vector<uint8_t>& bytes)
{
    // Everything read is flattened into one line, so a case can check all fields with one string
    // comparison. The msgpack::type_error handler has to stand before the general one: that type
    // is itself a std::exception and would otherwise come out as "failed: ...".
    try {
        const GameLeaderboardResult result = readLeaderboardResult(bytes.data(), bytes.size());
        std::string text = "board=" + result.boardName + " next=" + result.nextPage + " prev=" + result.previousPage +
                           " total=" + std::to_string(result.total) + " entries=" + std::to_string(result.entries.size());
        for (const auto& entry : result.entries) {
            const auto& s = entry.score;
            text += " (" + std::to_string(entry.position) + "," + s.id + "," + std::to_string(s.scores.MMR) + "," +
                    std::to_string(s.scores.WinStreak) + "," + std::to_string(s.scores.TotalGamesPlayed) + "," +
                    std::to_string(s.scores.TotalGamesWon) + "," + std::to_string(s.scores.TotalGamesLost) + "," +
                    std::to_string(s.recordStamp) + "," + s.document.Rank + "," + s.document.Name;
            for (const auto& id : s.document.PlatformIds) {
                text += "," + id.first + "=" + id.second;
            }
            text += ")";
        }
        return text;
    } catch (const msgpack::type_error&) {
        return "type error";
    } catch (const std::exception& e) {
        return std::string("failed: ") + e.what();
    }
}

// A reply is an array of board name, entries, next page, previous page and total. Elements missing
// at the end keep their defaults and extra ones are ignored, but one value of the wrong type or
// range gives "type error" for the whole reply, even when the entries before it were good.
TEST(LeaderboardReply, ReadsWhatFitsAndRefusesTheWholeReplyOtherwise)
{
    struct Case {
        const char* name;
        // This is a std::string and not a literal pointer because the full entry case joins its
        // hex at run time from the pieces below.
        std::string hex;
        const char* read;
    };
    // An entry [position, [id, scores, stamp, document]] as hex pieces.
    const std::string scores = "82a34d4d52cd04b0a957696e53747265616b03";  // {"MMR": 1200, "WinStreak": 3}
    // A map of three keys: Name "Ann", Rank "G" and PlatformIds, itself a map from "s" to "s1".
    // That gives the G,Ann,s=s1 at the end of the expected text.
    const std::string document = "83a44e616d65a3416e6ea452616e6ba147ab506c6174666f726d49647381a173a27331";
    const std::string record = "94a27531" + scores + "cd3039" + document;  // [u1, scores, 12345, doc]
    // Several cases sit on a limit. MMR -2^31 is accepted and 2^31 refused, as for a signed 32-bit
    // number; a position of 2^32 and a total of 2^64 - 1 are refused as well, and so are games won
    // of -1. In the case with mixed key order, d0f6 is MMR -10 and cc88 is 136 games played.
    const std::vector<Case> cases = {
        {"two elements", "92a162" "90", "board=b next= prev= total=0 entries=0"},
        {"all five", "95a162" "90a16ea170" "2a", "board=b next=n prev=p total=42 entries=0"},
        {"extra elements ignored", "96a162" "90a0a0" "2ac0", "board=b next= prev= total=42 entries=0"},
        {"nil and bin texts", "95c0" "90c4016ec0" "ff", "board= next=n prev= total=-1 entries=0"},
        {"a full entry", "92a162" "91" "9203" + record + "",
         "board=b next= prev= total=0 entries=1 (3,u1,1200,3,0,0,0,12345,G,Ann,s=s1)"},
        {"short entry and record", "92a162" "92" "9101" "9202" "91a27532",
         "board=b next= prev= total=0 entries=2 (1,,0,0,0,0,0,0,,) (2,u2,0,0,0,0,0,0,,)"},
        {"keys in any order, unknown ignored, nil name",
         "92a162" "91" "9201" "94a17a" "84a17890ad546f74616c47616d6573576f6e05a34d4d52d0f6b0546f74616c47616d65"
         "73506c61796564cc8800" "82a44e616d65c0a452616e6ba158",
         "board=b next= prev= total=0 entries=1 (1,z,-10,0,136,5,0,0,X,)"},
        {"a repeated key keeps the last", "92a0" "91" "9201" "92a17a" "82a34d4d5201a34d4d5202",
         "board= next= prev= total=0 entries=1 (1,z,2,0,0,0,0,0,,)"},
        {"MMR 2^31", "92a0" "91" "9201" "92a17a" "81a34d4d52ce80000000", "type error"},
        {"MMR -2^31", "92a0" "91" "9201" "92a17a" "81a34d4d52d280000000",
         "board= next= prev= total=0 entries=1 (1,z,-2147483648,0,0,0,0,0,,)"},
        {"negative games won", "92a0" "91" "9201" "92a17a" "81ad546f74616c47616d6573576f6eff", "type error"},
        {"an entry that is not an array", "92a0" "92" "9201" "91a17a" "05", "type error"},
        {"scores that are not a map", "92a0" "91" "9201" "92a17a" "90", "type error"},
        {"a position beyond 32 bits", "92a0" "91" "91cf0000000100000000", "type error"},
        {"total beyond signed 64 bits", "95a0" "90a0a0" "cfffffffffffffffff", "type error"},
        {"not an array", "81a162a163", "type error"},
        {"entries not an array", "92a0" "a0", "type error"},
        {"a platform id that is not a text", "92a0" "91" "9201" "94a17a" "80" "00" "81ab506c6174666f726d49647381a17301",
         "type error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readReply(bytesOfHex(c.hex)), c.read);
    }
    // The shortest reply tried, a single element: with the entries missing too, the board name is
    // still read and the rest stays at its defaults.
    EXPECT_EQ(readReply(arrayOf(std::string("b"))), "board=b next= prev= total=0 entries=0");
}

}  // namespace leaderboards_test
