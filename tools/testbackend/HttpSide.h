// The test backend's HTTP side on 127.0.0.1: the federation document, scene tokens with fresh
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
    std::string raknetEndpoint;             // named under "endpoints" of a token reply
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
    // "http=http://127.0.0.1:H"
    std::string readyFields() const;
    // The RakNet endpoint later token replies name.
    void setRaknetEndpoint(const std::string& endpoint);
    // The AES key (raw bytes) issued with an encryption token; empty when none was.
    std::string keyFor(const std::string& encryptionToken) const;
    // A scene connection token for the scene as a scene-token request answers it: the JSON reply
    // (with a fresh key) or the bare token.
    std::string sceneToken(const std::string& account, const std::string& application, const std::string& sceneId,
                           bool json);

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

}  // namespace testbackend
