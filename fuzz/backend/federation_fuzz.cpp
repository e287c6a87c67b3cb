// The federation document and scene references: the input is read as a federation document and,
// whether or not that succeeds, as a scene reference.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "http/Federation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    using namespace Galewind;
    static HttpSettings settings{{"http://configured:1"}};
    const std::string text(reinterpret_cast<const char*>(data), size);
    Federation federation;
    federation.current.id = "c1";
    try {
        settings.useClusterEndpoints = size % 2 == 0;
        federation = Federation::fromJson(text, settings);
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
