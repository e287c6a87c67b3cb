// The local test backend as a program: options, ready line, links, events, commands and its end.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <signal.h>

#include <cpprest/http_client.h>
#include <cpprest/json.h>
#include <msgpack.hpp>

#include <fstream>
#include <functional>
#include <map>

#include "../kit/ports.h"
#include "../kit/raw_peer.h"
#include "support/test_backend.h"
#include "support/test_support.h"

namespace {

using backendkit::RawPeer;
using mf2test::TestBackend;
using Bytes = std::vector<uint8_t>;

// A raw client linked to the backend, with the opened event read.
struct Linked {
    // Links, then waits for the accept and the event in that order. A constructor cannot use the
    // ASSERT macros, as they return from the function, so failures are recorded with EXPECT and a
    // test that needs the link checks `opened` itself.
    explicit Linked(TestBackend& backend, int family = AF_INET) : peer(family)
    {
        const bool v6 = family == AF_INET6;
        // Each family has its own port unless one was given for both, so address and port are
        // chosen together.
        EXPECT_TRUE(peer.connect(v6 ? "::1" : "127.0.0.1", v6 ? backend.raknet6Port() : backend.raknetPort()));
        EXPECT_FALSE(peer.waitFor(ID_CONNECTION_REQUEST_ACCEPTED).empty());
        // Read right after the accept arrived, so the last sender is the backend; later sends and
        // closes are addressed with this id.
        server = peer.lastSender;
        // Reading the event here lets a second Linked on the same backend get its own "opened",
        // with the next client number.
        opened = backend.waitForEvent("opened");
    }
    RawPeer peer;
    RakNet::RakNetGUID server;
    // Empty when the backend did not report the link.
    std::optional<mf2test::BackendEvent> opened;
};

TEST(TestBackendProgram, ABadOptionIsNamedWithExitCodeTwoAndNoReadyLine)
{
    // Each row pairs the arguments with text the error output must contain. Several values sit
    // just past a limit: 70000 for a port, 256 for one byte, loss=101 for a percentage, and
    // seed=4294967296, which is 2^32 and one too many for 32 bits. The link texts also cover a
    // missing key, a repeated key, an unknown key and a trailing comma, and the addresses a host
    // name, three octets and a bracketed form.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--bogus"}, "'--bogus'"},
        {{"--raknet-port"}, "'--raknet-port' needs a value"},
        {{"--raknet-port", "70000"}, "'70000' for option '--raknet-port'"},
        {{"--raknet-port", "12ab"}, "'12ab' for option '--raknet-port'"},
        {{"--raknet-port", "-1"}, "'-1' for option '--raknet-port'"},
        {{"--no-connection-result", "extra"}, "'extra'"},
        {{"--max-clients", "0"}, "'0' for option '--max-clients'"},
        {{"--max-clients", "4097"}, "'4097' for option '--max-clients'"},
        {{"--max-clients", "two"}, "'two' for option '--max-clients'"},
        {{"--first-scene-handle", "256"}, "'256' for option '--first-scene-handle'"},
        {{"--first-scene-handle", "-3"}, "'-3' for option '--first-scene-handle'"},
        {{"--scenes"}, "'--scenes' needs a value"},
        {{"--p2p-link", "delay=10,jitter=5"}, "'delay=10,jitter=5' for option '--p2p-link'"},
        {{"--p2p-link", "delay=10,jitter=5,loss=101"}, "'--p2p-link'"},
        {{"--p2p-link", "delay=10001,jitter=0,loss=0"}, "'--p2p-link'"},
        {{"--p2p-link", "delay=-1,jitter=0,loss=0"}, "'--p2p-link'"},
        {{"--p2p-link", "delay=x,jitter=0,loss=0"}, "'--p2p-link'"},
        {{"--p2p-link", "delay=10,delay=20,jitter=0,loss=0"}, "'--p2p-link'"},
        {{"--p2p-link", "delay=10,jitter=0,loss=0,bogus=1"}, "'--p2p-link'"},
        {{"--p2p-link", "delay=10,jitter=0,loss=0,"}, "'--p2p-link'"},
        {{"--p2p-link", "delay=10,jitter=0,loss=0,dup=100,seed=4294967296"}, "'--p2p-link'"},
        {{"--p2p-link", "delay=10,jitter=0,loss=0,outage=60001"}, "'--p2p-link'"},
        {{"--p2p-link", ""}, "'--p2p-link'"},
        {{"--listen", "localhost"}, "'localhost' for option '--listen'"},
        {{"--listen", "10.77.0"}, "'10.77.0' for option '--listen'"},
        {{"--listen", "[::1]"}, "'[::1]' for option '--listen'"},
        {{"--listen"}, "'--listen' needs a value"},
        {{"--public-address", "a b"}, "'a b' for option '--public-address'"},
    };
    mf2test::TempDir folder;
    for (const auto& [args, message] : cases) {
        const auto result = mf2test::run_program(mf2test::testBackendBinary(), args, {}, folder.path(), 10000);
        // 2 stands for a bad option or input file; a port that cannot be taken ends the program
        // with 1 instead, as a later test expects.
        EXPECT_EQ(result.exit_code, 2) << args[0];
        EXPECT_EQ(result.out, "") << args[0];
        EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
    }
}

TEST(TestBackendProgram, AScenesFileThatCannotBeReadIsNamedWithItsPlace)
{
    mf2test::TempDir folder;
    // The first content is broken JSON and is placed by its line. The others are valid JSON with
    // wrong content and are placed by scene, procedure or the offending text: metadata must be
    // text, and 70000 does not fit a 16-bit handle. In the fourth, "ask" is valid, so the message
    // has to pick out "shout".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{\"lobby\": {\"routes\": [}\n", "Line 1"},
        {"{\"lobby\": {\"metadata\": {\"a\": 5}}}", "scene 'lobby'"},
        {"{\"lobby\": {\"routes\": [{\"name\": \"chat\", \"handle\": 70000}]}}", "route handle outside"},
        {"{\"lobby\": {\"procedures\": {\"ask\": \"value:c3\", \"odd\": \"shout\"}}}", "unknown behaviour 'shout'"},
        {"{\"lobby\": {\"procedures\": {\"ask\": 3}}}", "procedure 'ask'"},
    };
    for (const auto& [content, place] : cases) {
        const std::string path = folder.path() + "/scenes.json";
        // The temporary stream is destroyed at the end of this statement, which writes the file
        // out and closes it before the program reads it. Each round replaces the previous content.
        std::ofstream(path, std::ios::trunc) << content;
        const auto result =
            mf2test::run_program(mf2test::testBackendBinary(), {"--scenes", path}, {}, folder.path(), 10000);
        EXPECT_EQ(result.exit_code, 2) << content;
        EXPECT_EQ(result.out, "") << content;
        EXPECT_NE(result.err.find("'" + path + "'"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(place), std::string::npos) << result.err;
    }
    // A file that does not exist gets the same exit code as one with bad content, and is also
    // named.
    const auto missing =
        mf2test::run_program(mf2test::testBackendBinary(), {"--scenes", folder.path() + "/none.json"}, {}, folder.path(), 10000);
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_NE(missing.err.find("none.json"), std::string::npos) << missing.err;
}

TEST(TestBackendProgram, AUsersFileThatCannotBeReadIsNamedWithItsPlace)
{
    mf2test::TempDir folder;
    // Users are counted from 1 in the messages. A storefront id may be a number or decimal text,
    // but has to be above zero. Duplicates are found by value and not by spelling: the number 5
    // and the text "5" in the last row are the same id.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[{\"id\": \"a\", \"name\": \"A\"},\n {\"id\": }]", "Line 2"},
        {"{\"id\": \"a\", \"name\": \"A\"}", "not an array"},
        {"[{\"id\": \"a\", \"name\": \"A\"}, {\"id\": \"b\"}]", "user 2: no text 'name'"},
        {"[{\"id\": 7, \"name\": \"A\"}]", "user 1: no text 'id'"},
        {"[\"a\"]", "user 1: not an object"},
        {"[{\"id\": \"a\", \"name\": \"A\"}, {\"id\": \"a\", \"name\": \"B\"}]", "id 'a' given twice"},
        {"[{\"id\": \"a\", \"name\": \"A\", \"storefront\": \"12x\"}]", "user 1: 'storefront' is not a decimal id"},
        {"[{\"id\": \"a\", \"name\": \"A\", \"storefront\": -4}]", "user 1: 'storefront' is not a decimal id"},
        {"[{\"id\": \"a\", \"name\": \"A\", \"storefront\": \"0\"}]", "user 1: 'storefront' is not a decimal id"},
        {"[{\"id\": \"a\", \"name\": \"A\", \"storefront\": 5}, {\"id\": \"b\", \"name\": \"B\", \"storefront\": \"5\"}]",
         "user 2: storefront id 5 given twice"},
    };
    for (const auto& [content, place] : cases) {
        const std::string path = folder.path() + "/users.json";
        std::ofstream(path, std::ios::trunc) << content;
        const auto result =
            mf2test::run_program(mf2test::testBackendBinary(), {"--users", path}, {}, folder.path(), 10000);
        EXPECT_EQ(result.exit_code, 2) << content;
        EXPECT_EQ(result.out, "") << content;
        // The path is checked together with its kind, so the message tells which of the input
        // files is at fault.
        EXPECT_NE(result.err.find("users file '" + path + "'"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(place), std::string::npos) << result.err;
    }
    // The remaining bad values need no file content: a missing users file and login modes that do
    // not parse. Every row has two items, so args[1] is the value that must be named.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--users", folder.path() + "/none.json"}, {"--login", "refuse"}, {"--login", "error-first:x"},
             {"--login", "delay:"}, {"--login", "sometimes"}}) {
        const auto result = mf2test::run_program(mf2test::testBackendBinary(), args, {}, folder.path(), 10000);
        EXPECT_EQ(result.exit_code, 2) << args[1];
        EXPECT_NE(result.err.find(args[1]), std::string::npos) << result.err;
    }
}

TEST(TestBackendProgram, ReadyLineNamesAFreePortPerFamilyOrTheGivenOneOnBoth)
{
    TestBackend anyPorts;
    ASSERT_TRUE(anyPorts.ready()) << anyPorts.errorOutput();
    // The ready line writes IPv4 as address:port but IPv6 as address|port, since colons already
    // occur inside an IPv6 address.
    EXPECT_EQ(anyPorts.readyLine(), "testbackend ready raknet=127.0.0.1:" + std::to_string(anyPorts.raknetPort()) +
                                         " raknet6=::1|" + std::to_string(anyPorts.raknet6Port()) +
                                         " http=" + anyPorts.httpEndpoint());
    // rfind with position 0 can match at the very start alone, which makes it a prefix test; the
    // same form is used throughout this file.
    EXPECT_EQ(anyPorts.httpEndpoint().rfind("http://127.0.0.1:", 0), 0u);
    EXPECT_NE(anyPorts.raknetPort(), 0);
    EXPECT_NE(anyPorts.raknet6Port(), 0);

    // One number has to be free for IPv4 and IPv6 alike, because a given port is used for both.
    const uint16_t port = backendkit::freePortOnBothFamilies();
    ASSERT_NE(port, 0);
    TestBackend fixed({"--raknet-port", std::to_string(port)});
    ASSERT_TRUE(fixed.ready()) << fixed.errorOutput();
    EXPECT_EQ(fixed.raknetPort(), port);
    EXPECT_EQ(fixed.raknet6Port(), port);

    // The port is now held: a second backend on it fails without a ready line.
    TestBackend second({"--raknet-port", std::to_string(port)}, 5000);
    EXPECT_FALSE(second.ready());
    // A port in use is a failure at run time, so the code is 1 and not the 2 of a bad option.
    EXPECT_EQ(second.waitExit(), 1);
    EXPECT_NE(second.errorOutput().find(std::to_string(port)), std::string::npos) << second.errorOutput();
}

TEST(TestBackendProgram, LinksAreNumberedGetTheConnectionResultAndPayloadsAreReported)
{
    TestBackend backend;
    ASSERT_TRUE(backend.ready()) << backend.errorOutput();
    Linked first(backend);
    ASSERT_TRUE(first.opened);
    EXPECT_EQ(first.opened->number("client"), 1);
    // The link's address is written address|port for IPv4 too, unlike the raknet address in the
    // ready line.
    EXPECT_EQ((*first.opened)["address"].rfind("127.0.0.1|", 0), 0u) << first.opened->line;
    // The connection result is a message of just its id, 140, which is 8c in the event's hex.
    EXPECT_EQ(first.peer.waitFor(140), Bytes{140});
    EXPECT_TRUE(backend.waitForEvent("sent", {{"client", "1"}, {"id", "140"}, {"bytes", "8c"}}));

    // Numbers follow the order of linking across both families, so the IPv6 link is client 2.
    Linked second(backend, AF_INET6);
    ASSERT_TRUE(second.opened);
    EXPECT_EQ(second.opened->number("client"), 2);
    EXPECT_EQ((*second.opened)["address"].rfind("::1|", 0), 0u) << second.opened->line;
    EXPECT_EQ(second.peer.waitFor(140), Bytes{140});

    // A system request shows its type and its little-endian request id; other ids only their bytes.
    first.peer.send({134, 8, 0x02, 0x01, 0xa0}, first.server);
    auto request = backend.waitForEvent("received", {{"client", "1"}});
    ASSERT_TRUE(request);
    EXPECT_EQ(request->number("id"), 134);
    EXPECT_EQ(request->number("type"), 8);
    // The payload holds 02 01, low byte first, which is 0x0102.
    EXPECT_EQ(request->number("request"), 0x0102);
    // The reported bytes are the whole message, its id included: 86 is 134.
    EXPECT_EQ((*request)["bytes"], "86080201a0");
    second.peer.send({200, 255}, second.server);
    auto plain = backend.waitForEvent("received", {{"client", "2"}});
    ASSERT_TRUE(plain);
    EXPECT_EQ((*plain)["bytes"], "c8ff");
    // A field the event does not have reads as an empty text, so this shows that "type" was left
    // out.
    EXPECT_EQ((*plain)["type"], "");

    // Hex is accepted in either case, while the event writes it in lower case.
    backend.command("send 2 C8aB01");
    EXPECT_EQ(second.peer.waitFor(200), (Bytes{200, 0xab, 0x01}));
    EXPECT_TRUE(backend.waitForEvent("sent", {{"client", "2"}, {"bytes", "c8ab01"}}));

    // The true makes RakNet send a disconnection notice, so the backend learns of the close at
    // once and does not have to time the link out.
    first.peer.peer().CloseConnection(first.server, true);
    EXPECT_TRUE(backend.waitForEvent("closed", {{"client", "1"}, {"by", "client"}}));
    // After the close the number no longer names a client, so the command is answered with an
    // error event.
    backend.command("send 1 c8");
    auto refused = backend.waitForEvent("error");
    ASSERT_TRUE(refused);
    EXPECT_EQ((*refused)["message"], "no client 1");
}

TEST(TestBackendProgram, CloseSendsTheDetailsThenTheNotice)
{
    TestBackend backend;
    ASSERT_TRUE(backend.ready());
    Linked client(backend);
    // Everything after the client number is the details text, spaces included.
    backend.command("close 1 maint now");
    const Bytes details = client.peer.waitFor(115);
    // Must hold before the unpacking below, as size() - 1 on an empty message would wrap to a huge
    // length.
    ASSERT_FALSE(details.empty());
    // The first byte is the message id 115; the rest is one msgpack text.
    const auto unpacked = msgpack::unpack(reinterpret_cast<const char*>(details.data()) + 1, details.size() - 1);
    EXPECT_EQ(unpacked.get().as<std::string>(), "maint now");
    EXPECT_FALSE(client.peer.waitFor(ID_DISCONNECTION_NOTIFICATION).empty());
    EXPECT_TRUE(backend.waitForEvent("closed", {{"client", "1"}, {"by", "backend"}}));

    // Without details the 115 carries an empty text.
    Linked again(backend);
    // The first client's number is not given out again, so the new link is client 2.
    backend.command("close 2");
    // a0 is the msgpack form of a text of length 0.
    EXPECT_EQ(again.peer.waitFor(115), (Bytes{115, 0xa0}));
}

TEST(TestBackendProgram, WithoutConnectionResultNo140IsSent)
{
    TestBackend backend({"--raknet-port", "0", "--no-connection-result"});
    ASSERT_TRUE(backend.ready());
    Linked client(backend);
    ASSERT_TRUE(client.opened);
    // Shows an absence, so it has to wait out its full time; a 140 that came later than 300 ms
    // would go unnoticed.
    EXPECT_TRUE(client.peer.waitFor(140, std::chrono::milliseconds(300)).empty());
    // No fields are given, so a "sent" event for whatever message would match. A short wait is
    // enough after the 300 ms above.
    EXPECT_FALSE(backend.waitForEvent("sent", {}, 100));
}

TEST(TestBackendProgram, BadCommandsAreReportedWithTheLineEscaped)
{
    TestBackend backend;
    ASSERT_TRUE(backend.ready());
    // No client is linked, so the messages show the order of the checks: "send 1 zz" is a usage
    // error although client 1 is missing too, while the well-formed "send 1 c8" gets as far as the
    // client. Handle 256 does not fit one byte and is a usage error, but 141 is merely unknown.
    // The last row mixes quotes, a backslash, control characters and UTF-8 bytes.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"send 1 c8", "no client 1"},
        {"send 1 c", "usage: send C HEX"},
        {"send x c8", "usage: send C HEX"},
        {"send 1 zz", "usage: send C HEX"},
        {"send 1", "usage: send C HEX"},
        {"close", "usage: close C [DETAILS]"},
        {"close 4", "no client 4"},
        {"leave 1 141", "no scene 141 for client 1"},
        {"leave 1", "usage: leave C HANDLE [REASON]"},
        {"leave 1 256", "usage: leave C HANDLE [REASON]"},
        {"scene-send 1 141 chat 01", "no scene 141 for client 1"},
        {"scene-send 1 141 chat zz", "usage: scene-send C HANDLE ROUTE HEX"},
        {"scene-send 1 141", "usage: scene-send C HANDLE ROUTE HEX"},
        {"hello \"quoted\" \\ \x01 \t\xc3\xa9", "unknown command"},
    };
    for (const auto& [line, message] : cases) {
        backend.command(line);
        // Takes the very next event without filtering, so a bad line that caused an additional
        // event would upset the row after it.
        auto error = backend.nextEvent();
        ASSERT_TRUE(error) << line;
        EXPECT_EQ((*error)["event"], "error") << error->line;
        // The line must come back exactly as typed once the event's JSON escapes are undone.
        EXPECT_EQ((*error)["command"], line) << error->line;
        EXPECT_EQ((*error)["message"], message) << error->line;
    }
    // Empty and blank lines are no commands, not even unknown ones, so no event follows.
    backend.command("");
    backend.command("   ");
    EXPECT_FALSE(backend.nextEvent(100));
}

TEST(TestBackendProgram, EndsOnQuitEndOfInputOrSigtermClosingItsLinksWithNotices)
{
    // Each ending gets a fresh backend with one link, and all three must lead to the same orderly
    // end: exit code 0, a notice to the client and a "closed" event.
    const std::vector<std::pair<std::string, std::function<void(TestBackend&)>>> endings = {
        {"quit", [](TestBackend& backend) { backend.command("quit"); }},
        {"end of input", [](TestBackend& backend) { backend.closeInput(); }},
        {"SIGTERM", [](TestBackend& backend) { backend.signalGroup(SIGTERM); }},
    };
    for (const auto& [name, end] : endings) {
        TestBackend backend;
        ASSERT_TRUE(backend.ready()) << name;
        Linked client(backend);
        end(backend);
        EXPECT_EQ(backend.waitExit(), 0) << name;
        EXPECT_FALSE(client.peer.waitFor(ID_DISCONNECTION_NOTIFICATION).empty()) << name;
        // Looked for after the exit: events written before the program ended can still be read.
        EXPECT_TRUE(backend.waitForEvent("closed", {{"client", "1"}, {"by", "backend"}}, 1000)) << name;
        EXPECT_FALSE(backend.overflowed());
    }
}

TEST(TestBackendProgram, SigkillLosesTheLinkSilently)
{
    TestBackend backend;
    ASSERT_TRUE(backend.ready());
    Linked client(backend);
    // Cuts the peer's timeout to 500 ms, far below RakNet's default, so the loss is noticed
    // quickly. The unassigned address applies it to all connections.
    client.peer.peer().SetTimeoutTime(500, RakNet::UNASSIGNED_SYSTEM_ADDRESS);
    backend.signalGroup(SIGKILL);
    // -1 stands for a program that had no exit code of its own, here because a signal killed it.
    EXPECT_EQ(backend.waitExit(), -1);
    EXPECT_FALSE(client.peer.waitFor(ID_CONNECTION_LOST).empty());
    // The loss has already been reported, so a short look is enough to show that no notice came
    // with it.
    EXPECT_TRUE(client.peer.waitFor(ID_DISCONNECTION_NOTIFICATION, std::chrono::milliseconds(10)).empty());
}

// 134, the type, the little-endian id, then the payload's bytes.
Bytes systemRequest(uint8_t type, uint16_t id, const std::string& payload = "")
{
    // For example, type 8 with id 0x0102 starts 134, 8, 2, 1.
    Bytes bytes{134, type, static_cast<uint8_t>(id & 0xFF), static_cast<uint8_t>(id >> 8)};
    for (char c : payload) bytes.push_back(static_cast<uint8_t>(c));
    return bytes;
}

// Packs one value as msgpack. The result is built from pointer and length, so zero bytes inside it
// are kept.
template <class T>
std::string packed(const T& value)
{
    msgpack::sbuffer buffer;
    msgpack::pack(buffer, value);
    return std::string(buffer.data(), buffer.size());
}

// Request type 0 with id 1, so the message starts 134, 0, 1, 0; the map that follows carries the
// token under "encryption".
Bytes metadataRequest(const std::string& encryptionToken)
{
    return systemRequest(0, 1, packed(std::map<std::string, std::string>{{"encryption", encryptionToken}}));
}

// The text of a 115 or 139 message after its id (and, for 139, its request id).
std::string messageText(const Bytes& message, std::size_t offset)
{
    // A message that never came is empty and gives "", so the caller's comparison fails with
    // readable text instead of an unpack exception.
    if (message.size() <= offset) return "";
    // The offset is 1 for a 115, past its id, and 3 for a 139, past its id and the two bytes of
    // the request id.
    return msgpack::unpack(reinterpret_cast<const char*>(message.data()) + offset, message.size() - offset)
        .get()
        .as<std::string>();
}

// What a real server refuses, the backend refuses too, each with its answer or event.
TEST(TestBackendProgram, RefusesWhatAServerWould)
{
    using web::http::methods;
    TestBackend backend({"--raknet-port", "0", "--http-port", "0"});
    ASSERT_TRUE(backend.ready()) << backend.errorOutput();
    web::http::client::http_client http(backend.httpEndpoint());
    const std::string tokenPath = "/acc/app/scenes/lobby/token";
    // Sends the token request with or without each of its two headers and blocks until the
    // response is there.
    auto tokenRequest = [&](bool version, bool accept) {
        web::http::http_request request(methods::POST);
        request.set_request_uri(tokenPath);
        if (version) request.headers().add("x-version", "3");
        if (accept) request.headers().add("Accept", "application/json");
        return http.request(request).get();
    };

    // HTTP: the token request needs the client's headers; unknown paths are not found.
    const struct {
        bool version, accept;
        // The headers expected in the event: comma-separated, x-version before Accept.
        const char* missing;
    } headerCases[] = {{false, false, "x-version,Accept"}, {true, false, "Accept"}, {false, true, "x-version"}};
    for (const auto& c : headerCases) {
        EXPECT_EQ(tokenRequest(c.version, c.accept).status_code(), 400) << c.missing;
        EXPECT_TRUE(backend.waitForEvent("http-refused", {{"path", tokenPath}, {"missing", c.missing}})) << c.missing;
    }
    EXPECT_EQ(http.request(methods::GET, "/nothing").get().status_code(), 404);
    // A known path next to the unknown one, so the 404 above cannot come from a server that
    // answers nothing.
    EXPECT_EQ(http.request(methods::GET, "/info").get().status_code(), 200);
    const auto issued = web::json::value::parse(tokenRequest(true, true).extract_string().get());
    // Used on two links below: the first use keys the link, the second is refused.
    const std::string encryptionToken = issued.at("encryption").at("token").as_string();

    // An encryption token that was never issued: 115 with the reason, then the link closes.
    Linked unknown(backend);
    unknown.peer.send(metadataRequest("bogus"), unknown.server);
    // The reason comes before the disconnection, so the client can still read why it is being
    // dropped.
    EXPECT_EQ(messageText(unknown.peer.waitFor(115), 1), "Unknown encryption token");
    EXPECT_FALSE(unknown.peer.waitFor(ID_DISCONNECTION_NOTIFICATION).empty());
    EXPECT_TRUE(backend.waitForEvent("closed", {{"client", "1"}, {"by", "backend"}}));

    // The issued token keys the link; a plain request after that is refused and not answered.
    Linked keyed(backend);
    keyed.peer.send(metadataRequest(encryptionToken), keyed.server);
    // 138 answers the request: after the message id come the request id 1, low byte first, and one
    // zero byte.
    EXPECT_EQ(keyed.peer.waitFor(138), (Bytes{138, 1, 0, 0}));
    EXPECT_TRUE(backend.waitForEvent("session-key", {{"client", "2"}, {"known", "1"}}));
    // Sent unencrypted although the link now has a key; that alone makes the backend refuse it,
    // whatever the request holds.
    keyed.peer.send(systemRequest(1, 2), keyed.server);
    EXPECT_TRUE(backend.waitForEvent("refused", {{"client", "2"}, {"id", "134"}, {"reason", "plain message after the key"}}));
    // Neither an error (139) nor a 135 may come back. The first wait gives an answer its time, so
    // the second can be short.
    EXPECT_TRUE(keyed.peer.waitFor(139, std::chrono::milliseconds(300)).empty());
    EXPECT_TRUE(keyed.peer.waitFor(135, std::chrono::milliseconds(10)).empty());

    // The same token on a second link counts as unknown.
    Linked reused(backend);
    // A token works once: the link above used it up, so here it gets the same reason as one that
    // was never issued.
    reused.peer.send(metadataRequest(encryptionToken), reused.server);
    EXPECT_EQ(messageText(reused.peer.waitFor(115), 1), "Unknown encryption token");

    // A session token no backend issued.
    Linked session(backend);
    session.peer.send(systemRequest(14, 7, packed(std::string("session-bogus"))), session.server);
    // This refusal comes as a 139 reply to request 7, not as a 115, so the text starts at offset
    // 3.
    EXPECT_EQ(messageText(session.peer.waitFor(139), 3), "Invalid session token");

    // --lenient handles the plain request after the key.
    TestBackend lenient({"--raknet-port", "0", "--http-port", "0", "--lenient"});
    ASSERT_TRUE(lenient.ready()) << lenient.errorOutput();
    // The second backend is its own program with its own HTTP port, and it knows just the tokens
    // it issued itself, so a new one is fetched from it.
    web::http::client::http_client lenientHttp(lenient.httpEndpoint());
    web::http::http_request request(methods::POST);
    request.set_request_uri(tokenPath);
    request.headers().add("x-version", "3");
    request.headers().add("Accept", "application/json");
    const auto lenientToken = web::json::value::parse(lenientHttp.request(request).get().extract_string().get());
    Linked handled(lenient);
    handled.peer.send(metadataRequest(lenientToken.at("encryption").at("token").as_string()), handled.server);
    EXPECT_FALSE(handled.peer.waitFor(138).empty());
    // The same plain request that the strict backend above left unanswered.
    handled.peer.send(systemRequest(1, 2), handled.server);
    EXPECT_FALSE(handled.peer.waitFor(135).empty());  // the error reply, sealed under the key
}

// An IPv4 address of this machine besides loopback; "" when it has none.
std::string ownIpv4Address()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return "";
    std::string found;
    // Stops at the first address found; if there are several, the system's list order decides.
    for (ifaddrs* entry = list; entry && found.empty(); entry = entry->ifa_next) {
        // An interface may have no address at all, so the pointer is tested before the family is
        // read.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        // INET_ADDRSTRLEN has room for the longest dotted address and its closing zero.
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof text);
        // The whole 127. range is loopback, not just 127.0.0.1.
        if (std::string(text).rfind("127.", 0) != 0) found = text;
    }
    // Frees the whole list, so the address has to be copied into `found` first. The early return
    // above happens when getifaddrs failed and there is no list to free.
    freeifaddrs(list);
    return found;
}

// The federation document's endpoint and a scene token's RakNet endpoint, asked at `base`.
std::pair<std::string, std::string> namedEndpoints(const std::string& base)
{
    web::http::client::http_client http(base);
    // Each step blocks until its response is complete, and at() throws when a field is missing, so
    // an unexpected document fails the test.
    const auto federation = web::json::value::parse(http.request(web::http::methods::GET, "/_federation").get().extract_string().get());
    web::http::http_request request(web::http::methods::POST);
    request.set_request_uri("/acc/app/scenes/lobby/token");
    request.headers().add("x-version", "3");
    request.headers().add("Accept", "application/json");
    const auto token = web::json::value::parse(http.request(request).get().extract_string().get());
    // The first entry of each endpoint list is taken; further ones are not looked at.
    return {federation.at("current").at("endpoints").at(0).as_string(),
            token.at("endpoints").at("raknet").at(0).as_string()};
}

// The listen address decides where both sides listen and what the ready line names; the federation
// document and scene tokens name the address the client reached, with the ports as before.
TEST(TestBackendListen, ServesOnTheListenAddressAndNamesTheAddressTheClientReached)
{
    for (const char* listen : {"127.0.0.1", "all"}) {
        SCOPED_TRACE(listen);
        TestBackend backend({"--raknet-port", "0", "--listen", listen});
        ASSERT_TRUE(backend.ready()) << backend.errorOutput();
        // With "all", too, the ready line names loopback, an address that can be connected to, and
        // no wildcard.
        EXPECT_EQ(backend.raknetEndpoint(), "127.0.0.1:" + std::to_string(backend.raknetPort()));
        EXPECT_EQ(backend.raknet6Endpoint(), "::1|" + std::to_string(backend.raknet6Port()));
        // ASSERT, because the endpoint is used as the base of the requests that follow.
        ASSERT_EQ(backend.httpEndpoint().rfind("http://127.0.0.1:", 0), 0u) << backend.readyLine();
        const auto [federation, raknet] = namedEndpoints(backend.httpEndpoint());
        EXPECT_EQ(federation, backend.httpEndpoint());
        EXPECT_EQ(raknet, backend.raknetEndpoint());
        Linked ipv4(backend);
        ASSERT_TRUE(ipv4.opened);
        // Listening on the IPv4 loopback does not switch IPv6 off: ::1 is reachable in both
        // rounds.
        Linked ipv6(backend, AF_INET6);
        ASSERT_TRUE(ipv6.opened);
    }

    // Reached by the machine's own address, it names that address, never loopback.
    const std::string own = ownIpv4Address();
    // Skipping ends the test here, so on such a machine the parts below, the public address
    // included, do not run. The loop above has already been checked.
    if (own.empty()) GTEST_SKIP() << "no IPv4 address besides loopback";
    TestBackend all({"--raknet-port", "0", "--listen", "all"});
    ASSERT_TRUE(all.ready()) << all.errorOutput();
    const std::string httpPort = all.httpEndpoint().substr(all.httpEndpoint().rfind(':') + 1);
    // The ready line named loopback, but the request goes to the machine's own address, and the
    // answers have to follow the request.
    EXPECT_EQ(namedEndpoints("http://" + own + ":" + httpPort),
              std::make_pair("http://" + own + ":" + httpPort, own + ":" + std::to_string(all.raknetPort())));

    // Bound to this one address, so the ready line itself must name it for both protocols.
    TestBackend specific({"--raknet-port", "0", "--listen", own});
    ASSERT_TRUE(specific.ready()) << specific.errorOutput();
    EXPECT_EQ(specific.raknetEndpoint(), own + ":" + std::to_string(specific.raknetPort()));
    EXPECT_EQ(specific.httpEndpoint().rfind("http://" + own + ":", 0), 0u) << specific.readyLine();
    EXPECT_EQ(namedEndpoints(specific.httpEndpoint()).second, specific.raknetEndpoint());
    // A bare RawPeer, because Linked connects to loopback.
    RawPeer peer;
    ASSERT_TRUE(peer.connect(own, specific.raknetPort()));
    EXPECT_FALSE(peer.waitFor(ID_CONNECTION_REQUEST_ACCEPTED).empty());
    EXPECT_TRUE(specific.waitForEvent("opened"));

    // A public address stands for every other.
    TestBackend published({"--raknet-port", "0", "--listen", "all", "--public-address", "gw.example"});
    ASSERT_TRUE(published.ready()) << published.errorOutput();
    const std::string publishedPort = published.httpEndpoint().substr(published.httpEndpoint().rfind(':') + 1);
    // Asked through loopback, yet both endpoints carry the public name; the ports stay the ones
    // really listened on.
    EXPECT_EQ(namedEndpoints(published.httpEndpoint()),
              std::make_pair("http://gw.example:" + publishedPort, "gw.example:" + std::to_string(published.raknetPort())));
}

// Two raw peers that a pairing drives: the host (client 1) and the client (client 2), answering the
// backend's requests as the rules below say. They record the listener endpoint of each request 7.
struct PairedPeers {
    // The ping for a request 7 naming this listener endpoint; the answer of request 9.
    std::function<int(const std::string& listener)> ping = [](const std::string&) { return 0; };
    // When false, every request 9 is answered with an error, so no direct link comes about.
    bool connects = true;
    std::vector<std::string> hostEndpoints;  // the host's request-5 answer
    std::vector<std::string> pinged;         // listeners of the requests 7, in order
    // Counts each request 9 from either peer, refused ones included.
    int connectAttempts = 0;

    explicit PairedPeers(TestBackend& backend) : host(backend), client(backend) {}

    // Answers the backend until the client's request 3 (with the token) is answered; its reply.
    Bytes pair(TestBackend& backend, int timeoutMs = 60000)
    {
        // The token is made for client 1, the host; client 2 presents it in its request 3.
        backend.command("p2p-token 1");
        const auto token = backend.waitForEvent("p2p-token");
        // An empty result tells the caller that the pairing got no answer; the tests check for it
        // before they read reply[0].
        if (!token) return {};
        client.peer.send(systemRequest(3, 0x42, packed((*token)["token"])), client.server);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // One thread plays both peers. While the client's request is open the backend sends
        // requests to both, so they are served in turn, with very short waits, until a reply turns
        // up.
        while (std::chrono::steady_clock::now() < end) {
            answer(host);
            answer(client);
            const Bytes reply = client.peer.waitFor(137, std::chrono::milliseconds(1));
            if (!reply.empty()) return reply;
            // A refusal is returned as well, so the caller tells the two apart by the first byte:
            // 137 for success, 139 for an error.
            const Bytes error = client.peer.waitFor(139, std::chrono::milliseconds(1));
            if (!error.empty()) return error;
        }
        return {};
    }

    void answer(Linked& peer)
    {
        // Handles at most one request per call, and the short wait keeps one idle peer from
        // holding up the other.
        const Bytes request = peer.peer.waitFor(134, std::chrono::milliseconds(2));
        // Covers the empty message of a timeout too; a request has at least its id, its type and
        // two bytes of request id.
        if (request.size() < 4) return;
        const uint8_t type = request[1];
        // Copies the request id back as it came, which is how the reply is matched to its request.
        Bytes reply{137, request[2], request[3]};
        // Types without a case below, such as request 12 for the relay, are answered with nil, and
        // that counts as success.
        std::string body = packed(msgpack::type::nil_t());
        if (type == 5) {
            // The host alone offers endpoints. The peers are told apart by address, so `peer` has
            // to be one of this object's two members.
            body = packed(&peer == &host ? hostEndpoints : std::vector<std::string>{});
        } else if (type == 7) {
            const auto pairing = msgpack::unpack(reinterpret_cast<const char*>(request.data()) + 4, request.size() - 4);
            // The listener endpoint is the first item of the third element of the request's array.
            pinged.push_back(pairing.get().via.array.ptr[2].via.array.ptr[0].as<std::string>());
            body = packed(ping(pinged.back()));
        } else if (type == 9) {
            ++connectAttempts;
            if (!connects) {
                // The message id is swapped for the error's while the request id stays in place,
                // and the body becomes the error text.
                reply[0] = 139;
                body = packed(std::string("connect failed"));
            } else {
                body = packed(true);
            }
        }
        reply.insert(reply.end(), body.begin(), body.end());
        peer.peer.send(reply, peer.server);
    }

    // Needs a link that was reported: reading `opened` while it is empty is undefined, so the
    // tests assert both before they call this.
    std::string linkOf(Linked& peer) const { return (*peer.opened)["address"]; }

    // Members are built in the order they are declared, so the host links first and becomes client
    // 1. Swapping these two would swap the numbers that pair() and the tests rely on.
    Linked host;
    Linked client;
};

// The backend tries the host's candidates in order, the address its link comes from first, then its
// request-5 endpoints (a malformed one skipped), and links the pair at the first that answers a ping.
TEST(TestBackendP2P, TheFirstCandidateThatAnswersAPingIsChosenAndAClientsCloseReachesTheOther)
{
    TestBackend backend;
    ASSERT_TRUE(backend.ready()) << backend.errorOutput();
    PairedPeers peers(backend);
    ASSERT_TRUE(peers.host.opened && peers.client.opened);
    // The second entry is the one that will answer. The third repeats the host's link address.
    peers.hostEndpoints = {"not-an-endpoint", "10.255.255.1|9", peers.linkOf(peers.host)};
    // -1 means that no pong came; 3 is a ping that was answered.
    peers.ping = [](const std::string& listener) { return listener == "10.255.255.1|9" ? 3 : -1; };
    const Bytes reply = peers.pair(backend);
    ASSERT_FALSE(reply.empty());
    ASSERT_EQ(reply[0], 137) << messageText(reply, 3);
    // The link address was tried first, the malformed entry was left out, and the search stopped
    // at the first answer.
    EXPECT_EQ(peers.pinged, (std::vector<std::string>{peers.linkOf(peers.host), "10.255.255.1|9"}));
    const auto p2p = backend.waitForEvent("p2p");
    ASSERT_TRUE(p2p);
    EXPECT_EQ((*p2p)["kind"], "direct");
    EXPECT_EQ((*p2p)["listener"], "10.255.255.1|9");
    EXPECT_EQ((*p2p)["endpoint"], peers.linkOf(peers.client));
    EXPECT_EQ(peers.connectAttempts, 1);

    // The client closes the session: the host is told with the same session id, and a second close
    // of it changes nothing.
    const auto result = msgpack::unpack(reinterpret_cast<const char*>(reply.data()) + 3, reply.size() - 3);
    // The reply's payload is an array whose first element is the session id. It is a reference
    // into `result`, which has to stay alive while it is used.
    const msgpack::object& sessionId = result.get().via.array.ptr[0];
    const std::string close = packed(sessionId);
    peers.client.peer.send(systemRequest(4, 0x43, close), peers.client.server);
    EXPECT_TRUE(backend.waitForEvent("p2p-closed", {{"by", "client"}, {"host", "1"}, {"client", "2"}}));
    const Bytes told = peers.host.peer.waitFor(134);
    ASSERT_GE(told.size(), 4u);
    EXPECT_EQ(told[1], 4);
    // Four bytes of message id, type and request id come first; the rest must be the session id,
    // byte for byte.
    EXPECT_EQ(std::string(told.begin() + 4, told.end()), close);
    peers.client.peer.send(systemRequest(4, 0x44, close), peers.client.server);
    // Waiting for the second close to arrive first keeps the check below from passing merely
    // because the backend had not read it yet.
    ASSERT_TRUE(backend.waitForEvent("p2p-close", {{"client", "2"}}));
    EXPECT_FALSE(backend.waitForEvent("p2p-closed", {}, 300));
}

// When no candidate answers a ping, or every connect attempt fails, the pair is linked through the
// backend's relay: request 12 to both, the set-up answered, and 58 forwarded between them.
TEST(TestBackendP2P, WithoutADirectLinkThePairFallsBackToTheRelay)
{
    const struct {
        const char* name;
        int ping;
        // The number of connect attempts expected: none when no ping is answered, three when each
        // attempt fails.
        bool connects;
        int attempts;
    } cases[] = {{"no pong", -1, true, 0}, {"connects fail", 0, false, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestBackend backend;
        ASSERT_TRUE(backend.ready()) << backend.errorOutput();
        PairedPeers peers(backend);
        ASSERT_TRUE(peers.host.opened && peers.client.opened);
        // Capturing the row by reference is enough, because `peers` is destroyed before the loop
        // moves on.
        peers.ping = [&c](const std::string&) { return c.ping; };
        peers.connects = c.connects;
        // Allows more than the default minute, since the direct ways have to fail before the relay
        // is used.
        const Bytes reply = peers.pair(backend, 90000);
        ASSERT_FALSE(reply.empty());
        // The client still gets a success: falling back to the relay is no error to it.
        ASSERT_EQ(reply[0], 137) << messageText(reply, 3);
        EXPECT_EQ(peers.connectAttempts, c.attempts);
        // Both peers were asked to set the relay up, and both answered, with the nil of answer().
        EXPECT_TRUE(backend.waitForEvent("p2p-answer", {{"type", "12"}, {"client", "1"}}, 1000));
        EXPECT_TRUE(backend.waitForEvent("p2p-answer", {{"type", "12"}, {"client", "2"}}, 1000));
        const auto p2p = backend.waitForEvent("p2p");
        ASSERT_TRUE(p2p);
        EXPECT_EQ((*p2p)["kind"], "relay");
        EXPECT_EQ((*p2p)["listener"], peers.linkOf(peers.host));

        // 58: the session id, priority, reliability, then the inner message.
        const auto result = msgpack::unpack(reinterpret_cast<const char*>(reply.data()) + 3, reply.size() - 3);
        Bytes relayed{58};
        // Packed again to the same form it had in the reply, as the relayed message names its
        // session by it.
        const std::string sessionId = packed(result.get().via.array.ptr[0]);
        relayed.insert(relayed.end(), sessionId.begin(), sessionId.end());
        // 01 is the priority and 02 the reliability; c8 07 is the inner message.
        relayed.insert(relayed.end(), {0x01, 0x02, 0xc8, 0x07});
        peers.client.peer.send(relayed, peers.client.server);
        const auto forwarded = backend.waitForEvent("relayed", {{"from", "2"}, {"to", "1"}});
        ASSERT_TRUE(forwarded);
        // The event shows the inner message without the session id and the two bytes after it.
        EXPECT_EQ((*forwarded)["bytes"], "c807");
        EXPECT_FALSE(peers.host.peer.waitFor(58).empty());
    }
}

TEST(BackendEventParsing, FlatObjectsParseAndAnythingElseIsRefused)
{
    auto event = mf2test::parseBackendEvent(R"({"event":"x","n":-12,"t":"a\"b\\c\u0001\n","b":true})");
    ASSERT_TRUE(event);
    EXPECT_EQ((*event)["event"], "x");
    EXPECT_EQ(event->number("n"), -12);
    EXPECT_EQ((*event)["t"], "a\"b\\c\x01\n");
    // Values that are not text are kept as they were written, so true reads "true".
    EXPECT_EQ((*event)["b"], "true");
    // A missing number reads -1, which cannot be told from a real -1; check that the field is
    // there when that matters.
    EXPECT_EQ(event->number("missing"), -1);
    // Cut-off objects, a missing value, a missing colon, text after the end, an array, and a ready
    // line, which is no event.
    for (const char* bad : {"", "{", "{\"a\":}", "{\"a\":\"b}", "{\"a\" \"b\"}", "{\"a\":1}x", "[1]",
                            "testbackend ready raknet=127.0.0.1:1"}) {
        EXPECT_FALSE(mf2test::parseBackendEvent(bad)) << bad;
    }
}

}  // namespace
