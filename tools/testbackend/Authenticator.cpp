#include "Authenticator.h"

#include <stdexcept>

#include "BoundedUnpack.h"
#include "EventLog.h"

namespace testbackend {

namespace {

Bytes packedTexts(std::initializer_list<std::string> texts)
{
    return packed([&](auto& packer) {
        for (const std::string& text : texts) {
            packer.pack(text);
        }
    });
}

bool parseCount(const std::string& text, int64_t limit, int64_t& number)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    number = std::stoll(text);
    return number <= limit;
}

bool parseClientNumber(const std::string& text, int& client)
{
    int64_t number = 0;
    if (!parseCount(text, 99999, number)) {
        return false;
    }
    client = static_cast<int>(number);
    return true;
}

}  // namespace

bool LoginMode::parse(const std::string& text, LoginMode& mode)
{
    const auto colon = text.find(':');
    const std::string name = text.substr(0, colon);
    const std::string value = colon == std::string::npos ? "" : text.substr(colon + 1);
    const bool hasValue = colon != std::string::npos;
    LoginMode parsed;
    int64_t number = 0;
    if (name == "accept" && !hasValue) {
        parsed.kind = accept;
    } else if (name == "malformed" && !hasValue) {
        parsed.kind = malformed;
    } else if (name == "never" && !hasValue) {
        parsed.kind = never;
    } else if (name == "refuse" && hasValue) {
        parsed.kind = refuse;
        parsed.text = value;
    } else if (name == "error-first" && parseCount(value, 1000000, number)) {
        parsed.kind = errorFirst;
        parsed.count = static_cast<int>(number);
    } else if (name == "delay" && parseCount(value, 3600000, number)) {
        parsed.kind = delay;
        parsed.ms = std::chrono::milliseconds(number);
    } else {
        return false;
    }
    mode = parsed;
    return true;
}

std::vector<Option> authenticatorOptions(AuthenticatorSettings& settings)
{
    return {
        {"--login", "MODE",
         "how logins are answered: accept (default), refuse:TEXT, malformed, error-first:N, delay:MS, never",
         [&settings](const std::string& value) { return LoginMode::parse(value, settings.mode); }},
        {"--require-version", "V", "refuses logins whose \"gameVersion.clientVersion\" is not V",
         [&settings](const std::string& value) {
             settings.requiredVersion = value;
             return true;
         }},
    };
}

Authenticator::Authenticator(AuthenticatorSettings settings, const UsersFile& users, Locator& locator,
                             BuiltInScenes& scenes, StorefrontLogin* storefront)
    : _settings(std::move(settings)), _users(users), _locator(locator), _scenes(scenes), _storefront(storefront),
      _mode(_settings.mode)
{
}

std::map<std::string, std::string> Authenticator::metadata(const std::string&) const
{
    return {{rpc::metadataKey, rpc::version}, {"galewind.gameVersion", "1"}};
}

std::map<std::string, Procedure> Authenticator::procedures(const std::string&)
{
    Authenticator* self = this;
    return {
        {"Authentication.Login", [self](const Call& call, Reply reply) { self->login(call, std::move(reply)); }},
        {Locator::procedureName, [self](const Call& call, Reply reply) { self->_locator.locate(call, std::move(reply)); }},
        {"sendRequest", [self](const Call& call, Reply reply) { self->sendRequest(call, std::move(reply)); }},
        {"UserSession.GetAuthenticatedUsersCountPublic",
         [self](const Call& call, Reply reply) { self->usersCount(call, std::move(reply)); }},
    };
}

void Authenticator::left(int client, int handle)
{
    std::lock_guard<std::mutex> lock(_mutex);
    const auto found = _signedIn.find(client);
    // Leaving another scene of the link keeps the user signed in.
    if (found != _signedIn.end() && (handle < 0 || handle == found->second.handle)) {
        _signedIn.erase(found);
    }
}

std::optional<std::string> Authenticator::userOf(int client) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    const auto found = _signedIn.find(client);
    return found == _signedIn.end() ? std::nullopt : std::optional<std::string>(found->second.userId);
}

void Authenticator::login(const Call& call, Reply reply)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - _start);
    std::string bytes = hexBytes(call.arguments.data(), call.arguments.size());
    auto event = [&](const char* outcome) {
        writeEvent("login", {{"client", call.client}, {"ms", ms.count()}, {"bytes", bytes}, {"outcome", outcome}});
    };
    std::string type;
    std::map<std::string, std::string> parameters;
    try {
        const auto values = readArguments(call.arguments);
        if (values.empty()) {
            throw std::runtime_error("no credentials");
        }
        const msgpack::object& credentials = values[0].get();
        if (credentials.type != msgpack::type::ARRAY || credentials.via.array.size < 2) {
            throw std::runtime_error("credentials are not [type, parameters]");
        }
        type = credentials.via.array.ptr[0].as<std::string>();
        parameters = credentials.via.array.ptr[1].as<std::map<std::string, std::string>>();
    } catch (const std::exception& failure) {
        event("unreadable");
        reply.error(std::string("Bad login: ") + failure.what());
        return;
    }

    // A ticket is a secret: a login that carries one is logged without its bytes.
    if (parameters.count("ticket")) {
        bytes.clear();
    }

    LoginMode mode;
    bool failNow = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        mode = _mode;
        if (mode.kind == LoginMode::errorFirst) {
            int& failed = _failedLogins[call.client];
            failNow = failed < mode.count;
            failed += failNow ? 1 : 0;
        }
    }
    if (mode.kind == LoginMode::never) {
        event("never");
        return;
    }
    if (failNow) {
        event("error");
        reply.error(failingLoginText);
        return;
    }

    // The verdict: a refusal text, or the user signed in.
    std::optional<std::string> refusal;
    KnownUser user;
    std::string storefrontId;  // a "steam" login's storefront user
    const auto version = parameters.find("gameVersion.clientVersion");
    const auto named = parameters.find("user");
    if (mode.kind == LoginMode::refuse) {
        refusal = mode.text;
    } else if (_settings.requiredVersion &&
               (version == parameters.end() || version->second != *_settings.requiredVersion)) {
        refusal = "badGameVersion?serverVersion=" + *_settings.requiredVersion;
    } else if (type == StorefrontLogin::providerType) {
        auto signedIn = _storefront ? _storefront->verify(call.client, parameters) : std::nullopt;
        if (signedIn) {
            user.id = signedIn->userId;
            user.name = signedIn->name;
            storefrontId = std::to_string(signedIn->storefrontId);
        } else {
            refusal = StorefrontLogin::invalidTicketText;
        }
    } else if (type != "test" || named == parameters.end()) {
        refusal = "unknown user";
    } else if (!_users.given()) {
        user.id = user.name = "u" + std::to_string(call.client);
    } else if (const auto known = _users.byId(named->second)) {
        user = *known;
    } else {
        refusal = "unknown user";
    }
    const bool malformed = !refusal && mode.kind == LoginMode::malformed;
    event(refusal ? "refused" : malformed ? "malformed" : "accepted");

    Bytes answer;
    if (refusal) {
        answer = packed([&](auto& packer) {
            packer.pack_array(2);
            packer.pack(*refusal), packer.pack(false);
        });
    } else {
        answer = packed([&](auto& packer) {
            packer.pack_array(6);
            packer.pack("");
            if (malformed) {
                packer.pack(1);  // an integer where the boolean belongs
            } else {
                packer.pack(true);
            }
            packer.pack(user.id);
            packer.pack(user.name);
            packer.pack(storefrontId.empty() ? std::map<std::string, std::string>{{"test", user.id}}
                                             : std::map<std::string, std::string>{{"steam", storefrontId}});
            packer.pack(std::map<std::string, std::string>{});
        });
    }
    const bool signsIn = !refusal && !malformed;
    auto deliver = [this, reply, answer, signsIn, client = call.client, handle = call.handle,
                    userId = user.id]() mutable {
        if (reply.ended()) {
            return;  // cancelled meanwhile
        }
        if (signsIn) {
            std::lock_guard<std::mutex> lock(_mutex);
            _signedIn[client] = {userId, handle};
        }
        reply.result(answer);
    };
    if (mode.kind == LoginMode::delay && mode.ms.count() > 0) {
        _scenes.later(mode.ms, std::move(deliver));
    } else {
        deliver();
    }
}

void Authenticator::sendRequest(const Call& call, Reply reply)
{
    const auto values = readArguments(call.arguments);
    if (values.size() < 3) {
        throw std::runtime_error("sendRequest takes a recipient, an operation and an argument");
    }
    const std::string recipient = values[0].get().as<std::string>();
    const std::string operation = values[1].get().as<std::string>();
    const std::string argument = values[2].get().as<std::string>();
    // Users reach each other only with invitations: nothing else is carried from one to another.
    if (operation != "party.invite") {
        reply.error("Operation '" + operation + "' is not relayed");
        return;
    }
    std::optional<std::string> sender;
    std::optional<int> recipientClient;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const auto found = _signedIn.find(call.client);
        if (found != _signedIn.end()) {
            sender = found->second.userId;
        }
        for (const auto& [client, session] : _signedIn) {
            if (session.userId == recipient) {
                recipientClient = client;
                break;
            }
        }
    }
    if (!sender) {
        reply.error("Not signed in");
        return;
    }
    if (!recipientClient) {
        reply.error("No signed-in user '" + recipient + "'");
        return;
    }
    const Bytes forwarded = packedTexts({*sender, operation, argument});
    const Bytes argumentBytes = packedTexts({argument});
    writeEvent("user-request", {{"from", *sender}, {"to", recipient}, {"operation", operation},
                                {"bytes", hexBytes(argumentBytes.data(), argumentBytes.size())}});
    const std::string error = callOnAuthenticator(*recipientClient, "sendRequest", forwarded);
    if (!error.empty()) {
        reply.error(error);
        return;
    }
    reply.complete(false);
}

Authenticator::Delivery Authenticator::deliver(const std::string& origin, const std::string& recipient,
                                               const std::string& operation, const std::string& argument,
                                               BuiltInScenes::Answer onAnswer)
{
    Delivery delivery;
    std::optional<int> recipientClient;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (const auto& [client, session] : _signedIn) {
            if (session.userId == recipient) {
                recipientClient = client;
                break;
            }
        }
    }
    const std::optional<int> handle = recipientClient ? _scenes.handleOf(*recipientClient, sceneId) : std::nullopt;
    if (!handle) {
        delivery.error = "No signed-in user '" + recipient + "'";
        return delivery;
    }
    delivery.client = *recipientClient;
    delivery.handle = *handle;
    const Bytes argumentBytes = packedTexts({argument});
    writeEvent("user-request", {{"from", origin}, {"to", recipient}, {"operation", operation},
                                {"bytes", hexBytes(argumentBytes.data(), argumentBytes.size())}});
    delivery.error = _scenes.callClient(delivery.client, delivery.handle, "sendRequest",
                                        packedTexts({origin, operation, argument}), std::move(onAnswer), &delivery.id);
    return delivery;
}

void Authenticator::usersCount(const Call&, Reply reply)
{
    std::size_t count = 0;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        count = _signedIn.size();
    }
    reply.result(packed([&](auto& packer) { packer.pack(static_cast<uint32_t>(count)); }));
}

std::string Authenticator::callOnAuthenticator(int client, const std::string& route, const Bytes& arguments)
{
    const std::optional<int> handle = _scenes.handleOf(client, sceneId);
    if (!handle) {
        return "client " + std::to_string(client) + " has no authenticator scene";
    }
    return _scenes.callClient(client, *handle, route, arguments);
}

std::string Authenticator::loginModeCommand(std::istringstream& in)
{
    std::string text;
    std::getline(in >> std::ws, text);  // a refusal's text may hold blanks
    LoginMode mode;
    if (!LoginMode::parse(text, mode)) {
        return "usage: login-mode accept|refuse:TEXT|malformed|error-first:N|delay:MS|never";
    }
    std::lock_guard<std::mutex> lock(_mutex);
    _mode = mode;
    _failedLogins.clear();
    return "";
}

std::string Authenticator::sendRequestCommand(std::istringstream& in)
{
    std::string clientText, origin, operation, hex, extra;
    in >> clientText >> origin >> operation >> hex >> extra;
    if (origin == "\"\"") {
        origin.clear();  // the backend itself
    }
    int client = 0;
    Bytes arguments = packedTexts({origin, operation});
    if (!parseClientNumber(clientText, client) || operation.empty() || hex.empty() || !extra.empty() ||
        (hex != "-" && !parseHexText(hex, arguments))) {
        return "usage: send-request C ORIGIN OPERATION HEX|-";
    }
    return callOnAuthenticator(client, "sendRequest", arguments);
}

std::string Authenticator::renewCommand(std::istringstream& in)
{
    std::string clientText, provider, extra;
    in >> clientText >> provider >> extra;
    int client = 0;
    if (!parseClientNumber(clientText, client) || provider.empty() || !extra.empty()) {
        return "usage: renew C PROVIDER";
    }
    const std::optional<int> handle = _scenes.handleOf(client, sceneId);
    if (!handle) {
        return "client " + std::to_string(client) + " has no authenticator scene";
    }
    StorefrontLogin* storefront = _storefront;
    return _scenes.callClient(client, *handle, "users.renewCredentials", packedTexts({provider}),
                              [storefront, client](const RpcAnswer& answer) {
                                  const std::string& kind = answer.kind;
                                  const Bytes& bytes = answer.bytes;
                                  if (kind != "next") {
                                      return true;
                                  }
                                  // [{key: value}]: a ticket in it is verified and never shown.
                                  std::map<std::string, std::string> parameters;
                                  try {
                                      const msgpack::object_handle handle = unpackBounded(
                                          reinterpret_cast<const char*>(bytes.data()), bytes.size());
                                      const msgpack::object& value = handle.get();
                                      if (value.type == msgpack::type::ARRAY && value.via.array.size >= 1) {
                                          value.via.array.ptr[0].convert(parameters);
                                      }
                                  } catch (const std::exception&) {
                                      return true;
                                  }
                                  if (!parameters.count("ticket")) {
                                      return true;
                                  }
                                  if (storefront) {
                                      storefront->verify(client, parameters);
                                  }
                                  return false;
                              });
}

std::string Authenticator::sendOperation(int client, const std::string& operation, const Bytes& argument,
                                         BuiltInScenes::Answer answered)
{
    const std::optional<int> handle = _scenes.handleOf(client, sceneId);
    if (!handle) {
        return "client " + std::to_string(client) + " has no authenticator scene";
    }
    Bytes arguments = packedTexts({"", operation});
    arguments.insert(arguments.end(), argument.begin(), argument.end());
    return _scenes.callClient(client, *handle, "sendRequest", arguments, std::move(answered));
}

}  // namespace testbackend
