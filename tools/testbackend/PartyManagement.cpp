/*
 * Answers the three party-management requests by decoding msgpack arguments, handing the party
 * work to the party scenes and packing what comes back. Each handler decodes its whole request in
 * a try block and answers an error before it asks the party scenes for anything, so a malformed
 * request changes no party. Creation and the code lookup both end with a party id that the token
 * maker turns into the answer; the search answers ids with JSON texts. The object holds no lock
 * and no party state of its own.
 */
#include "PartyManagement.h"

#include <stdexcept>

#include <cpprest/json.h>
#include <msgpack.hpp>

#include "EventLog.h"

namespace testbackend {

namespace {

// The bytes are copied out of the local buffer, so the result outlives it. The writer has to pack
// exactly as many elements as each array header it writes announces; nothing here checks that.
template <class Write>
Bytes packed(Write write)
{
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    write(packer);
    return Bytes(buffer.data(), buffer.data() + buffer.size());
}

// Flattens a map for an event in key order: a=1 and b=2 give "a=1;b=2;", and an empty map gives
// "".
std::string pairs(const std::map<std::string, std::string>& map)
{
    std::string text;
    for (const auto& [key, value] : map) {
        text += key + "=" + value + ";";
    }
    return text;
}

}  // namespace

PartyManagement::PartyManagement(PartyScenes& parties, BuiltInScenes& scenes, TokenMaker tokens)
    : _parties(parties), _tokens(std::move(tokens))
{
    // The lambda ignores its argument and captures nothing, so each lookup of this service type
    // gives the one fixed scene id.
    scenes.addService(serviceType, [](const std::string&) -> std::optional<std::string> { return sceneId; });
}

std::map<std::string, std::string> PartyManagement::metadata(const std::string&) const
{
    // The revision is read from the party scenes' settings at each call; no copy is kept here.
    return {{rpc::metadataKey, rpc::version}, {"galewind.partymanagement", _parties.settings().managementRevision}};
}

std::map<std::string, Procedure> PartyManagement::procedures(const std::string&)
{
    // The handlers hold this bare pointer, so the object has to outlive the returned table and any
    // copy of it.
    PartyManagement* self = this;
    return {
        {"partymanagement.createsession", [self](const Call& call, Reply reply) { self->createSession(call, std::move(reply)); }},
        {"PartyManagement.CreateConnectionTokenFromInvitationCode",
         [self](const Call& call, Reply reply) { self->tokenFromCode(call, std::move(reply)); }},
        {"PartyManagement.SearchParties", [self](const Call& call, Reply reply) { self->searchParties(call, std::move(reply)); }},
    };
}

void PartyManagement::createSession(const Call& call, Reply reply)
{
    std::string first;
    PartyRecord::Settings settings;
    std::map<std::string, std::string> initial;
    bool firstFlag = false, thirdFlag = false;
    try {
        const auto values = readArguments(call.arguments);
        // The type is tested before the size because `via` is a union and `via.array` has meaning
        // for an array alone. Six fields are refused; with eight, the eighth is ignored.
        if (values.size() != 1 || values[0].get().type != msgpack::type::ARRAY || values[0].get().via.array.size < 7) {
            throw std::runtime_error("the request is not an array of 7");
        }
        // `fields` points into memory owned by `values`, so each field is copied into a variable
        // declared outside the try block before `values` goes away.
        const msgpack::object* fields = values[0].get().via.array.ptr;
        first = fields[0].as<std::string>();
        settings.gameFinderName = fields[1].as<std::string>();
        settings.customData = fields[2].as<std::string>();
        initial = fields[3].as<std::map<std::string, std::string>>();
        firstFlag = fields[4].as<bool>();
        settings.isJoinable = fields[5].as<bool>();
        thirdFlag = fields[6].as<bool>();
    } catch (const std::exception& failure) {
        reply.error(std::string("Bad party creation request: ") + failure.what());
        return;
    }
    // Only the settings reach the new party; the first text, the initial data and the two other
    // flags go no further than the event.
    const std::string party = _parties.create(call.client, settings);
    writeEvent("party-create", {{"client", call.client},
                                {"party", party},
                                {"first", first},
                                {"gameFinderName", settings.gameFinderName},
                                {"customData", settings.customData},
                                {"initialData", pairs(initial)},
                                {"firstFlag", firstFlag ? 1 : 0},
                                {"isJoinable", settings.isJoinable ? 1 : 0},
                                {"thirdFlag", thirdFlag ? 1 : 0}});
    reply.result(packed([&](auto& packer) { packer.pack(_tokens(party)); }));
}

void PartyManagement::tokenFromCode(const Call& call, Reply reply)
{
    std::string code;
    try {
        const auto values = readArguments(call.arguments);
        if (values.size() != 1) {
            throw std::runtime_error("one code expected");
        }
        code = values[0].get().as<std::string>();
    } catch (const std::exception& failure) {
        reply.error(std::string("Bad invitation code request: ") + failure.what());
        return;
    }
    // An unknown code is a normal outcome and comes back as an empty optional, which has to be
    // tested before the token maker gets the id.
    const std::optional<std::string> party = _parties.partyOfCode(code);
    if (!party) {
        reply.error("No party for invitation code '" + code + "'");
        return;
    }
    reply.result(packed([&](auto& packer) { packer.pack(_tokens(*party)); }));
}

void PartyManagement::searchParties(const Call& call, Reply reply)
{
    std::string query;
    uint32_t skip = 0, size = 0;
    try {
        const auto values = readArguments(call.arguments);
        if (values.size() != 3) {
            throw std::runtime_error("query, skip and size expected");
        }
        query = values[0].get().as<std::string>();
        // A negative number or one above 4294967295 makes the conversion throw, so it is answered
        // as a bad search and does not wrap around.
        skip = values[1].get().as<uint32_t>();
        size = values[2].get().as<uint32_t>();
    } catch (const std::exception& failure) {
        reply.error(std::string("Bad party search: ") + failure.what());
        return;
    }
    // Widened to 64 bits so that a large unsigned value such as 4000000000 is logged as a positive
    // number.
    writeEvent("party-search", {{"client", call.client}, {"query", query}, {"skip", int64_t(skip)}, {"size", int64_t(size)}});
    const auto [count, hits] = _parties.search(skip, size);
    // The two init-captures are needed because C++17 does not let a lambda capture structured
    // bindings by name.
    reply.result(packed([&, count = count, hits = hits](auto& packer) {
        // The answer is [count, [[id, document], ...]], each document being JSON serialized into a
        // msgpack text. Without hits the inner array is still sent, with length 0.
        packer.pack_array(2);
        packer.pack(count);
        packer.pack_array(static_cast<uint32_t>(hits.size()));
        for (const auto& [id, settings] : hits) {
            web::json::value document = web::json::value::object();
            document["indexedData"] = web::json::value::string(settings.indexedData);
            document["customData"] = web::json::value::string(settings.customData);
            packer.pack_array(2);
            packer.pack(id);
            packer.pack(document.serialize());
        }
    }));
}

}  // namespace testbackend
