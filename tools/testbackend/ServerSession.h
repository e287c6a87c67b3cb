// The test backend's server session: request 0 names the AES key a client was issued (its
// "encryption" token, good for one link), from then on that client's 135s are decrypted, what goes
// to it is encrypted and a plain message from it is refused. It answers 0, 14 (session token and id) and 2 (its clock), and every other request
// type with 139 "No system request handler found.", unless a reply rule says otherwise; it sends
// requests of its own and logs their replies.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Options.h"

namespace testbackend {

class HttpSide;
class RakNetSide;

// How one request type is answered.
struct ReplyRule {
    enum Kind { Ack, Value, Error, ErrorOnce, Silent } kind = Ack;
    std::vector<uint8_t> value;  // Value: the reply's payload
    std::string text;            // Error, ErrorOnce
    bool spent = false;          // ErrorOnce: answered with the error already
};

struct SessionSettings {
    int64_t clockOffsetMs = 0;
    std::map<int, ReplyRule> replies;  // by request type
    bool lenient = false;              // plain messages after the key are handled, not refused
};

std::vector<Option> sessionOptions(SessionSettings& settings);

// A client's reply to a request of the backend.
struct ClientReply {
    std::string kind;           // "value" (then complete), "complete" or "error"
    std::vector<uint8_t> bytes; // the value's payload, or the error's
};

class ServerSession {
public:
    // Answers an incoming request (type, id, payload) that no reply rule took.
    using RequestHandler = std::function<void(int client, uint16_t id, const std::vector<uint8_t>& payload)>;
    // Takes a decrypted message of another kind than requests and replies.
    using MessageHandler = std::function<void(int client, const std::vector<uint8_t>& message)>;

    ServerSession(SessionSettings settings, RakNetSide& raknet, const HttpSide& http);

    void setRequestHandler(uint8_t type, RequestHandler handler) { _handlers[type] = std::move(handler); }
    void setMessageHandler(uint8_t id, MessageHandler handler) { _messageHandlers[id] = std::move(handler); }

    // A payload from a client (message id first).
    void received(int client, const std::vector<uint8_t>& bytes);
    // The backend's clock in milliseconds (steady, plus the offset).
    int64_t clock() const;
    // Sends system request `type` with the payload to the client; returns its request id.
    uint16_t request(int client, uint8_t type, const std::vector<uint8_t>& payload);
    // The same, waiting for the reply; nothing when none came in time.
    std::optional<ClientReply> call(int client, uint8_t type, const std::vector<uint8_t>& payload, int timeoutMs);
    // The client's session id bytes (empty before its request 14) and their base64 text.
    std::vector<uint8_t> sessionBytes(int client) const;
    std::string sessionId(int client) const;
    // The client that was issued the session id (its base64 text).
    std::optional<int> clientOfSession(const std::string& sessionId) const;

    void replyValue(int client, uint16_t id, const std::vector<uint8_t>& value);
    void replyComplete(int client, uint16_t id, bool afterValue);
    void replyError(int client, uint16_t id, const std::string& text);
    // Encrypted when the client has a key (request 0 replies always go plain).
    void sendToClient(int client, const std::vector<uint8_t>& message, bool plain = false);

private:
    struct ClientState {
        std::vector<uint8_t> key;   // empty until request 0 named one
        std::string sessionId;      // base64 of sessionBytes
        std::vector<uint8_t> sessionBytes;
        std::string sessionToken;
    };

    void handleMessage(int client, const std::vector<uint8_t>& message, bool encrypted);
    // Request 0: the key its encryption token names; false (link closed) for a token that was
    // not issued or that another link presented first.
    bool takeKey(int client, const uint8_t* payload, std::size_t size);
    // Request 14: false (error replied) for a session token no test backend issued.
    bool acceptsSessionToken(int client, uint16_t id, const uint8_t* payload, std::size_t size);
    void handleRequest(int client, uint8_t type, uint16_t id, const uint8_t* payload, std::size_t size);
    void send(int client, uint8_t type, uint16_t id, const std::vector<uint8_t>& payload);
    void takeReply(int client, uint16_t id, const std::string& kind, std::vector<uint8_t> bytes);

    SessionSettings _settings;
    RakNetSide& _raknet;
    const HttpSide& _http;
    mutable std::mutex _mutex;  // guards the tables below
    std::map<int, ClientState> _clients;
    std::map<std::string, int> _tokenOwners;  // encryption token -> the link that presented it
    uint16_t _nextRequestId = 0;
    std::map<std::pair<int, uint16_t>, std::optional<ClientReply>> _awaited;  // by client and request id
    std::condition_variable _replied;
    std::map<uint8_t, RequestHandler> _handlers;        // set before the first message
    std::map<uint8_t, MessageHandler> _messageHandlers;  // set before the first message
};

}  // namespace testbackend
