// The sign-in's wire records: the login answer as the server may send it (short, long, wrong kinds,
// truncated, lying sizes) and the credentials as the server receives them.
#include <gtest/gtest.h>

#include <msgpack.hpp>

#include "foundation/ByteStream.h"
#include "plugins/users/Users.h"

namespace {

using namespace Galewind;
using namespace Galewind::Users;

// Runs the callback against a packer that writes into a local buffer and returns a copy of the
// bytes, so the result stays valid after the buffer is gone.
template <class Pack>
std::vector<uint8_t> packed(Pack&& pack)
{
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    pack(packer);
    return std::vector<uint8_t>(buffer.data(), buffer.data() + buffer.size());
}

TEST(LoginResultReader, ReadsWhatTheArrayHoldsAndRefusesWrongKinds)
{
    using Packer = msgpack::packer<msgpack::sbuffer>;
    const std::map<std::string, std::string> auths{{"test", "u1"}};
    // A row with refused set stops there: its expected fields keep their defaults and are not
    // compared.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool refused;
        bool success = false;
        std::string userId = {};
        std::string username = {};
        std::map<std::string, std::string> authentications = {};
    };
    // The order on the wire is error text, success, user id, user name, authentications, then a
    // further map that is not compared. Where the array ends early, the missing fields stay false
    // or empty. The truncated row announces six elements and a two-character text but stops after
    // its 'u'. The row after it is only an array header with the count 0xffffffff and no elements
    // behind it.
    const std::vector<Case> cases = {
        {"full answer", packed([&](Packer& p) {
             p.pack_array(6), p.pack(""), p.pack(true), p.pack("u1"), p.pack("Ann"), p.pack(auths);
             p.pack(std::map<std::string, std::string>{});
         }),
         false, true, "u1", "Ann", auths},
        {"two elements: empty text and true", packed([](Packer& p) { p.pack_array(2), p.pack(""), p.pack(true); }),
         false, true, "", "", {}},
        {"empty array", packed([](Packer& p) { p.pack_array(0); }), false, false, "", "", {}},
        {"extra elements ignored", packed([](Packer& p) {
             // Eight elements, two more than the full answer has. The last two are an integer and
             // a text, and neither their presence nor their kinds make the reader refuse.
             p.pack_array(8), p.pack(""), p.pack(true), p.pack("u2"), p.pack("Bo"), p.pack_map(0), p.pack_map(0);
             p.pack(7), p.pack("x");
         }),
         false, true, "u2", "Bo", {}},
        {"nil texts read empty", packed([](Packer& p) { p.pack_array(3), p.pack_nil(), p.pack(true), p.pack_nil(); }),
         false, true, "", "", {}},
        {"success as the integer 1", packed([](Packer& p) { p.pack_array(2), p.pack(""), p.pack(1); }), true},
        {"a map, not an array", packed([](Packer& p) { p.pack_map(0); }), true},
        {"a text", packed([](Packer& p) { p.pack("ok"); }), true},
        {"user id as an integer", packed([](Packer& p) { p.pack_array(3), p.pack(""), p.pack(true), p.pack(5); }), true},
        {"authentications as an array",
         packed([](Packer& p) { p.pack_array(5), p.pack(""), p.pack(true), p.pack(""), p.pack(""), p.pack_array(0); }),
         true},
        {"truncated", {0x96, 0xa0, 0xc3, 0xa2, 'u'}, true},
        {"array claiming four billion elements", {0xdd, 0xff, 0xff, 0xff, 0xff}, true},
        {"nothing", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Any exception type counts as a refusal. The last row passes size 0, and the data pointer
        // of an empty vector may be null.
        if (c.refused) {
            EXPECT_ANY_THROW(readLoginResult(c.bytes.data(), c.bytes.size()));
            continue;
        }
        const LoginResult result = readLoginResult(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(result.success, c.success);
        EXPECT_EQ(result.userId, c.userId);
        EXPECT_EQ(result.username, c.username);
        EXPECT_EQ(result.authentications, c.authentications);
    }
}

TEST(LoginResultReader, AnErrorTextComesBackWhole)
{
    // 300 characters is past 255, so msgpack writes the length in two bytes instead of one.
    const std::string text(300, 'e');
    const auto bytes = packed([&](msgpack::packer<msgpack::sbuffer>& p) { p.pack_array(2), p.pack(text), p.pack(false); });
    const LoginResult result = readLoginResult(bytes.data(), bytes.size());
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.errorMsg, text);
}

TEST(CredentialsWire, AnArrayOfTypeAndParametersAndTheRenewalReply)
{
    obytestream stream;
    writeAuthParameters(stream, AuthParameters{"test", {{"gameVersion.clientVersion", "1.0.0.0"}}});
    // Only the bytes up to the current position were written, so the copy ends there.
    const std::vector<uint8_t> bytes(stream.startPtr(), stream.startPtr() + stream.currentPosition());
    ASSERT_FALSE(bytes.empty());
    // 0x92 is msgpack's header for an array of two elements: the type, then the parameters.
    EXPECT_EQ(bytes[0], 0x92);
    // The handle owns the memory that the unpacked object points into, so it has to live until
    // convert has filled the tuple.
    msgpack::object_handle handle = msgpack::unpack(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::tuple<std::string, std::map<std::string, std::string>> read;
    handle.get().convert(read);
    EXPECT_EQ(std::get<0>(read), "test");
    EXPECT_EQ(std::get<1>(read).at("gameVersion.clientVersion"), "1.0.0.0");

    obytestream renewal;
    writeRenewCredentialsParameters(renewal, RenewCredentialsParameters{});
    // An array of one element, which is an empty map: the default parameters still send the map
    // rather than leaving it out.
    EXPECT_EQ(std::vector<uint8_t>(renewal.startPtr(), renewal.startPtr() + renewal.currentPosition()),
              (std::vector<uint8_t>{0x91, 0x80}));
}

}  // namespace
