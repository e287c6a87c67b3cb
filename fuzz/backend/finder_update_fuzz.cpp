// A game finder's status update as the update route hands it to the finder's scene service.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "plugins/gamefinder/GameFinderService.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    auto service = std::make_shared<Galewind::GameFinder::GameFinderService>(std::weak_ptr<Galewind::Scene>(), nullptr,
                                                                             nullptr);
    auto packet = std::make_shared<Galewind::ScenePacket>();
    packet->stream.reset(data, static_cast<std::streamsize>(size));
    // Every status, token and reason is taken; none may escape as an exception.
    auto found = service->gameFound.subscribe([](Galewind::GameFinder::GameFinderResponse response) {
        std::vector<uint8_t> rest;
        response.packet->stream >> rest;
    });
    service->handleUpdate(packet);
    return 0;
}
