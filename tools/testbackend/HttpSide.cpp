/*
 * Answers HTTP clients with a federation document, signed scene tokens and server information, and
 * lets options distort the answer for chosen paths. The options fill an HttpSettings, which the
 * HttpSide constructor takes over; start() then opens a listener whose handler logs a request,
 * looks up its bend, builds an Answer and replies. A JSON token reply also stores a new AES key,
 * which keyFor() hands out by encryption token. One mutex guards those keys, the requests held
 * back and the RakNet settings, which handlers and outside callers share. stop() answers the held
 * requests before it closes the listener.
 */
#include "HttpSide.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include <cpprest/asyncrt_utils.h>
#include <cpprest/http_listener.h>
#include <cpprest/json.h>
#include <msgpack.hpp>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "EventLog.h"

namespace testbackend {

namespace {

using web::http::http_request;
using web::http::http_response;
using web::json::value;

// Accepts plain decimal digits only, so signs, blanks and an empty text fail. Nine digits at most
// keep std::stoi within int. A value above the limit is still written to `number`: "600001" with
// limit 600000 stores 600001 and returns false, so callers must heed the result.
bool parseNumber(const std::string& text, int limit, int& number)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    number = std::stoi(text);
    return number <= limit;
}

// One "--http PATH=..." bend: a word and, for some, a value after ':'.
struct BendWord {
    const char* word;
    bool takesValue;
    bool (*apply)(HttpBend&, const std::string&);
};

// An `apply` returns whether the argument was acceptable. The words without a value return the
// result of their assignment, which is true.
const BendWord bendWords[] = {
    {"status", true, [](HttpBend& b, const std::string& v) { return parseNumber(v, 999, b.status) && b.status >= 100; }},
    {"delay", true, [](HttpBend& b, const std::string& v) { return parseNumber(v, 600000, b.delayMs); }},
    {"never", false, [](HttpBend& b, const std::string&) { return b.never = true; }},
    {"empty", false, [](HttpBend& b, const std::string&) { return b.empty = true; }},
    {"plain", false, [](HttpBend& b, const std::string&) { return b.plain = true; }},
    {"x-version", true, [](HttpBend& b, const std::string& v) {
         // The flag is separate from the text because an empty version is a valid bend:
         // "x-version:" leaves the reply without that header.
         b.setVersion = true;
         b.version = v;
         return true;
     }},
    {"no-x-version", false, [](HttpBend& b, const std::string&) { return b.noVersion = true; }},
};

bool parseBend(const std::string& text, std::map<std::string, HttpBend>& bends)
{
    // The last '=' splits path from bend, so the path itself may contain one. "/info=delay:500"
    // gives path "/info", word "delay" and argument "500". An empty path is refused.
    const std::size_t equals = text.rfind('=');
    if (equals == std::string::npos || equals == 0) {
        return false;
    }
    const std::string spec = text.substr(equals + 1);
    const std::size_t colon = spec.find(':');
    const std::string word = spec.substr(0, colon);
    const std::string argument = colon == std::string::npos ? std::string() : spec.substr(colon + 1);
    for (const BendWord& entry : bendWords) {
        // A value must be present exactly when the word takes one: "never:1" and a bare "status"
        // both fail.
        if (word == entry.word && entry.takesValue == (colon != std::string::npos)) {
            // operator[] creates the path's bend on first use and finds it again later, so
            // repeated options for one path add up, such as a delay plus a status.
            return entry.apply(bends[text.substr(0, equals)], argument);
        }
    }
    return false;
}

// A port that was free on the IPv4 address a moment ago (the listener does not say which port it took).
uint16_t probeFreePort(const std::string& host)
{
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    if (probe < 0) {
        return 0;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    // The port in `address` is still zero here, which makes bind choose a free one; getsockname
    // then reads back which. A result of 0 means that no port was found.
    if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(probe);
    return port;
}

// The IPv4 address the HTTP listener binds: the listen address, or every address. cpprest's listener
// cannot take an IPv6 literal (it resolves the host with its brackets), so with an IPv6 listen
// address HTTP stays on 127.0.0.1.
std::string httpBindHost(const ListenAddress& listen)
{
    if (listen.kind == ListenAddress::All) return "0.0.0.0";
    return listen.kind == ListenAddress::Specific && !listen.v6 ? listen.address : "127.0.0.1";
}

// Cryptographically strong bytes, returned as a string that may contain zero bytes. A count of 0
// gives an empty string without asking OpenSSL; a failing generator throws instead of yielding
// predictable keys.
std::string randomBytes(int count)
{
    std::string bytes(static_cast<std::size_t>(count), '\0');
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1) {
        throw std::runtime_error("RAND_bytes failed");
    }
    return bytes;
}

std::string base64(const std::string& bytes)
{
    return utility::conversions::to_base64(std::vector<unsigned char>(bytes.begin(), bytes.end()));
}

// Splits at each '/' and keeps empty parts, so a leading slash yields an empty first segment:
// "/a/b" becomes "", "a", "b". Segments stay percent-encoded here, so an encoded slash doesn't
// split one.
std::vector<std::string> pathSegments(const std::string& path)
{
    std::vector<std::string> segments(1);
    for (char c : path) {
        if (c == '/') segments.emplace_back();
        else segments.back() += c;
    }
    return segments;
}

// The reply as handle() builds it up; the defaults are those of a successful JSON answer.
struct Answer {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::string version = "3";  // the reply's "x-version"; empty: none
};

}  // namespace

// The returned lambdas hold a reference to `settings`, which must therefore outlive them. Most
// store the value before judging it, so after a refused option the settings may hold the refused
// text.
std::vector<Option> httpOptions(HttpSettings& settings)
{
    return {
        {"--http-port", "N", "HTTP port on 127.0.0.1 or the --listen address (default 48080; 0: a free port)",
         [&settings](const std::string& v) { return parsePort(v, settings.port); }},
        {"--cluster-id", "ID", "the federation's current cluster (default c1)",
         [&settings](const std::string& v) { return !(settings.clusterId = v).empty(); }},
        {"--clusters", "JSON", "the federation's \"clusters\" array (default [])",
         [&settings](const std::string& v) {
             std::error_code error;
             const value parsed = value::parse(v, error);
             settings.clustersJson = v;
             return !error && parsed.is_array();
         }},
        {"--key-bytes", "N", "size of the AES keys issued with scene tokens (default 32)",
         [&settings](const std::string& v) { return parseNumber(v, 4096, settings.keyBytes); }},
        {"--server-version", "V", "the version in the server information (default 7.0.3)",
         [&settings](const std::string& v) { return (settings.serverVersion = v), true; }},
        {"--http", "PATH=BEND", "bend one path: status:N, delay:MS, never, empty, plain, x-version:V or no-x-version "
                                "(repeatable)",
         [&settings](const std::string& v) { return parseBend(v, settings.bends); }},
    };
}

// Whether a header's value list ("a, b", as repeated headers arrive) holds `value`.
bool listsValue(const std::string& values, const std::string& value)
{
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = values.find(',', start);
        std::string item = values.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // For an item of blanks only, find_first_not_of gives npos and the whole item is erased.
        // The next line then computes npos + 1, which wraps to 0, and erases nothing more.
        item.erase(0, item.find_first_not_of(' '));
        item.erase(item.find_last_not_of(' ') + 1);
        // The whole item must match, with case: "text/html, application/json" holds
        // "application/json", but "application/json;q=0.9" does not.
        if (item == value) return true;
        if (comma == std::string::npos) return false;
        start = comma + 1;
    }
}

// The request headers a client sends with a scene-token request that are absent or lack the
// client's value, comma-separated; "" when all are there.
std::string missingClientHeaders(const web::http::http_headers& headers)
{
    const std::pair<const char*, const char*> expected[] = {{"x-version", "3"}, {"Accept", "application/json"}};
    std::string missing;
    for (const auto& [name, text] : expected) {
        const auto found = headers.find(name);
        // Header names are found whatever their case. With both headers absent the result is
        // "x-version,Accept".
        if (found == headers.end() || !listsValue(found->second, text)) {
            missing += (missing.empty() ? "" : ",") + std::string(name);
        }
    }
    return missing;
}

// The state behind HttpSide. The listener's handler keeps a raw pointer to it, so it must stay
// alive and in place until the listener is closed.
struct HttpSide::Impl {
    HttpSettings settings;
    std::string url;
    uint16_t port = 0;
    LocalRoutes routes = systemRoutes();
    // Drawn anew for each instance, so a token's signature can't be reproduced by another instance
    // or a later run.
    std::string secret = randomBytes(32);
    std::unique_ptr<web::http::experimental::listener::http_listener> listener;
    mutable std::mutex mutex;
    std::map<std::string, std::string> keys;  // encryption token -> AES key
    std::vector<http_request> held;           // requests bent to "never"

    // HMAC-SHA256 of the data under `secret`, in hex. The digest is 32 bytes long, which is
    // exactly the buffer's size.
    std::string sign(const std::string& data) const
    {
        unsigned char digest[32];
        unsigned int length = 0;
        HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
             reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &length);
        return hexBytes(digest, length);
    }

    // The host named to a client that came from `remote` ("" when not asked over HTTP).
    std::string hostFor(const std::string& remote) const
    {
        return advertisedHost(settings.listen, settings.publicAddress, remote, routes);
    }

    // Built anew for each request because the endpoint depends on where the client came from. It
    // names the port that start() recorded, so it is meaningful only once the listener is open.
    std::string federation(const std::string& remote) const
    {
        value current = value::object();
        current["id"] = value::string(settings.clusterId);
        current["endpoints"] = value::array({value::string("http://" + hostAndPort(hostFor(remote), port))});
        current["tags"] = value::array();
        value document = value::object();
        document["current"] = current;
        document["clusters"] = value::parse(settings.clustersJson);
        return document.serialize();
    }

    // The JSON reply, or the bare token when the reply's x-version will not be "2" or "3".
    std::string tokenReply(const std::string& account, const std::string& application, const std::string& sceneId,
                           bool jsonForm, const std::string& remote)
    {
        msgpack::sbuffer packed;
        msgpack::packer<msgpack::sbuffer> packer(packed);
        // The map header announces four entries, so exactly four key and value pairs must follow;
        // adding a field means raising this number too.
        packer.pack_map(4);
        packer.pack("SceneId"), packer.pack(sceneId);
        packer.pack("AccountId"), packer.pack(account);
        packer.pack("Application"), packer.pack(application);
        packer.pack("Version"), packer.pack(2);
        const std::string data = base64(std::string(packed.data(), packed.size()));
        // The signature covers the base64 text, not the packed bytes, so a check must run over the
        // text before the '-'. Standard base64 has no '-', which makes the split unambiguous.
        const std::string token = data + "-" + sign(data);
        // The bare form ends here, before a key is made, so nothing is added to `keys` for it.
        if (!jsonForm) {
            return token;
        }
        const std::string key = randomBytes(settings.keyBytes);
        const std::string encryptionToken = base64(randomBytes(16));
        std::string raknetEndpoint;
        uint16_t port4 = 0, port6 = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The key is stored before the reply leaves, so keyFor() can find it as soon as a
            // client presents the token. The RakNet settings are copied under the same lock
            // because their setters may run meanwhile.
            keys[encryptionToken] = key;
            raknetEndpoint = settings.raknetEndpoint;
            port4 = settings.raknetPort4;
            port6 = settings.raknetPort6;
        }
        if (raknetEndpoint.empty()) {
            // The client's own forms: "IPv4:port", "IPv6|port".
            const std::string host = hostFor(remote);
            // The IPv6 form needs its own separator because the address already contains colons.
            // Each family has its own port, so host and port are picked together.
            raknetEndpoint = isIpv6Literal(host) ? host + "|" + std::to_string(port6) : host + ":" + std::to_string(port4);
        }
        value encryption = value::object();
        encryption["algorithm"] = value::string("aes256");
        encryption["mode"] = value::string("GCM");
        encryption["key"] = value::string(base64(key));
        encryption["token"] = value::string(encryptionToken);
        value endpoints = value::object();
        endpoints["raknet"] = value::array({value::string(raknetEndpoint)});
        value reply = value::object();
        reply["token"] = value::string(token);
        reply["endpoints"] = endpoints;
        reply["encryption"] = encryption;
        return reply.serialize();
    }

    // Runs for each request, possibly on several threads at once. The steps are ordered: log, bend
    // lookup, hold or delay, the normal answer, then the bends that override it.
    void handle(http_request request)
    {
        const std::string method = request.method();
        const std::string path = request.request_uri().path();
        std::string headers;
        for (const auto& [name, text] : request.headers()) {
            headers += name + ": " + text + "\n";
        }
        std::size_t bodyLength = 0;
        try {
            // `true` reads the body whatever its content type, where cpprest would otherwise
            // reject types that aren't text. get() blocks until the body has arrived.
            bodyLength = request.extract_string(true).get().size();
        } catch (const std::exception&) {
            // A body that cannot be read counts as none.
        }
        // Logged before any bend applies, so held, delayed and refused requests leave an event
        // too.
        writeEvent("http", {{"method", method},
                            {"path", path},
                            {"decodedPath", web::uri::decode(path)},
                            {"headers", headers},
                            {"bodyLength", static_cast<int64_t>(bodyLength)}});

        // Bends match the path as sent, still percent-encoded, so an option must spell it the same
        // way.
        const auto bent = settings.bends.find(path);
        const HttpBend bend = bent == settings.bends.end() ? HttpBend{} : bent->second;
        if (bend.never) {
            std::lock_guard<std::mutex> lock(mutex);
            // The stored copy shares its state with the request, so stop() can still answer it
            // later.
            held.push_back(request);
            return;
        }
        if (bend.delayMs > 0) {
            // Blocks the handling thread for the whole delay; the request is already logged, but
            // its answer isn't built yet.
            std::this_thread::sleep_for(std::chrono::milliseconds(bend.delayMs));
        }
        Answer answer;
        if (bend.noVersion) answer.version.clear();
        // Applied after the removal above, so a path bent with both "no-x-version" and
        // "x-version:V" sends V.
        if (bend.setVersion) answer.version = bend.version;
        const std::vector<std::string> segments = pathSegments(path);
        // "/acc/app/scenes/s1/token" splits into "", "acc", "app", "scenes", "s1", "token": six
        // segments, with the account at 1, the application at 2 and the scene at 4.
        const bool tokenPath = segments.size() == 6 && segments[3] == "scenes" && segments[5] == "token";
        std::string missing;
        if (method == "POST" && tokenPath) {
            missing = missingClientHeaders(request.headers());
        }
        // The peer's address as the accepted connection has it; the Host header is the client's to say.
        std::string remote;
        try {
            remote = request.remote_address();
        } catch (const std::exception&) {
        }
        if (method == "GET" && path == "/_federation") {
            answer.body = federation(remote);
        } else if (method == "POST" && tokenPath && !missing.empty()) {
            // The refusal gets its own event, naming the headers that were missing, besides the
            // general one above.
            writeEvent("http-refused", {{"path", path}, {"missing", missing}});
            answer.status = 400;
            answer.body.clear();
        } else if (method == "POST" && tokenPath) {
            // The form follows the version of the reply, not that of the request: bending the path
            // to "x-version:1" or "no-x-version" yields the bare token.
            const bool jsonForm = answer.version == "2" || answer.version == "3";
            answer.body = tokenReply(web::uri::decode(segments[1]), web::uri::decode(segments[2]),
                                     web::uri::decode(segments[4]), jsonForm, remote);
            answer.contentType = jsonForm ? "application/json" : "text/plain";
        } else if (method == "GET" && (path == "/" || path == "/info" || bent != settings.bends.end())) {
            // A bent path that matches nothing above also lands here on GET, so a bend such as
            // "/x=plain" has a normal body to act on instead of a 404.
            value info = value::object();
            info["name"] = value::string("testbackend");
            info["version"] = value::string(settings.serverVersion);
            answer.body = info.serialize();
        } else {
            answer.status = 404;
            answer.body.clear();
        }
        // Comes after the normal status is chosen, so it replaces a 400 or 404 as well. The body
        // stays: a token path bent to 500 still issues its token.
        if (bend.status != 0) answer.status = bend.status;
        if (bend.empty) {
            answer.body.clear();
        }
        if (bend.empty || bend.plain) {
            answer.contentType = "text/plain";
        }
        http_response response(static_cast<web::http::status_code>(answer.status));
        if (!answer.version.empty()) {
            response.headers().add("x-version", answer.version);
        }
        response.set_body(answer.body, answer.contentType);
        // Sending is asynchronous. The continuation must call get() because pplx treats a task
        // exception that nobody observes as fatal.
        request.reply(response).then([](pplx::task<void> sent) {
            try {
                sent.get();
            } catch (const std::exception&) {
                // The client went away before the answer.
            }
        });
    }
};

HttpSide::HttpSide(HttpSettings settings) : _impl(std::make_unique<Impl>())
{
    _impl->settings = std::move(settings);
    // The result is dropped; parsing here makes malformed JSON throw at construction, not later
    // while a client waits for the federation document.
    value::parse(_impl->settings.clustersJson);
}

// The listener must be closed before `_impl` goes, as its handler uses that object.
HttpSide::~HttpSide() { stop(); }

void HttpSide::start()
{
    using web::http::experimental::listener::http_listener;
    // A probed port can be taken by another program before the listener opens it: try a few.
    const int attempts = _impl->settings.port == 0 ? 5 : 1;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const std::string host = httpBindHost(_impl->settings.listen);
        const uint16_t port = _impl->settings.port == 0 ? probeFreePort(host) : _impl->settings.port;
        const std::string url = "http://" + hostAndPort(host, port);
        auto listener = std::make_unique<http_listener>(url);
        Impl* impl = _impl.get();
        // The handler is attached before the listener opens, so the first request already finds
        // it.
        listener->support([impl](http_request request) { impl->handle(std::move(request)); });
        try {
            listener->open().wait();
        } catch (const std::exception&) {
            // The failed listener is dropped with this iteration, and the next one probes for
            // another port. A fixed port has one attempt and falls through to the throw.
            continue;
        }
        _impl->url = "http://" + hostAndPort(_impl->settings.listen.localIpv4(), port);
        _impl->port = port;
        // Storing the listener marks the side as started; stop() does nothing without it.
        _impl->listener = std::move(listener);
        return;
    }
    throw std::runtime_error("cannot listen for HTTP on " + httpBindHost(_impl->settings.listen) + " port " +
                             std::to_string(_impl->settings.port));
}

// Does nothing before a successful start or after an earlier stop, so the destructor may call it
// again.
void HttpSide::stop()
{
    if (!_impl->listener) {
        return;
    }
    std::vector<http_request> held;
    {
        std::lock_guard<std::mutex> lock(_impl->mutex);
        // The requests are moved out under the lock and answered outside it, so handlers aren't
        // blocked while the replies are sent.
        held.swap(_impl->held);
    }
    for (http_request& request : held) {
        request.reply(web::http::status_codes::ServiceUnavailable).then([](pplx::task<void> sent) {
            try {
                sent.get();
            } catch (const std::exception&) {
            }
        });
    }
    try {
        _impl->listener->close().wait();
    } catch (const std::exception&) {
        // Closing is best effort at the end of the run.
    }
    _impl->listener.reset();
}

std::string HttpSide::readyFields() const { return "http=" + _impl->url; }

// Takes the lock because token replies may be reading the endpoint on handler threads. Replies
// already built keep the old one.
void HttpSide::setRaknetEndpoint(const std::string& endpoint)
{
    std::lock_guard<std::mutex> lock(_impl->mutex);
    _impl->settings.raknetEndpoint = endpoint;
}

void HttpSide::setRaknetPorts(uint16_t port4, uint16_t port6)
{
    std::lock_guard<std::mutex> lock(_impl->mutex);
    _impl->settings.raknetPort4 = port4;
    _impl->settings.raknetPort6 = port6;
}

std::string HttpSide::sceneToken(const std::string& account, const std::string& application,
                                 const std::string& sceneId, bool json)
{
    // Goes through the same path as a request, so a key issued here is also known to keyFor(). The
    // empty remote says that no client address exists.
    return _impl->tokenReply(account, application, sceneId, json, "");
}

// Returns a copy, so the caller needs no lock afterwards.
std::string HttpSide::keyFor(const std::string& encryptionToken) const
{
    std::lock_guard<std::mutex> lock(_impl->mutex);
    const auto found = _impl->keys.find(encryptionToken);
    return found == _impl->keys.end() ? std::string() : found->second;
}

}  // namespace testbackend
