/*
 * Decodes the messages a client sends over its link, answers its requests, and sends it the
 * server's own requests, with AES-GCM around both directions once the link has a key. Incoming
 * bytes go through received(), which unseals them, to handleMessage(), which sorts them into
 * requests, replies and messages for registered handlers. Answers and requests go out through
 * sendToClient(), which seals them when a key is set. The per-client state, reply rules and
 * awaited replies share _mutex, which has to be released before sending because sendToClient()
 * locks it again. A client first presents its metadata (request 0), which sets the key, and then
 * opens its session (request 14).
 */
#include "ServerSession.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <chrono>
#include <memory>
#include <stdexcept>

#include <msgpack.hpp>

#include "BoundedUnpack.h"
#include "EventLog.h"
#include "HttpSide.h"
#include "RakNetSide.h"

namespace testbackend {

namespace {

// The first byte of a message. A request is 134, type, id low byte, id high byte, payload; a reply
// is 137, 138 or 139, the two id bytes, payload. Request 14 with id 0x0102 thus starts 134, 14, 2,
// 1.
constexpr uint8_t idSystemRequest = 134;
constexpr uint8_t idEncrypted = 135;
constexpr uint8_t idReplyNext = 137;
constexpr uint8_t idReplyComplete = 138;
constexpr uint8_t idReplyError = 139;
constexpr std::size_t nonceLength = 12;
// GCM yields a 16-byte tag; only 12 bytes travel here, so both ends must agree on this length.
// Sealing adds 1 + 12 + 12 = 25 bytes to a message.
constexpr std::size_t tagLength = 12;

std::vector<uint8_t> randomBytes(std::size_t count)
{
    std::vector<uint8_t> bytes(count);
    // A failure throws instead of returning the zeroed buffer, which would otherwise serve as a
    // nonce or a session id.
    if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
        throw std::runtime_error("RAND_bytes failed");
    }
    return bytes;
}

std::string base64(const std::vector<uint8_t>& bytes)
{
    // EVP_EncodeBlock also writes a closing NUL, hence the extra byte that the resize below drops:
    // 16 input bytes need 4 * 6 + 1 = 25 bytes and leave 24 characters.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                       static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// nonce, ciphertext, tag; false when the tag does not match.
bool gcm(bool encrypting, const std::vector<uint8_t>& key, const uint8_t* nonce, const uint8_t* input,
         std::size_t length, uint8_t* output, uint8_t* tag)
{
    CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int written = 0;
    // The cipher is chosen first, without key or nonce, so that the nonce length is set before the
    // nonce is read; -1 then keeps the direction already chosen. The key must hold the 32 bytes
    // AES-256 takes. Empty input skips the update, since an empty vector may give a null output
    // pointer, which OpenSSL takes to mean associated data.
    if (!context ||
        EVP_CipherInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypting ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, nonceLength, nullptr) != 1 ||
        EVP_CipherInit_ex(context.get(), nullptr, nullptr, key.data(), nonce, -1) != 1 ||
        (length > 0 && EVP_CipherUpdate(context.get(), output, &written, input, static_cast<int>(length)) != 1)) {
        return false;
    }
    // When decrypting, the expected tag has to be in place before the final call, which compares
    // it. When encrypting, the tag exists only after that call and is read at the end.
    if (!encrypting && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, tagLength, tag) != 1) {
        return false;
    }
    // GCM leaves no trailing block, so nothing of use lands here. On a tag mismatch the output
    // already holds unverified plaintext, which the caller must discard.
    uint8_t rest[16];
    if (EVP_CipherFinal_ex(context.get(), rest, &written) != 1) {
        return false;
    }
    return !encrypting || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, tagLength, tag) == 1;
}

// The strings are packed one after another with no array around them, so a reader unpacks as many
// separate values as were given.
std::vector<uint8_t> packTexts(const std::vector<std::string>& texts)
{
    msgpack::sbuffer packed;
    for (const std::string& text : texts) {
        msgpack::pack(packed, text);
    }
    return std::vector<uint8_t>(packed.data(), packed.data() + packed.size());
}

// Session tokens carry an HMAC under a key every test backend shares (as the servers of one
// federation do), so that a token from another cluster's backend is accepted.
const char sessionTokenKey[] = "testbackend session tokens";

std::string sessionTokenMac(const std::string& body)
{
    unsigned char digest[32];
    unsigned int length = 0;
    // The key length leaves out the terminating NUL of the array.
    HMAC(EVP_sha256(), sessionTokenKey, static_cast<int>(sizeof(sessionTokenKey) - 1),
         reinterpret_cast<const unsigned char*>(body.data()), body.size(), digest, &length);
    return hexBytes(digest, length);
}

std::string newSessionToken()
{
    // Twelve random bytes make 16 base64 characters without padding. Base64 has no dot, so the
    // last dot in a token is the one before the MAC.
    const std::string body = "session-" + base64(randomBytes(12));
    return body + "." + sessionTokenMac(body);
}

// Recomputes the MAC over what precedes the last dot; no list of issued tokens is consulted. A
// text without a dot is refused, which covers the empty one.
bool isIssuedSessionToken(const std::string& token)
{
    const auto dot = token.rfind('.');
    return dot != std::string::npos && token.substr(dot + 1) == sessionTokenMac(token.substr(0, dot));
}

// "TYPE=ack|value:HEX|error:TEXT|error-once:TEXT|silent"
bool parseReply(const std::string& text, std::map<int, ReplyRule>& replies)
{
    // The type is one to three digits, so stoi cannot fail or overflow; 256 to 999 pass here and
    // are turned down further on.
    const auto equals = text.find('=');
    if (equals == std::string::npos || equals == 0 || equals > 3 ||
        text.substr(0, equals).find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const int type = std::stoi(text.substr(0, equals));
    const std::string rule = text.substr(equals + 1);
    ReplyRule reply;
    // Splits at the first colon only, so "error:a:b" gives the text "a:b". Testing the colon apart
    // from the argument lets "ack:" be refused while "error:" stands for an empty text.
    const auto colon = rule.find(':');
    const std::string kind = rule.substr(0, colon);
    const std::string argument = colon == std::string::npos ? std::string() : rule.substr(colon + 1);
    if (kind == "ack" && colon == std::string::npos) {
        reply.kind = ReplyRule::Ack;
    } else if (kind == "silent" && colon == std::string::npos) {
        reply.kind = ReplyRule::Silent;
    } else if (kind == "value" && parseHexText(argument, reply.value)) {
        reply.kind = ReplyRule::Value;
    } else if ((kind == "error" || kind == "error-once") && colon != std::string::npos) {
        reply.kind = kind == "error" ? ReplyRule::Error : ReplyRule::ErrorOnce;
        reply.text = argument;
    } else {
        return false;
    }
    if (type > 255) {
        return false;
    }
    // A later rule for the same type replaces the earlier one.
    replies[type] = reply;
    return true;
}

}  // namespace

// The returned options hold a reference to settings and write to it when they are parsed, so
// settings must outlive them.
std::vector<Option> sessionOptions(SessionSettings& settings)
{
    return {
        {"--clock-offset", "MS", "added to the clock that answers request 2 (default 0)",
         [&settings](const std::string& v) {
             if (v.empty() || v.size() > 12 || v.find_first_not_of("-0123456789") != std::string::npos) {
                 return false;
             }
             settings.clockOffsetMs = std::stoll(v);
             return true;
         }},
        {"--reply", "TYPE=RULE", "answer a request type: ack, value:HEX, error:TEXT, error-once:TEXT or silent "
                                 "(repeatable)",
         [&settings](const std::string& v) { return parseReply(v, settings.replies); }},
        {"--lenient", nullptr, "handle a plain message on a link whose key is set instead of refusing it",
         [&settings](const std::string&) {
             settings.lenient = true;
             return true;
         }},
    };
}

ServerSession::ServerSession(SessionSettings settings, RakNetSide& raknet, const HttpSide& http)
    : _settings(std::move(settings)), _raknet(raknet), _http(http)
{
}

// Milliseconds of the steady clock, not the time of day: the starting point is arbitrary, so only
// differences between readings mean anything.
int64_t ServerSession::clock() const
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count() + _settings.clockOffsetMs;
}

void ServerSession::received(int client, const std::vector<uint8_t>& bytes)
{
    if (bytes.empty() || bytes[0] != idEncrypted) {
        handleMessage(client, bytes, false);
        return;
    }
    std::vector<uint8_t> key;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // The key is copied so that decryption runs without the lock.
        key = _clients[client].key;
    }
    // The length check keeps the subtraction below from wrapping. A message of exactly 25 bytes
    // passes with an empty ciphertext, and handleMessage() then ignores the empty result.
    if (key.empty() || bytes.size() < 1 + nonceLength + tagLength) {
        writeEvent("undecryptable", {{"client", client}, {"reason", key.empty() ? "no key" : "too short"}});
        return;
    }
    // A sealed message of 40 bytes carries 40 - 1 - 12 - 12 = 15 bytes of ciphertext, starting at
    // offset 13.
    const std::size_t length = bytes.size() - 1 - nonceLength - tagLength;
    std::vector<uint8_t> plain(length);
    std::vector<uint8_t> tag(bytes.end() - tagLength, bytes.end());
    if (!gcm(false, key, bytes.data() + 1, bytes.data() + 1 + nonceLength, length, plain.data(), tag.data())) {
        writeEvent("undecryptable", {{"client", client}, {"reason", "tag mismatch"}});
        return;
    }
    // The length logged is that of the sealed message, while the bytes are the decrypted ones.
    writeEvent("decrypted", {{"client", client}, {"length", static_cast<int64_t>(bytes.size())},
                             {"bytes", hexBytes(plain.data(), plain.size())}});
    handleMessage(client, plain, true);
}

void ServerSession::handleMessage(int client, const std::vector<uint8_t>& message, bool encrypted)
{
    if (message.empty()) {
        return;
    }
    const uint8_t id = message[0];
    // Once the key is set only the metadata request (0) may come plain, as a client sends it.
    if (!encrypted && !_settings.lenient && !(id == idSystemRequest && message.size() >= 2 && message[1] == 0)) {
        bool keyed = false;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            // A lookup with find leaves no entry behind for a client that has no state yet.
            auto found = _clients.find(client);
            keyed = found != _clients.end() && !found->second.key.empty();
        }
        if (keyed) {
            writeEvent("refused", {{"client", client}, {"id", id}, {"reason", "plain message after the key"}});
            return;
        }
    }
    // A request too short for its four-byte header falls through to the handler registered for its
    // first byte, if there is one.
    if (id == idSystemRequest && message.size() >= 4) {
        // The low byte comes first: 0x2C, 0x01 is request 300.
        const uint16_t requestId = static_cast<uint16_t>(message[2] | (message[3] << 8));
        if (encrypted) {
            writeEvent("request", {{"client", client}, {"type", message[1]}, {"request", requestId},
                                   {"bytes", hexBytes(message.data() + 4, message.size() - 4)}});
        }
        handleRequest(client, message[1], requestId, message.data() + 4, message.size() - 4);
    } else if ((id == idReplyNext || id == idReplyComplete || id == idReplyError) && message.size() >= 3) {
        const uint16_t requestId = static_cast<uint16_t>(message[1] | (message[2] << 8));
        std::string kind = id == idReplyNext ? "value" : id == idReplyComplete ? "complete" : "error";
        writeEvent("reply", {{"client", client}, {"request", requestId}, {"kind", kind},
                             {"bytes", hexBytes(message.data() + 3, message.size() - 3)}});
        takeReply(client, requestId, kind, std::vector<uint8_t>(message.begin() + 3, message.end()));
    } else if (auto handler = _messageHandlers.find(id); handler != _messageHandlers.end()) {
        handler->second(client, message);
    }
}

// Fills the slot that call() opened for this client and id. Replies to request(), and those that
// come after call() timed out, find no slot and are dropped; they have been logged by then.
void ServerSession::takeReply(int client, uint16_t id, const std::string& kind, std::vector<uint8_t> bytes)
{
    std::lock_guard<std::mutex> lock(_mutex);
    auto awaited = _awaited.find({client, id});
    if (awaited == _awaited.end()) {
        return;
    }
    if (awaited->second) {
        return;  // the value came first: the completion adds nothing
    }
    awaited->second = ClientReply{kind, std::move(bytes)};
    // Callers waiting for different ids share this condition variable, so each is woken to check
    // its own slot.
    _replied.notify_all();
}

// Blocks until the first reply or the timeout, which gives nullopt. Run on the thread that
// delivers received(), it would hold up the very reply it waits for.
std::optional<ClientReply> ServerSession::call(int client, uint8_t type, const std::vector<uint8_t>& payload,
                                               int timeoutMs)
{
    std::unique_lock<std::mutex> lock(_mutex);
    const uint16_t id = _nextRequestId++;
    const auto key = std::make_pair(client, id);
    // The slot is opened before sending, since the reply may arrive before this thread waits.
    _awaited[key];
    lock.unlock();
    send(client, type, id, payload);
    lock.lock();
    // The wait releases the lock so that takeReply() can fill the slot; the predicate covers
    // spurious wakeups and a reply that is already there.
    _replied.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return _awaited[key].has_value(); });
    std::optional<ClientReply> reply = _awaited[key];
    _awaited.erase(key);
    return reply;
}

// Empty until the client's request 14 has been accepted, as is sessionId().
std::vector<uint8_t> ServerSession::sessionBytes(int client) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    auto found = _clients.find(client);
    return found == _clients.end() ? std::vector<uint8_t>() : found->second.sessionBytes;
}

std::string ServerSession::sessionId(int client) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    auto found = _clients.find(client);
    return found == _clients.end() ? std::string() : found->second.sessionId;
}

std::optional<int> ServerSession::clientOfSession(const std::string& sessionId) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    for (const auto& [client, state] : _clients) {
        // Clients without a session have an empty id, so an empty search text must not match them.
        if (!sessionId.empty() && state.sessionId == sessionId) {
            return client;
        }
    }
    return std::nullopt;
}

// Configured rules come first, then the built-in types 0, 14 and 2, then registered handlers. A
// rule therefore replaces even the built-in work: with "0=ack" the client gets its completion but
// takeKey() does not run and no key is set.
void ServerSession::handleRequest(int client, uint8_t type, uint16_t id, const uint8_t* payload, std::size_t size)
{
    ReplyRule rule;
    bool ruled = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto found = _settings.replies.find(type);
        // A spent error-once rule is passed over, so the next request of that type gets its usual
        // handling. The mark belongs to the type, not the client: one client's error uses it up
        // for the others too.
        if (found != _settings.replies.end() && !(found->second.kind == ReplyRule::ErrorOnce && found->second.spent)) {
            // Copied because the answer is sent after the lock is released.
            rule = found->second;
            ruled = true;
            found->second.spent = true;
        }
    }
    if (ruled) {
        switch (rule.kind) {
        case ReplyRule::Ack: replyComplete(client, id, false); break;
        case ReplyRule::Value: replyValue(client, id, rule.value); break;
        case ReplyRule::Error:
        case ReplyRule::ErrorOnce: replyError(client, id, rule.text); break;
        case ReplyRule::Silent: break;
        }
        return;
    }
    if (type == 0) {
        // On false the link is being closed, so no answer is sent.
        if (!takeKey(client, payload, size)) {
            return;
        }
        // The answer goes plain, as the request came.
        sendToClient(client, {idReplyComplete, static_cast<uint8_t>(id & 0xFF), static_cast<uint8_t>(id >> 8), 0},
                     true);
        return;
    }
    if (type == 14) {
        if (!acceptsSessionToken(client, id, payload, size)) {
            return;
        }
        std::string sessionToken, sessionId;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            ClientState& state = _clients[client];
            // The session is made once per client, so a repeated request 14 returns the same token
            // and id. An accepted token from an earlier session does not bring back that session's
            // id.
            if (state.sessionBytes.empty()) {
                state.sessionBytes = randomBytes(16);
                state.sessionId = base64(state.sessionBytes);
                state.sessionToken = newSessionToken();
            }
            sessionToken = state.sessionToken;
            sessionId = state.sessionId;
        }
        writeEvent("session", {{"client", client}, {"sessionId", sessionId}, {"token", sessionToken}});
        replyValue(client, id, packTexts({sessionToken, sessionId}));
        return;
    }
    if (type == 2) {
        const int64_t now = clock();
        std::vector<uint8_t> value(8);
        for (int i = 0; i < 8; ++i) {
            // Eight raw bytes, lowest first, not a MessagePack integer: 1000 (0x3E8) goes out as
            // E8 03 and six zeros. The unsigned cast makes a clock turned negative by the offset
            // travel as two's complement.
            value[static_cast<std::size_t>(i)] = static_cast<uint8_t>(static_cast<uint64_t>(now) >> (8 * i));
        }
        replyValue(client, id, value);
        return;
    }
    if (auto handler = _handlers.find(type); handler != _handlers.end()) {
        handler->second(client, id, std::vector<uint8_t>(payload, payload + size));
        return;
    }
    replyError(client, id, "No system request handler found.");
}

// True when the link may go on, with a key or as one without encryption; false once it has been
// told to close. Metadata that cannot be read is logged and then counts as carrying no encryption
// token.
bool ServerSession::takeKey(int client, const uint8_t* payload, std::size_t size)
{
    std::string encryptionToken;
    try {
        msgpack::object_handle handle = unpackBounded(reinterpret_cast<const char*>(payload), size);
        std::map<std::string, std::string> metadata;
        // Throws unless the payload is a map from text to text.
        handle.get().convert(metadata);
        encryptionToken = metadata["encryption"];
    } catch (const std::exception& failure) {
        writeEvent("bad-metadata", {{"client", client}, {"message", failure.what()}});
    }
    if (encryptionToken.empty()) {
        writeEvent("session-key", {{"client", client}, {"known", 0}});  // a client without encryption
        return true;
    }
    std::string key = _http.keyFor(encryptionToken);
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // The first client to present a token keeps it: try_emplace leaves an existing owner in
        // place, so that client may present it again while another ends up without a key.
        const auto owner = _tokenOwners.try_emplace(encryptionToken, client).first;
        if (owner->second != client) {
            key.clear();  // another link presented it first
        }
        if (!key.empty()) {
            // Stored before the request is answered, which is why the answer has to ask for plain
            // sending.
            _clients[client].key.assign(key.begin(), key.end());
        }
    }
    writeEvent("session-key", {{"client", client}, {"known", key.empty() ? 0 : 1}});
    if (key.empty()) {
        _raknet.close(client, "Unknown encryption token");
        return false;
    }
    return true;
}

// On false the error reply has already been sent, so the caller just returns.
bool ServerSession::acceptsSessionToken(int client, uint16_t id, const uint8_t* payload, std::size_t size)
{
    if (size == 0) {
        return true;  // a first session: the token comes with the reply
    }
    std::string token;
    try {
        msgpack::object_handle handle = unpackBounded(reinterpret_cast<const char*>(payload), size);
        // If unpacking fails the token stays empty and is refused below.
        handle.get().convert(token);
    } catch (const std::exception&) {
    }
    if (isIssuedSessionToken(token)) {
        return true;
    }
    replyError(client, id, "Invalid session token");
    return false;
}

// A value takes two messages: the value itself, then a completion whose last byte is 1. That byte
// is 0 when the completion is the whole answer.
void ServerSession::replyValue(int client, uint16_t id, const std::vector<uint8_t>& value)
{
    std::vector<uint8_t> message{idReplyNext, static_cast<uint8_t>(id & 0xFF), static_cast<uint8_t>(id >> 8)};
    message.insert(message.end(), value.begin(), value.end());
    sendToClient(client, message);
    replyComplete(client, id, true);
}

void ServerSession::replyComplete(int client, uint16_t id, bool afterValue)
{
    sendToClient(client, {idReplyComplete, static_cast<uint8_t>(id & 0xFF), static_cast<uint8_t>(id >> 8),
                          static_cast<uint8_t>(afterValue ? 1 : 0)});
}

// The text goes as one MessagePack string, and no completion follows an error.
void ServerSession::replyError(int client, uint16_t id, const std::string& text)
{
    std::vector<uint8_t> message{idReplyError, static_cast<uint8_t>(id & 0xFF), static_cast<uint8_t>(id >> 8)};
    const std::vector<uint8_t> packed = packTexts({text});
    message.insert(message.end(), packed.begin(), packed.end());
    sendToClient(client, message);
}

// Sends without waiting. The id returned is the one the "reply" event will show, so the two can be
// matched in the log.
uint16_t ServerSession::request(int client, uint8_t type, const std::vector<uint8_t>& payload)
{
    uint16_t id = 0;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        id = _nextRequestId++;
    }
    send(client, type, id, payload);
    return id;
}

void ServerSession::send(int client, uint8_t type, uint16_t id, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> message{idSystemRequest, type, static_cast<uint8_t>(id & 0xFF), static_cast<uint8_t>(id >> 8)};
    message.insert(message.end(), payload.begin(), payload.end());
    writeEvent("requested", {{"client", client}, {"type", type}, {"request", id}});
    sendToClient(client, message);
}

// Takes _mutex to look up the key, so a caller holding it would deadlock.
void ServerSession::sendToClient(int client, const std::vector<uint8_t>& message, bool plain)
{
    std::vector<uint8_t> key;
    if (!plain) {
        std::lock_guard<std::mutex> lock(_mutex);
        auto found = _clients.find(client);
        if (found != _clients.end()) {
            key = found->second.key;
        }
    }
    if (key.empty()) {
        _raknet.send(client, message);
        return;
    }
    // A 4-byte completion becomes 29 bytes: 135 at offset 0, the nonce at 1 to 12, the ciphertext
    // at 13 to 16 and the tag at 17 to 28.
    std::vector<uint8_t> sealed(1 + nonceLength + message.size() + tagLength);
    sealed[0] = idEncrypted;
    // Each message needs a new nonce, because GCM loses its protection when one is repeated under
    // the same key.
    const std::vector<uint8_t> nonce = randomBytes(nonceLength);
    std::copy(nonce.begin(), nonce.end(), sealed.begin() + 1);
    uint8_t* tag = sealed.data() + 1 + nonceLength + message.size();
    // A message that cannot be sealed is logged and dropped, not sent plain.
    if (!gcm(true, key, nonce.data(), message.data(), message.size(), sealed.data() + 1 + nonceLength, tag)) {
        writeEvent("error", {{"message", "encryption failed"}});
        return;
    }
    _raknet.send(client, sealed);
}

}  // namespace testbackend
