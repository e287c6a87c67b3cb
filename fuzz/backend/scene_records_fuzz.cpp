// The msgpack record readers of scene connections and peer-to-peer exchanges: the first byte
// picks the reader, the rest is its input.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "scenes/SceneMessages.h"
#include "foundation/Serializer.h"
#include "p2p/P2PMessages.h"

namespace {

template <class T>
void readAll(const uint8_t* data, std::size_t size)
{
    Galewind::ibytestream in(data, static_cast<std::streamsize>(size));
    Galewind::Serializer::deserialize<T>(in);
}

using Reader = void (*)(const uint8_t*, std::size_t);
const Reader readers[] = {
    readAll<Galewind::RouteDto>,
    readAll<Galewind::P2PConnectToSceneMessage>,
    readAll<Galewind::P2PDisconnectFromSceneMessage>,
    readAll<Galewind::P2PSession>,
    readAll<Galewind::P2PSessionResult>,
    readAll<Galewind::P2PPairing>,
    readAll<Galewind::SceneInfosDto>,
    readAll<Galewind::ConnectionResult>,
    [](const uint8_t* data, std::size_t size) {
        std::size_t offset = 0;
        Galewind::P2PConnectToSceneMessage::read(data, size, offset);
    },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    try {
        readers[data[0] % (sizeof readers / sizeof readers[0])](data + 1, size - 1);
    } catch (const std::exception&) {
        // Refused input is the expected outcome for most of it.
    }
    return 0;
}
