/*
 * Answers requests for a scene connection token by looking up the scene registered for a service
 * type. The options fill the settings, the constructor puts the configured types into the shared
 * registry, and `locate` then asks that registry, so types added elsewhere are found the same way.
 * The settings also decide whether an answer goes out at once, late or not at all.
 */
#include "Locator.h"

#include <stdexcept>

#include "EventLog.h"

namespace testbackend {

namespace {

// At most seven digits, so the largest delay is 9999999 ms and `stol` cannot overflow. `delay` is
// left unchanged when the text is refused.
bool parseDelay(const std::string& text, std::chrono::milliseconds& delay)
{
    if (text.empty() || text.size() > 7 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    delay = std::chrono::milliseconds(std::stol(text));
    return true;
}

Bytes packedText(const std::string& text)
{
    msgpack::sbuffer buffer;
    msgpack::pack(buffer, text);
    return Bytes(buffer.data(), buffer.data() + buffer.size());
}

}  // namespace

std::vector<Option> locatorOptions(LocatorSettings& settings)
{
    return {
        {"--service", "TYPE=SCENE", "the locator answers a token for SCENE to service type TYPE (repeatable)",
         [&settings](const std::string& value) {
             // Splits at the first equals sign, so "a=b=c" maps type "a" to scene "b=c". An empty
             // type or scene is refused, and repeating a type keeps the last scene.
             const auto equals = value.find('=');
             if (equals == 0 || equals == std::string::npos || equals + 1 == value.size()) {
                 return false;
             }
             settings.services[value.substr(0, equals)] = value.substr(equals + 1);
             return true;
         }},
        {"--locator-json", nullptr, "the locator answers the JSON token reply (with endpoints and a key)",
         [&settings](const std::string&) {
             settings.json = true;
             return true;
         }},
        {"--locator", "delay:MS|never", "holds the locator's answers MS milliseconds, or for ever",
         [&settings](const std::string& value) {
             if (value == "never") {
                 settings.never = true;
                 return true;
             }
             // The prefix must stand at the very start: "delay:250" passes "250" on to
             // `parseDelay`.
             return value.rfind("delay:", 0) == 0 && parseDelay(value.substr(6), settings.delay);
         }},
    };
}

Locator::Locator(LocatorSettings settings, BuiltInScenes& scenes, TokenMaker tokens)
    : _settings(std::move(settings)), _scenes(scenes), _tokens(std::move(tokens))
{
    // Reads the member because the parameter has been moved from. Each lambda keeps its own copy
    // of the scene id and ignores the service name it is given.
    for (const auto& [type, sceneId] : _settings.services) {
        _scenes.addService(type, [sceneId = sceneId](const std::string&) { return std::optional<std::string>(sceneId); });
    }
}

// Too few arguments, or arguments that are not texts, throw to the caller before an event is
// written or the reply is touched.
void Locator::locate(const Call& call, Reply reply)
{
    const auto values = readArguments(call.arguments);
    if (values.size() < 2) {
        throw std::runtime_error("Locator.GetSceneConnectionToken takes a service type and a service name");
    }
    const std::string type = values[0].get().as<std::string>();
    const std::string name = values[1].get().as<std::string>();
    const std::optional<std::string> sceneId = _scenes.serviceScene(type, name);
    writeEvent("locate", {{"client", call.client}, {"type", type}, {"name", name}, {"scene", sceneId.value_or("")}});
    // Comes after the event, so a held call is still recorded, and it takes precedence over a
    // delay.
    if (_settings.never) {
        return;
    }
    std::function<void()> answer;
    if (sceneId) {
        // The token is made now and not when the delay ends. The lambda owns the reply and the
        // text, so it can run after this call has returned.
        answer = [reply, token = _tokens(*sceneId, _settings.json)]() mutable { reply.result(packedText(token)); };
    } else {
        answer = [reply, text = "No scene for service type '" + type + "'"]() mutable { reply.error(text); };
    }
    // Errors are held back just like tokens. Without a delay the answer is given before `locate`
    // returns.
    if (_settings.delay.count() > 0) {
        _scenes.later(_settings.delay, std::move(answer));
    } else {
        answer();
    }
}

}  // namespace testbackend
