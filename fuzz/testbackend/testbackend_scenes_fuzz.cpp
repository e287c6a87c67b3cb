// What clients send the test backend's built-in scenes, taken as the backend takes a client's
// messages: the backend is put together as the program does (without its network, its peer links
// and its command loop), two clients join the authenticator scene and sign in with real messages,
// and the input is a list of steps, each a message on a scene a client joined, a join of one of the
// scenes, or any message of the link:
//   step byte: bit 0-1 the step (0 scene message, 1 join, 2 link message), bit 2 the client (1 or 2)
//   scene message: scene byte (an index of `scenes`), route byte (its handle), length byte, payload
//   join: scene byte
//   link message: length byte, bytes
// A fault or a hang in a handler of any scene ends the run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "testbackend_world.h"

using namespace testbackend::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    // The backend's events go to the standard output, one line each.
    static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    Backend backend;
    backend.signIn(1);
    backend.signIn(2);
    std::size_t at = 0;
    auto next = [&]() -> std::optional<uint8_t> {
        if (at >= size) return std::nullopt;
        return data[at++];
    };
    auto bytes = [&](std::size_t count) {
        const std::size_t taken = std::min(count, size - at);
        Bytes out(data + at, data + at + taken);
        at += taken;
        return out;
    };
    while (const std::optional<uint8_t> step = next()) {
        const int client = (*step & 4) ? 2 : 1;
        switch (*step & 3) {
        case 0: {
            const auto scene = next(), route = next(), length = next();
            if (!scene || !route || !length) break;
            backend.message(client, scenes[*scene % scenes.size()], *route, bytes(*length));
            break;
        }
        case 1:
            if (const auto scene = next()) backend.join(client, scenes[*scene % scenes.size()]);
            break;
        default:
            if (const auto length = next()) backend.session.received(client, bytes(*length));
            break;
        }
    }
    return 0;
}
