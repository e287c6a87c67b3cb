// The msgpack records of scene connections and peer-to-peer exchanges, byte for byte, and the
// refusal of malformed or hostile input.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "address_space_limit.h"
#include "scenes/SceneMessages.h"
#include "foundation/Serializer.h"
#include "p2p/P2PMessages.h"
#include "scenes/SceneAddress.h"

namespace {

using namespace Galewind;
using Bytes = std::vector<uint8_t>;

// Element by element: g++ 12 warns falsely on the range insert here.
Bytes operator+(Bytes a, const Bytes& b)
{
    // Reserves once for both parts, so the loop below does not reallocate.
    a.reserve(a.size() + b.size());
    for (uint8_t byte : b) a.push_back(byte);
    return a;
}

// fixstr of a short text.
Bytes s(const std::string& text)
{
    Bytes bytes;
    // Holds for texts of up to 31 bytes. "Name" has 4 and gives 0xa4, but a length of 32 would
    // leave the byte at 0xa0, the header of an empty text, since that bit is already set.
    bytes.push_back(static_cast<uint8_t>(0xa0 | text.size()));
    for (char c : text) bytes.push_back(static_cast<uint8_t>(c));
    return bytes;
}

template <class T>
Bytes written(const T& value)
{
    obytestream out;
    Serializer::serialize(out, value);
    return out.bytes();
}

// Reads one value from the front and does not notice bytes left behind it, so tests that care
// about the end position use a stream or an offset of their own.
template <class T>
T readAll(const Bytes& bytes)
{
    ibytestream in(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return Serializer::deserialize<T>(in);
}

// A map of three entries in the order the writer uses: Name, Handle, Metadata. Handle 5 fits in
// the single byte 0x05 and the empty map is 0x80. It serves on its own and as an element of larger
// records.
const Bytes route5 = Bytes{0x83} + s("Name") + s("r") + s("Handle") + Bytes{0x05} + s("Metadata") + Bytes{0x80};

TEST(SceneRecords, WrittenByteForByte)
{
    // 16 is the first count that no longer fits a fixarray, which ends at 15, so the header
    // becomes 0xdc, 0x00, 0x10.
    std::vector<RouteDto> sixteen(16, RouteDto{"r", 5, {}});
    // Handles are picked around the limits of msgpack's integer forms: 100 is the one byte 0x64,
    // 200 is above 127 and needs 0xcc, 0xc8, and 300 is above 255 and needs 0xcd, 0x01, 0x2c.
    const struct {
        const char* what;
        std::function<Bytes()> write;
        Bytes expected;
    } cases[] = {
        {"route, handle 5", [] { return written(RouteDto{"r", 5, {}}); }, route5},
        {"route, handle 300",
         [] { return written(RouteDto{"r", 300, {{"k", "v"}}}); },
         Bytes{0x83} + s("Name") + s("r") + s("Handle") + Bytes{0xcd, 0x01, 0x2c} + s("Metadata") + Bytes{0x81} +
             s("k") + s("v")},
        {"scene infos request",
         [] { return written(SceneInfosRequestDto{"t", {{"a", "b"}}}); },
         Bytes{0x82} + s("Token") + s("t") + s("Metadata") + Bytes{0x81} + s("a") + s("b")},
        {"connect to scene, 16 routes",
         [&] { return Bytes(written(ConnectToSceneMsg{"t", sixteen, {}, {}})); },
         [] {
             // Built by a lambda that is called on the spot, because the route has to be repeated
             // 16 times behind the array header.
             Bytes b = Bytes{0x84} + s("Token") + s("t") + s("Routes") + Bytes{0xdc, 0x00, 0x10};
             for (int i = 0; i < 16; ++i) b = b + route5;
             return b + s("SceneMetadata") + Bytes{0x80} + s("ConnectionMetadata") + Bytes{0x80};
         }()},
        {"confirmation, handle 200", [] { return written(SceneHandle{200}); },
         Bytes{0x81} + s("SceneHandle") + Bytes{0xcc, 0xc8}},
        {"confirmation, handle 100", [] { return written(SceneHandle{100}); }, Bytes{0x81} + s("SceneHandle") + Bytes{0x64}},
        {"disconnection, handle 200", [] { return written(uint8_t(200)); }, Bytes{0xcc, 0xc8}},
        {"disconnection, handle 100", [] { return written(uint8_t(100)); }, Bytes{0x64}},
        {"p2p connect, handle 200",
         [] { return written(P2PConnectToSceneMessage{"u", 200, {RouteDto{"r", 5, {}}}, {{"a", "b"}}, {}}); },
         Bytes{0x95} + s("u") + Bytes{0xcc, 0xc8, 0x91} + route5 + Bytes{0x81} + s("a") + s("b") + Bytes{0x80}},
        {"p2p connect, handle 100", [] { return written(P2PConnectToSceneMessage{"", 100, {}, {}, {}}); },
         Bytes{0x95, 0xa0, 0x64, 0x90, 0x80, 0x80}},
        {"p2p disconnect", [] { return written(P2PDisconnectFromSceneMessage{"u", "why"}); },
         Bytes{0x92} + s("u") + s("why")},
        {"open tunnel, handle 140", [] { return written(OpenTunnelResult{true, "", 140}); },
         Bytes{0x93, 0xc3, 0xa0, 0xcc, 0x8c}},
        {"connectivity ping -1", [] { return written(int32_t(-1)); }, Bytes{0xff}},
        {"session id bytes", [] { return written(Bytes{1, 2}); }, Bytes{0xc4, 0x02, 1, 2}},
        {"text of 40 bytes (str 8)", [] { return written(std::string(40, 'x')); },
         Bytes{0xd9, 40} + Bytes(40, 'x')},
    };
    for (const auto& c : cases) {
        // A mismatch does not stop the loop, so the printed name is what tells which record
        // differs.
        EXPECT_EQ(c.write(), c.expected) << c.what;
    }
}

TEST(SceneRecords, SceneInfosAndConnectionResultReadByKey)
{
    // One route with its keys in another order than the writer's, an unknown key Extra, and no
    // Metadata, which must then read as empty.
    const Bytes routes = s("Routes") + Bytes{0x91} + Bytes{0x83} + s("Handle") + Bytes{0x03} + s("Name") +
                         s("chat") + s("Extra") + Bytes{0x01};
    // Six entries in mixed order. The unknown key with a nil value and the integer key 7 are to be
    // skipped, and the scene id comes as binary data instead of text.
    const Bytes infosAnyOrder = Bytes{0x86} + s("SelectedSerializer") + s("msgpack/array") + s("Other") +
                                Bytes{0xc0} + routes + Bytes{0x07, 0x07} + s("Metadata") + Bytes{0x81} + s("a") +
                                s("b") + s("SceneId") + Bytes{0xc4, 0x05} + Bytes{'l', 'o', 'b', 'b', 'y'};
    SceneInfosDto infos = readAll<SceneInfosDto>(infosAnyOrder);
    EXPECT_EQ(infos.sceneId, "lobby");
    EXPECT_EQ(infos.selectedSerializer, "msgpack/array");
    EXPECT_EQ(infos.metadata, (TextMap{{"a", "b"}}));
    ASSERT_EQ(infos.routes.size(), 1u);
    EXPECT_EQ(infos.routes[0], (RouteDto{"chat", 3, {}}));
    // A nil scene id is accepted, and a record without Routes gives an empty list.
    EXPECT_TRUE(readAll<SceneInfosDto>(Bytes{0x81} + s("SceneId") + Bytes{0xc0}).routes.empty());

    // The value, then bytes of the next one that stay unread.
    const Bytes result = Bytes{0x82} + s("RouteMappings") + Bytes{0x82} + s("chat") + Bytes{0xcd, 0x01, 0x2c} +
                         Bytes{0xc4, 0x01, 'x'} + Bytes{0x00} + s("SceneHandle") + Bytes{0xcc, 0xc8};
    // 0x2a is the integer 42, placed behind the record to show that the reader stops exactly at
    // the record's end.
    const Bytes withMore = result + Bytes{0x2a};
    ibytestream in(withMore.data(), static_cast<std::streamsize>(withMore.size()));
    ConnectionResult connection = Serializer::deserialize<ConnectionResult>(in);
    EXPECT_EQ(connection.sceneHandle, 200);
    // 0xcd, 0x01, 0x2c reads as 300. The second key was sent as binary data and is still taken as
    // the text "x".
    EXPECT_EQ(connection.routeMappings, (std::map<std::string, uint16_t>{{"chat", 300}, {"x", 0}}));
    EXPECT_EQ(Serializer::deserialize<int>(in), 42);
}

TEST(SceneRecords, PeerToPeerRecordsRead)
{
    // Six elements, one more than the writer produces. The nil id becomes an empty text, the route
    // has only its handle, 65535, the nil metadata value becomes an empty text, and the extra 0x2a
    // is ignored.
    const P2PConnectToSceneMessage joined = readAll<P2PConnectToSceneMessage>(
        Bytes{0x96, 0xc0, 0x07, 0x91, 0x81} + s("Handle") + Bytes{0xcd, 0xff, 0xff, 0x80, 0x81} + s("k") +
        Bytes{0xc0, 0x2a});
    EXPECT_EQ(joined, (P2PConnectToSceneMessage{"", 7, {RouteDto{"", 65535, {}}}, {}, {{"k", ""}}}));
    // Two elements, id and handle, are the least that is accepted; the other fields stay empty.
    const P2PConnectToSceneMessage twoOnly = readAll<P2PConnectToSceneMessage>(Bytes{0x92} + s("u") + Bytes{0x01});
    EXPECT_EQ(twoOnly, (P2PConnectToSceneMessage{"u", 1, {}, {}, {}}));

    // Read from a buffer at an offset: the offset moves past the message only.
    const Bytes buffer = Bytes{0xee, 0x92} + s("u") + Bytes{0xcc, 0xff, 0x01};
    std::size_t offset = 1;
    EXPECT_EQ(P2PConnectToSceneMessage::read(buffer.data(), buffer.size(), offset).sceneHandle, 255);
    EXPECT_EQ(offset, buffer.size() - 1);

    const P2PDisconnectFromSceneMessage left = readAll<P2PDisconnectFromSceneMessage>(Bytes{0x91} + s("u"));
    EXPECT_EQ(left.sceneId, "u");
    EXPECT_EQ(left.reason, "");

    // The session id arrives as text and is kept as bytes. The peer id is a 64-bit integer with
    // only its highest byte set to 1, hence 1 << 56. The unknown key's array and the integer key 1
    // have to be skipped whole to keep the following entries in step.
    const P2PSession noStatus = readAll<P2PSession>(Bytes{0x84} + s("SessionId") + s("ab") + s("RemotePeerId") +
                                                    Bytes{0xcf, 1, 0, 0, 0, 0, 0, 0, 0} + s("Unknown") +
                                                    Bytes{0x93, 1, 2, 3} + Bytes{0x01, 0x02});
    EXPECT_EQ(noStatus.sessionId, (Bytes{'a', 'b'}));
    EXPECT_EQ(noStatus.remotePeerId, 1ull << 56);
    // The value a session has when its record carries no Status.
    EXPECT_EQ(noStatus.status, 3);
    // 0xd2 introduces a signed 32-bit integer, and the lowest one must survive the reading.
    EXPECT_EQ(readAll<P2PSession>(Bytes{0x81} + s("Status") + Bytes{0xd2, 0x80, 0, 0, 0}).status, INT32_MIN);

    const P2PSessionResult session =
        readAll<P2PSessionResult>(Bytes{0x94, 0xc4, 0x01, 9, 0x00} + s("relay") + s("peer"));
    EXPECT_EQ(session.sessionId, Bytes{9});
    EXPECT_EQ(session.address, "relay");
    EXPECT_EQ(session.remoteSessionId, "peer");

    // An endpoint is an array of an address and an integer; 0xff is -1.
    const Bytes endpoint = Bytes{0x92} + s("h:1") + Bytes{0xff};
    // Eight elements: two integers, the listener's and the client's endpoint, a binary value, an
    // empty text, the signed byte 0x80, which is -128, and the listener's session id.
    const Bytes eight = Bytes{0x01, 0x02} + endpoint + endpoint + Bytes{0xc4, 0x01, 's', 0xa0, 0xd0, 0x80} +
                        Bytes{0xc4, 0x01, 'l'};
    const P2PPairing pairing8 = readAll<P2PPairing>(Bytes{0x98} + eight);
    EXPECT_EQ(pairing8.number, 2u);
    EXPECT_EQ(pairing8.listenerEndpoint.address, "h:1");
    EXPECT_EQ(pairing8.clientEndpoint.reserved, -1);
    EXPECT_EQ(pairing8.reserved3, -128);
    EXPECT_EQ(pairing8.listenerSessionId, Bytes{'l'});
    EXPECT_TRUE(pairing8.clientSessionId.empty());
    // The ninth element is optional: it fills the client's session id, which stayed empty with
    // eight, and may come as text.
    EXPECT_EQ(readAll<P2PPairing>(Bytes{0x99} + eight + s("c")).clientSessionId, Bytes{'c'});
}

// Each reader over input it must refuse with msgpack's own errors.
TEST(SceneRecords, MalformedInputRefused)
{
    using Reader = std::function<void(const Bytes&)>;
    const Reader connect = [](const Bytes& b) { readAll<P2PConnectToSceneMessage>(b); };
    const Reader infos = [](const Bytes& b) { readAll<SceneInfosDto>(b); };
    const Reader result = [](const Bytes& b) { readAll<ConnectionResult>(b); };
    const Reader session = [](const Bytes& b) { readAll<P2PSession>(b); };
    const Reader pairing = [](const Bytes& b) { readAll<P2PPairing>(b); };
    const Reader handle = [](const Bytes& b) { readAll<uint8_t>(b); };
    // Well-formed msgpack of the wrong kind or out of range. The numbers lie just past the field:
    // 256 for a one-byte handle and 65536 for a route's 16-bit handle, both of which would become
    // 0 if they were cut to size.
    const struct {
        const char* what;
        Reader read;
        Bytes input;
    } typeErrors[] = {
        {"p2p connect of one element", connect, Bytes{0x91} + s("u")},
        {"p2p connect as a map", connect, Bytes{0x80}},
        {"p2p connect, handle 256", connect, Bytes{0x92, 0xa0, 0xcd, 0x01, 0x00}},
        {"p2p connect, negative handle", connect, Bytes{0x92, 0xa0, 0xff}},
        {"p2p connect, route handle 65536", connect,
         Bytes{0x93, 0xa0, 0x01, 0x91, 0x81} + s("Handle") + Bytes{0xce, 0, 1, 0, 0}},
        {"p2p connect, metadata value an integer", connect, Bytes{0x94, 0xa0, 0x01, 0x90, 0x81, 0xa0, 0x01}},
        {"scene infos as an array", infos, Bytes{0x90}},
        {"scene infos, routes not an array", infos, Bytes{0x81} + s("Routes") + Bytes{0x80}},
        {"connection result, route mapping 70000", result,
         Bytes{0x81} + s("RouteMappings") + Bytes{0x81} + s("r") + Bytes{0xce, 0, 1, 0x11, 0x70}},
        {"connection result, handle 256", result, Bytes{0x81} + s("SceneHandle") + Bytes{0xcd, 1, 0}},
        {"connection result, mapping key an integer", result, Bytes{0x81} + s("RouteMappings") + Bytes{0x81, 1, 1}},
        {"session, status a text", session, Bytes{0x81} + s("Status") + s("x")},
        {"session, id an integer", session, Bytes{0x81} + s("SessionId") + Bytes{0x01}},
        {"pairing, endpoint a text", pairing, Bytes{0x93, 0, 0} + s("x")},
        {"close tunnel handle 256", handle, Bytes{0xcd, 1, 0}},
    };
    for (const auto& c : typeErrors) {
        // Expects type_error itself, which is not an unpack_error in msgpack, so a reader that
        // reports bad values as broken input fails here.
        EXPECT_THROW(c.read(c.input), msgpack::type_error) << c.what;
    }
    // Truncated values and containers whose headers claim more than the input holds.
    const struct {
        const char* what;
        Reader read;
        Bytes input;
    } refused[] = {
        {"truncated p2p connect", connect, Bytes{0x95} + s("u")},
        {"truncated text", infos, Bytes{0x81, 0xa7, 'S'}},
        {"array 32 of 4 billion", connect, Bytes{0xdd, 0xff, 0xff, 0xff, 0xff}},
        {"map 32 of 4 billion", infos, Bytes{0xdf, 0xff, 0xff, 0xff, 0xff}},
        {"routes of 4 billion", infos, Bytes{0x81} + s("Routes") + Bytes{0xdd, 0xff, 0xff, 0xff, 0xff}},
        {"route mappings of 4 billion", result, Bytes{0x81} + s("RouteMappings") + Bytes{0xdf, 0xff, 0xff, 0xff, 0xff}},
        {"session id of 4 GB", session, Bytes{0x81} + s("SessionId") + Bytes{0xc6, 0xff, 0xff, 0xff, 0xff}},
        {"pairing of 4 billion", pairing, Bytes{0xdd, 0xff, 0xff, 0xff, 0xff}},
        {"empty input", connect, Bytes{}},
    };
    for (const auto& c : refused) {
        // Any exception passes here; its type is checked only under the memory limit below, on
        // builds where such limits work.
        EXPECT_ANY_THROW(c.read(c.input)) << c.what;
        if (runtimetest::addressSpaceLimitsWork) {
            // Refused at once with little memory: 64 MB more address space is plenty.
            const int code = runtimetest::exitCodeUnderAddressSpaceLimit(64 << 20, [&] {
                try {
                    c.read(c.input);
                } catch (const msgpack::unpack_error&) {
                    return 0;
                } catch (...) {
                    return 2;
                }
                return 1;
            });
            EXPECT_EQ(code, 0) << c.what;
        }
    }
    // The overload that reads from a buffer is called without the stream used above, so it needs
    // its own check against a huge count.
    std::size_t offset = 0;
    const Bytes huge{0xdd, 0xff, 0xff, 0xff, 0xff};
    EXPECT_THROW(P2PConnectToSceneMessage::read(huge.data(), huge.size(), offset), msgpack::unpack_error);
}

TEST(SceneRecords, SceneUri)
{
    // The second and third parts change places: the address lists app before acc, the URI puts acc
    // first.
    EXPECT_EQ(buildSceneUri({"c1", "app", "acc", "lobby"}), "scene:/c1/acc/app/lobby");
    // Empty parts keep their slashes, so the URI has the same number of separators whatever is
    // filled in.
    EXPECT_EQ(buildSceneUri({}), "scene:////");
}

}  // namespace
