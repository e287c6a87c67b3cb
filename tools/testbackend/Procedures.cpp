/*
 * Turns short behaviour texts into the messages that answer a remote call, and runs a host that
 * logs calls and sends those answers. Behaviour::parse checks the whole text up front, so answer()
 * only has to build messages from stored values. ProcedureHost::call logs a call, builds its
 * messages under the mutex, then sends them on the calling thread or queues them in _due for the
 * worker thread in run(). A cancellation read by reply() and a call to forget() both work by
 * removing entries from _due. The sender therefore runs on two kinds of thread, in both cases with
 * the mutex released.
 */
#include "Procedures.h"

#include <algorithm>
#include <stdexcept>

#include <cpprest/json.h>
#include <msgpack.hpp>

#include "BoundedUnpack.h"
#include "EventLog.h"
#include "Options.h"

namespace testbackend {
namespace {

// Puts the id in front, low byte first, which is the order readAnswer and call() read it back in.
// Id 0x1234 with rest 01 gives 34 12 01.
Bytes withId(uint16_t id, const Bytes& rest)
{
    Bytes bytes(rest.size() + 2);
    bytes[0] = static_cast<uint8_t>(id & 0xFF);
    bytes[1] = static_cast<uint8_t>(id >> 8);
    std::copy(rest.begin(), rest.end(), bytes.begin() + 2);
    return bytes;
}

// Packs with msgpack's default conversion for T, so the C++ type decides the wire type: a
// std::string becomes a msgpack text, an int a msgpack integer.
template <typename T>
Bytes packedValue(const T& value)
{
    msgpack::sbuffer buffer;
    msgpack::pack(buffer, value);
    return Bytes(buffer.data(), buffer.data() + buffer.size());
}

// Unlike the other messages, a completion carries its flag before the id, so withId cannot build
// it. Id 0x1234 with a value sent gives 01 34 12.
RpcMessage completion(uint16_t id, bool valueSent)
{
    return {rpc::completed, Bytes{static_cast<uint8_t>(valueSent ? 1 : 0), static_cast<uint8_t>(id & 0xFF),
                                  static_cast<uint8_t>(id >> 8)}};
}

// One msgpack value of hex text.
bool parseValue(const std::string& text, Bytes& value)
{
    // Empty text is refused here because zero bytes hold no msgpack value.
    if (text.empty() || !parseHexText(text, value)) {
        return false;
    }
    try {
        std::size_t offset = 0;
        unpackBounded(reinterpret_cast<const char*>(value.data()), value.size(), offset);
        // The unpacking moves offset past the one value it read, so any bytes left over make the
        // text invalid: 01 is accepted, while 01 02 is two values and is refused.
        return offset == value.size();
    } catch (const std::exception&) {
        return false;
    }
}

bool parseMilliseconds(const std::string& text, std::chrono::milliseconds& ms)
{
    // The digit check keeps out the signs and leading spaces that std::stol would take. Seven
    // digits allow at most 9999999 ms, a bit under three hours, which fits a long on every
    // platform, so stol cannot throw out of range.
    if (text.empty() || text.size() > 7 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    ms = std::chrono::milliseconds(std::stol(text));
    return true;
}

}  // namespace

// Splits at the first colon only, so an argument may contain colons itself. Every failure throws
// the same error with the full text, and a returned Behaviour holds all that answer() needs for
// its kind.
Behaviour Behaviour::parse(const std::string& text)
{
    const auto unknown = [&text]() { return std::invalid_argument("unknown behaviour '" + text + "'"); };
    Behaviour behaviour;
    behaviour._text = text;
    const auto colon = text.find(':');
    const std::string head = text.substr(0, colon);
    const std::string rest = colon == std::string::npos ? std::string() : text.substr(colon + 1);
    const bool hasArgument = colon != std::string::npos;
    static const std::map<std::string, Kind> plain = {
        {"void", Kind::Void},           {"echo", Kind::Echo},           {"never", Kind::Never},
        {"unknown-id", Kind::UnknownId}, {"short-next", Kind::ShortNext}, {"bad-error", Kind::BadError},
        {"short-complete", Kind::ShortComplete}};
    // These words take no argument, so even a bare trailing colon, as in "void:", is refused.
    if (auto found = plain.find(head); found != plain.end()) {
        if (hasArgument) {
            throw unknown();
        }
        behaviour._kind = found->second;
    } else if (head == "value" && hasArgument) {
        behaviour._kind = Kind::Values;
        std::size_t start = 0;
        while (true) {
            const auto comma = rest.find(',', start);
            Bytes value;
            // An empty item fails in parseValue, so "01,,02" and a trailing comma are both
            // refused. After a trailing comma start equals rest.size(), which substr still accepts
            // and turns into an empty text.
            if (!parseValue(rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start), value)) {
                throw unknown();
            }
            behaviour._values.push_back(std::move(value));
            if (comma == std::string::npos) {
                break;
            }
            start = comma + 1;
        }
    } else if (head == "bytes" && hasArgument) {
        // One answer of these bytes as they are, whether or not they are one msgpack value.
        behaviour._kind = Kind::Values;
        Bytes value;
        // Because this shares Kind::Values, answer() still sends the completion with flag 1 after
        // the raw bytes.
        if (rest.empty() || !parseHexText(rest, value)) {
            throw unknown();
        }
        behaviour._values.push_back(std::move(value));
    } else if (head == "complete-first" && hasArgument) {
        behaviour._kind = Kind::CompleteFirst;
        Bytes value;
        if (!parseValue(rest, value)) {
            throw unknown();
        }
        behaviour._values.push_back(std::move(value));
    } else if (head == "error" && hasArgument) {
        // "error:" with nothing after the colon is valid and sends an empty text, whereas "error"
        // without a colon is unknown.
        behaviour._kind = Kind::Error;
        behaviour._errorText = rest;
    } else if (head == "delay" && hasArgument) {
        // The second colon ends the number and the rest is parsed as a behaviour of its own.
        // "delay:50:value:01,02" leaves "50:value:01,02" here, so ms is 50 and the inner text is
        // "value:01,02".
        const auto second = rest.find(':');
        std::chrono::milliseconds ms{0};
        if (second == std::string::npos || !parseMilliseconds(rest.substr(0, second), ms)) {
            throw unknown();
        }
        Behaviour inner;
        try {
            inner = parse(rest.substr(second + 1));
        } catch (const std::invalid_argument&) {
            // The inner error names only the inner text, so it is replaced by one that names the
            // whole text the user wrote.
            throw unknown();
        }
        // The inner parse stored only its own part, and text() has to give back the full text,
        // delay included.
        inner._text = text;
        // Adding rather than assigning lets delays nest: "delay:50:delay:100:echo" waits 150 ms.
        inner._delay += ms;
        return inner;
    } else {
        throw unknown();
    }
    return behaviour;
}

// Has no side effects and ignores the delay, which call() applies. An empty result means the call
// is left unanswered, and call() depends on that to recognise Kind::Never.
std::vector<RpcMessage> Behaviour::answer(uint16_t id, const Bytes& arguments) const
{
    switch (_kind) {
    case Kind::Values: {
        std::vector<RpcMessage> messages;
        // For "value:01,02" and id 5 this sends 05 00 01 and 05 00 02 on the next route, then 01
        // 05 00 as the completion.
        for (const Bytes& value : _values) {
            messages.push_back({rpc::next, withId(id, value)});
        }
        messages.push_back(completion(id, true));
        return messages;
    }
    case Kind::Void:
        return {completion(id, false)};
    case Kind::Error:
        return {{rpc::error, withId(id, packedValue(_errorText))}};
    case Kind::CompleteFirst:
        // front() relies on parse() having stored exactly one value for this kind.
        return {completion(id, true), {rpc::next, withId(id, _values.front())}};
    case Kind::Echo:
        return {{rpc::next, withId(id, arguments)}, completion(id, true)};
    case Kind::Never:
        return {};
    case Kind::UnknownId:
        // Flipping the top bit always gives an id other than the call's own: 5 becomes 32773.
        return {completion(static_cast<uint16_t>(id ^ 0x8000), false)};
    case Kind::ShortNext:
        return {{rpc::next, Bytes{static_cast<uint8_t>(id & 0xFF)}}};
    case Kind::BadError:
        // The id is well formed and only the text is wrong: after it comes the single byte 07, a
        // msgpack integer.
        return {{rpc::error, withId(id, packedValue(7))}};
    case Kind::ShortComplete:
        return {{rpc::completed, Bytes{1, static_cast<uint8_t>(id & 0xFF)}}};
    }
    // Each Kind returns inside the switch; this covers the path the compiler sees after it.
    return {};
}

// Failures of the JSON parser are turned into std::invalid_argument, so a caller has one exception
// type to handle for bad JSON, a wrong shape and an unknown behaviour.
std::map<std::string, Behaviour> readProcedures(const std::string& json)
{
    web::json::value document;
    try {
        document = web::json::value::parse(json);
    } catch (const std::exception& e) {
        throw std::invalid_argument(std::string("procedures: ") + e.what());
    }
    if (!document.is_object()) {
        throw std::invalid_argument("procedures: not an object of route to behaviour");
    }
    std::map<std::string, Behaviour> procedures;
    for (const auto& member : document.as_object()) {
        if (!member.second.is_string()) {
            throw std::invalid_argument("procedure '" + member.first + "': the behaviour is not a text");
        }
        procedures.insert_or_assign(member.first, Behaviour::parse(member.second.as_string()));
    }
    return procedures;
}

// Only the names matter here. They come out in the map's sorted order, so the declared routes do
// not follow the order of the scenes file.
std::vector<DeclaredRoute> rpcRoutes(const std::map<std::string, Behaviour>& procedures)
{
    std::vector<std::string> names;
    for (const auto& procedure : procedures) {
        names.push_back(procedure.first);
    }
    return rpcRoutes(names);
}

std::vector<DeclaredRoute> rpcRoutes(const std::vector<std::string>& procedureNames)
{
    const std::map<std::string, std::string> metadata = {{rpc::metadataKey, rpc::version}};
    std::vector<DeclaredRoute> routes;
    for (const std::string& name : procedureNames) {
        routes.push_back({name, metadata});
    }
    for (const char* route : {rpc::next, rpc::error, rpc::completed, rpc::cancel}) {
        routes.push_back({route, metadata});
    }
    return routes;
}

// The id sits at offset 0, except in a completion, where the flag comes first and moves it to 1.
// That makes the shortest valid completion three bytes and the shortest other message two.
std::optional<RpcAnswer> readAnswer(const std::string& route, const Bytes& payload)
{
    RpcAnswer answer;
    std::size_t idAt = 0;
    if (route == rpc::next) {
        answer.kind = "next";
    } else if (route == rpc::error) {
        answer.kind = "error";
    } else if (route == rpc::completed) {
        answer.kind = "completed";
        idAt = 1;
    } else if (route == rpc::cancel) {
        answer.kind = "cancelled";
    } else {
        return std::nullopt;
    }
    if (payload.size() < idAt + 2) {
        return std::nullopt;
    }
    answer.id = static_cast<uint16_t>(payload[idAt] | (payload[idAt + 1] << 8));
    answer.bytes.assign(payload.begin() + static_cast<std::ptrdiff_t>(idAt == 0 ? 2 : 3), payload.end());
    // Puts the flag back as the only leading byte, since the copy above began after the id. A
    // completion 01 34 12 gives id 0x1234 and bytes 01.
    if (idAt == 1) {
        answer.bytes.insert(answer.bytes.begin(), payload[0]);
    }
    return answer;
}

// The worker starts running during construction. This works because _thread is the last member
// declared, so the mutex, the condition variable and the queue already exist; a member that run()
// uses must stay declared before it.
ProcedureHost::ProcedureHost(Sender sender) : _sender(std::move(sender)), _thread([this]() { run(); }) {}

// Waits for the worker, which finishes sending the entry it has in hand. Entries still queued are
// dropped.
ProcedureHost::~ProcedureHost()
{
    {
        // The flag is set under the mutex so that the worker cannot miss it between testing
        // _stopping and starting to wait, which would leave join() blocked.
        std::lock_guard<std::mutex> lock(_mutex);
        _stopping = true;
    }
    _changed.notify_all();
    _thread.join();
}

// Affects later calls only: answers already queued in _due were built from the old behaviour and
// are sent unchanged.
void ProcedureHost::setProcedure(const std::string& sceneId, const std::string& route, Behaviour behaviour)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _procedures[sceneId].insert_or_assign(route, std::move(behaviour));
}

std::map<std::string, Behaviour> ProcedureHost::procedures(const std::string& sceneId) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    auto found = _procedures.find(sceneId);
    return found == _procedures.end() ? std::map<std::string, Behaviour>() : found->second;
}

std::string ProcedureHost::command(std::istringstream& in)
{
    std::string scene, route, text, extra;
    in >> scene >> route >> text >> extra;
    // Reading a fourth word detects surplus input. As words are split at white space, a behaviour
    // given here cannot contain spaces, not even in an error text.
    if (scene.empty() || route.empty() || text.empty() || !extra.empty()) {
        return "usage: procedure SCENE ROUTE BEHAVIOUR";
    }
    try {
        setProcedure(scene, route, Behaviour::parse(text));
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

// The mutex is held from the lookup until the messages are built, because setProcedure may replace
// the behaviour at any moment. The log entry is written before an answer is sent or queued.
bool ProcedureHost::call(int client, int handle, const std::string& sceneId, const std::string& route,
                         const Bytes& payload)
{
    std::unique_lock<std::mutex> lock(_mutex);
    auto scene = _procedures.find(sceneId);
    if (scene == _procedures.end()) {
        return false;
    }
    auto procedure = scene->second.find(route);
    if (procedure == scene->second.end()) {
        return false;
    }
    // Still returns true, as the route is a procedure of the scene. Id -1 in the log marks a
    // payload that held no id.
    if (payload.size() < 2) {
        writeEvent("rpc-called", {{"client", client}, {"scene", sceneId}, {"route", route}, {"id", -1},
                                  {"bytes", hexBytes(payload.data(), payload.size())}});
        return true;
    }
    const uint16_t id = static_cast<uint16_t>(payload[0] | (payload[1] << 8));
    const Bytes arguments(payload.begin() + 2, payload.end());
    writeEvent("rpc-called", {{"client", client}, {"scene", sceneId}, {"route", route}, {"id", id},
                              {"bytes", hexBytes(arguments.data(), arguments.size())}});
    // A reference into _procedures, valid only while the mutex is held; the messages made from it
    // are independent copies.
    const Behaviour& behaviour = procedure->second;
    std::vector<RpcMessage> messages = behaviour.answer(id, arguments);
    // Tested before the delay, so "delay:50:never" is simply never answered. The worker needs no
    // wake-up, since this entry never becomes due.
    if (messages.empty()) {
        // Never answered: kept so that a cancellation finds the call.
        _due.push_back({std::chrono::steady_clock::time_point::max(), client, handle, id, {}});
        return true;
    }
    if (behaviour.delay().count() > 0) {
        _due.push_back({std::chrono::steady_clock::now() + behaviour.delay(), client, handle, id, std::move(messages)});
        // The worker may be waiting without a limit or for a later deadline, so it has to wake and
        // look for the earliest entry again.
        lock.unlock();
        _changed.notify_all();
        return true;
    }
    // The mutex is not recursive, so a sender that calls back into the host would deadlock if it
    // were still held.
    lock.unlock();
    for (const RpcMessage& message : messages) {
        _sender(client, handle, message);
    }
    return true;
}

bool ProcedureHost::reply(int client, const std::string& sceneId, const std::string& route, const Bytes& payload)
{
    const std::optional<RpcAnswer> answer = readAnswer(route, payload);
    if (!answer) {
        // readAnswer gives nothing both for a foreign route and for a short payload; the route
        // tells the two apart.
        if (route == rpc::next || route == rpc::error || route == rpc::completed || route == rpc::cancel) {
            writeEvent("rpc-answer", {{"client", client}, {"id", -1}, {"kind", "short"},
                                      {"bytes", hexBytes(payload.data(), payload.size())}});
            return true;
        }
        return false;
    }
    if (answer->kind != "cancelled") {
        writeEvent("rpc-answer", {{"client", client}, {"id", answer->id}, {"kind", answer->kind},
                                  {"bytes", hexBytes(answer->bytes.data(), answer->bytes.size())}});
        return true;
    }
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Calls are matched by client and id, not by scene. An entry that the worker has already
        // taken out is no longer found, so the log then says it was not running.
        auto due = std::find_if(_due.begin(), _due.end(),
                                [&](const Due& entry) { return entry.client == client && entry.id == answer->id; });
        if (due != _due.end()) {
            _due.erase(due);
            found = true;
        }
    }
    writeEvent("rpc-cancelled", {{"client", client}, {"scene", sceneId}, {"id", answer->id}, {"running", found ? 1 : 0}});
    return true;
}

// A new client's counter starts at zero and is raised before use, which makes its first id 1.
// After 65535 the count wraps to 0.
Bytes ProcedureHost::nextCall(int client, const Bytes& arguments)
{
    std::lock_guard<std::mutex> lock(_mutex);
    uint16_t& last = _lastCallId[client];
    ++last;
    return withId(last, arguments);
}

Bytes ProcedureHost::cancellation(uint16_t id) { return withId(id, {}); }

// The client's call counter stays, so nextCall goes on from the last id if the same client number
// is used again.
void ProcedureHost::forget(int client)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _due.erase(std::remove_if(_due.begin(), _due.end(), [client](const Due& entry) { return entry.client == client; }),
               _due.end());
}

// Holds the mutex except while waiting or sending, and searches _due afresh on each round, so
// spurious wake-ups, new entries and cancellations need no special handling.
void ProcedureHost::run()
{
    std::unique_lock<std::mutex> lock(_mutex);
    while (!_stopping) {
        // Among equal deadlines min_element picks the first, so those answers go out in the order
        // they were queued.
        auto earliest = std::min_element(_due.begin(), _due.end(),
                                         [](const Due& a, const Due& b) { return a.at < b.at; });
        if (earliest == _due.end() || earliest->at == std::chrono::steady_clock::time_point::max()) {
            _changed.wait(lock);
            continue;
        }
        if (earliest->at > std::chrono::steady_clock::now()) {
            // A copy: the wait reads its deadline again after waking, and a call taken meanwhile
            // may have moved the vector's elements.
            const auto at = earliest->at;
            _changed.wait_until(lock, at);
            continue;
        }
        // The entry is moved out and erased before unlocking, because other threads may change
        // _due during the send and leave the iterator invalid.
        Due due = std::move(*earliest);
        _due.erase(earliest);
        lock.unlock();
        for (const RpcMessage& message : due.messages) {
            _sender(due.client, due.handle, message);
        }
        lock.lock();
    }
}

}  // namespace testbackend
