#include "StorefrontScene.h"

#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <unordered_map>

#include "Authenticator.h"
#include "BoundedUnpack.h"
#include "EventLog.h"
#include "PartyScenes.h"
#include "StorefrontLogin.h"

namespace testbackend {

namespace {

constexpr const char* tokenPrefix = "pdt1.";

std::string drawKey()
{
    std::string key(32, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(key.size())) != 1) {
        throw std::runtime_error("no random bytes for the party token key");
    }
    return key;
}

void lobbyEvent(const std::string& party, int client, const std::string& operation, const std::string& outcome)
{
    writeEvent("storefront-lobby", {{"party", party}, {"client", client}, {"operation", operation}, {"outcome", outcome}});
}

// The client's error text of an answer of kind "error" (a msgpack text), or the kind.
std::string errorText(const Bytes& bytes)
{
    try {
        const msgpack::object_handle handle = unpackBounded(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return handle.get().as<std::string>();
    } catch (const std::exception&) {
        return "error";
    }
}

}  // namespace

std::vector<Option> storefrontSceneOptions(StorefrontSceneSettings& settings)
{
    return {
        {"--storefront-lobbies", nullptr,
         "back each party with a storefront lobby (the default): the creator is asked to create it, later members to "
         "join it",
         [&settings](const std::string&) { return settings.lobbies = true, true; }},
        {"--no-storefront-lobbies", nullptr, "parties without storefront lobbies",
         [&settings](const std::string&) { return settings.lobbies = false, true; }},
    };
}

StorefrontScene::StorefrontScene(StorefrontSceneSettings settings, BuiltInScenes& scenes, PartyScenes& parties,
                                 StorefrontLogin& storefront, Authenticator& authenticator)
    : _settings(settings), _parties(parties), _storefront(storefront), _authenticator(authenticator), _key(drawKey())
{
    scenes.addService(serviceType, [](const std::string&) { return std::optional<std::string>(sceneId); });
    _parties.addProcedure("SteamParty.CreatePartyDataBearerToken", [this](const Call& call, Reply reply) {
        reply.result(packed([&](auto& packer) { packer.pack(partyToken(call.sceneId)); }));
    });
    if (_settings.lobbies) {
        _parties.onMemberJoined([this](const std::string& partyId, int client, int, bool creator) {
            memberJoined(partyId, client, creator);
        });
    }
}

std::map<std::string, std::string> StorefrontScene::metadata(const std::string&) const
{
    return {{rpc::metadataKey, rpc::version}, {"galewind.plugins.steam", "1.0.0"}};
}

std::map<std::string, Procedure> StorefrontScene::procedures(const std::string&)
{
    return {
        {"Steam.QueryUserIds", [this](const Call& call, Reply reply) { queryUserIds(call, std::move(reply)); }},
        {"Steam.DecodePartyDataBearerTokens",
         [this](const Call& call, Reply reply) { decodeTokens(call, std::move(reply)); }},
    };
}

std::string StorefrontScene::mac(const std::string& body) const
{
    unsigned char digest[32];
    unsigned int length = 0;
    HMAC(EVP_sha256(), _key.data(), static_cast<int>(_key.size()), reinterpret_cast<const unsigned char*>(body.data()),
         body.size(), digest, &length);
    return hexBytes(digest, length);
}

std::string StorefrontScene::partyToken(const std::string& partyId) const
{
    const std::string body = tokenPrefix + partyId;
    return body + "." + mac(body);
}

std::optional<std::string> StorefrontScene::partyOfToken(const std::string& token) const
{
    const auto dot = token.rfind('.');
    if (token.rfind(tokenPrefix, 0) != 0 || dot == std::string::npos || dot <= std::string(tokenPrefix).size()) {
        return std::nullopt;
    }
    const std::string body = token.substr(0, dot);
    const std::string expected = mac(body);
    const std::string given = token.substr(dot + 1);
    if (given.size() != expected.size() || CRYPTO_memcmp(given.data(), expected.data(), given.size()) != 0) {
        return std::nullopt;
    }
    return body.substr(std::string(tokenPrefix).size());
}

void StorefrontScene::queryUserIds(const Call& call, Reply reply)
{
    const auto values = readArguments(call.arguments);
    if (values.empty()) {
        throw std::runtime_error("Steam.QueryUserIds takes an array of storefront ids");
    }
    const std::vector<uint64_t> ids = values[0].get().as<std::vector<uint64_t>>();
    std::map<uint64_t, std::string> known;
    for (uint64_t id : ids) {
        if (const std::optional<std::string> user = _storefront.userOf(id)) {
            known[id] = *user;
        }
    }
    reply.result(packed([&](auto& packer) { packer.pack(known); }));
}

void StorefrontScene::decodeTokens(const Call& call, Reply reply)
{
    const auto values = readArguments(call.arguments);
    if (values.empty()) {
        throw std::runtime_error("Steam.DecodePartyDataBearerTokens takes a map of tokens");
    }
    const std::map<std::string, std::string> tokens = values[0].get().as<std::map<std::string, std::string>>();
    std::map<std::string, std::pair<std::string, std::string>> decoded;  // key -> party, text
    for (const auto& [key, token] : tokens) {
        if (const std::optional<std::string> party = partyOfToken(token)) {
            const std::optional<PartyRecord> record = _parties.snapshot(*party);
            decoded[key] = {*party, record ? record->settings.customData : std::string()};
        }
    }
    reply.result(packed([&](auto& packer) {
        packer.pack_map(static_cast<uint32_t>(decoded.size()));
        for (const auto& [key, party] : decoded) {
            packer.pack(key);
            packer.pack_array(3);
            packer.pack(party.first);
            packer.pack(party.second);
            packer.pack(0u);
        }
    }));
}

void StorefrontScene::memberJoined(const std::string& partyId, int client, bool creator)
{
    std::optional<uint64_t> lobby;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const auto found = _lobbies.find(partyId);
        if (found != _lobbies.end()) {
            lobby = found->second;
        } else if (!creator) {
            _waiting[partyId].insert(client);
            return;
        }
    }
    if (lobby) {
        joinLobby(partyId, client, *lobby);
        return;
    }
    const Bytes argument = packed([&](auto& packer) {
        packer.pack_array(4);
        packer.pack(1);
        packer.pack(8);
        packer.pack(true);
        packer.pack(std::map<std::string, std::string>{{"partyDataToken", partyToken(partyId)}});
    });
    const std::string error = _authenticator.sendOperation(
        client, "Steam.CreateLobby", argument, [this, partyId, client](const RpcAnswer& answer) {
            const std::string& kind = answer.kind;
            const Bytes& bytes = answer.bytes;
            if (kind == "error") {
                lobbyEvent(partyId, client, "Steam.CreateLobby", errorText(bytes));
                return true;
            }
            if (kind != "next") {
                return true;
            }
            uint64_t id = 0;
            try {
                const msgpack::object_handle handle =
                    unpackBounded(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                id = handle.get().as<uint64_t>();
            } catch (const std::exception&) {
                lobbyEvent(partyId, client, "Steam.CreateLobby", "unreadable answer");
                return true;
            }
            std::set<int> waiting;
            {
                std::lock_guard<std::mutex> lock(_mutex);
                _lobbies[partyId] = id;
                waiting = std::move(_waiting[partyId]);
                _waiting.erase(partyId);
            }
            _parties.setServerData(partyId, "SteamIDLobby", std::to_string(id));
            lobbyEvent(partyId, client, "Steam.CreateLobby", std::to_string(id));
            for (int member : waiting) {
                joinLobby(partyId, member, id);
            }
            return true;
        });
    if (!error.empty()) {
        lobbyEvent(partyId, client, "Steam.CreateLobby", error);
    }
}

void StorefrontScene::joinLobby(const std::string& partyId, int client, uint64_t lobby)
{
    const Bytes argument = packed([&](auto& packer) {
        packer.pack_array(1);
        packer.pack(lobby);
    });
    const std::string error = _authenticator.sendOperation(
        client, "Steam.JoinLobby", argument, [partyId, client](const RpcAnswer& answer) {
            const std::string& kind = answer.kind;
            const Bytes& bytes = answer.bytes;
            if (kind == "error") {
                lobbyEvent(partyId, client, "Steam.JoinLobby", errorText(bytes));
            } else if (kind == "completed") {
                lobbyEvent(partyId, client, "Steam.JoinLobby", "ok");
            }
            return true;
        });
    if (!error.empty()) {
        lobbyEvent(partyId, client, "Steam.JoinLobby", error);
    }
}

}  // namespace testbackend
