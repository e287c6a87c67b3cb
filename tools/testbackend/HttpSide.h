// The test backend's HTTP side on 127.0.0.1 (or the --listen address): the federation document and
// scene tokens, both naming the address the requesting client reached the backend by, with fresh
// AES-256 keys (for clients that send their x-version and Accept headers), and the server
// information at /, /info and any bent path; other paths get 404. Each request is one event line;
// options bend single paths (status, delay, no answer, empty body, reply "x-version").
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "NetworkAddress.h"
#include "Options.h"

namespace web::http::experimental::listener {
class http_listener;
}

namespace testbackend {

// How one path is bent: every field left unset keeps the normal answer.
struct HttpBend {
    int status = 0;       // 0: the normal status
    int delayMs = 0;
    bool never = false;   // no answer until the backend stops
    bool empty = false;   // an empty text/plain body
    bool plain = false;   // the normal body, as text/plain
    bool setVersion = false;
    std::string version;  // the reply's "x-version" when setVersion
    bool noVersion = false;
};

struct HttpSettings {
    uint16_t port = 48080;  // 0: a free port found with a probe socket
    std::string clusterId = "c1";
    std::string clustersJson = "[]";
    int keyBytes = 32;
    std::string serverVersion = "7.0.3";
    std::map<std::string, HttpBend> bends;  // by path as received
    std::string raknetEndpoint;             // named under "endpoints" of a token reply; "": the reached address
    ListenAddress listen;
    std::string publicAddress;  // the host named to every client, when set
    uint16_t raknetPort4 = 0;   // the RakNet ports a token names with the reached address
    uint16_t raknetPort6 = 0;
};

// The options this side owns, applied to `settings`.
std::vector<Option> httpOptions(HttpSettings& settings);

class HttpSide {
public:
    explicit HttpSide(HttpSettings settings);
    ~HttpSide();

    // Throws std::runtime_error when the port cannot be taken.
    void start();
    void stop();
    // "http=http://127.0.0.1:H" (the listen address in place of 127.0.0.1, or for every address 127.0.0.1)
    std::string readyFields() const;
    // The RakNet endpoint later token replies name; "" names the address each client reached.
    void setRaknetEndpoint(const std::string& endpoint);
    // The RakNet ports tokens name (once RakNet has bound them).
    void setRaknetPorts(uint16_t port4, uint16_t port6);
    // The AES key (raw bytes) issued with an encryption token; empty when none was.
    std::string keyFor(const std::string& encryptionToken) const;
    // A scene connection token for the scene as a scene-token request answers it: the JSON reply
    // (with a fresh key) or the bare token. Not asked over HTTP, its endpoint names the listen address
    // (127.0.0.1 for every address) or the public one.
    std::string sceneToken(const std::string& account, const std::string& application, const std::string& sceneId,
                           bool json);

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

}  // namespace testbackend
