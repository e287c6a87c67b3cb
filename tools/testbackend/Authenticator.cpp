#include "Authenticator.h"

#include <stdexcept>

#include "EventLog.h"

namespace testbackend {

namespace {

template <class Write>
Bytes packed(Write write)
{
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    write(packer);
    return Bytes(buffer.data(), buffer.data() + buffer.size());
}

}  // namespace

std::vector<Option> authenticatorOptions(AuthenticatorSettings&) { return {}; }

Authenticator::Authenticator(AuthenticatorSettings settings, Locator& locator)
    : _settings(std::move(settings)), _locator(locator)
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
    };
}

void Authenticator::left(int client, int handle)
{
    // Leaving another scene keeps the sign-in.
    std::lock_guard<std::mutex> lock(_mutex);
    const auto found = _signedIn.find(client);
    if (found != _signedIn.end() && (handle < 0 || handle == found->second.second)) {
        _signedIn.erase(found);
    }
}

std::string Authenticator::userOf(int client)
{
    std::lock_guard<std::mutex> lock(_mutex);
    const auto found = _signedIn.find(client);
    return found == _signedIn.end() ? std::string() : found->second.first;
}

void Authenticator::login(const Call& call, Reply reply)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - _start);
    const std::string bytes = hexBytes(call.arguments.data(), call.arguments.size());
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
        writeEvent("login", {{"client", call.client}, {"ms", ms.count()}, {"bytes", bytes}, {"outcome", "unreadable"}});
        reply.error(std::string("Bad login: ") + failure.what());
        return;
    }
    const auto user = parameters.find("user");
    if (type != "test" || user == parameters.end()) {
        writeEvent("login", {{"client", call.client}, {"ms", ms.count()}, {"bytes", bytes}, {"outcome", "refused"}});
        reply.result(packed([](auto& packer) {
            packer.pack_array(2);
            packer.pack("unknown user"), packer.pack(false);
        }));
        return;
    }
    const User signedIn{"u" + std::to_string(call.client), "u" + std::to_string(call.client)};
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _signedIn[call.client] = {signedIn.id, call.handle};
    }
    writeEvent("login", {{"client", call.client}, {"ms", ms.count()}, {"bytes", bytes}, {"outcome", "accepted"}});
    reply.result(packed([&](auto& packer) {
        packer.pack_array(6);
        packer.pack("");
        packer.pack(true);
        packer.pack(signedIn.id);
        packer.pack(signedIn.name);
        packer.pack(std::map<std::string, std::string>{{"test", signedIn.id}});
        packer.pack(std::map<std::string, std::string>{});
    }));
}

}  // namespace testbackend
