// The federation document and scene references: the input is read as a federation document and,
// whether or not that succeeds, as a scene reference.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "client/Configuration.h"
#include "http/Federation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    using namespace Galewind;
    // Never destroyed: a configuration leaves its plugins to the client that would own them.
    static Configuration* const configuration = new Configuration("http://configured:1", "acc", "app", nullptr);
    const std::string text(reinterpret_cast<const char*>(data), size);
    Federation federation;
    federation.current.id = "c1";
    try {
        configuration->useClusterEndpoints = size % 2 == 0;
        federation = Federation::fromJson(text, *configuration);
        federation.getCluster(text);
    } catch (const std::exception&) {
        // Refused documents are expected.
    }
    const SceneAddress address = parseSceneAddress(text, federation, "acc", "app");
    if (address.sceneId.size() > text.size()) {
        __builtin_trap();  // a part can never be longer than the text it came from
    }
    return 0;
}
