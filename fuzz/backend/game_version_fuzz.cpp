// The version a bad-version refusal names, read from any failure text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "plugins/gameversion/GameVersion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string failure(reinterpret_cast<const char*>(data), size);
    if (auto version = Galewind::GameVersion::expectedVersionOf(failure)) {
        // The version is a piece of the text after the verdict.
        if (version->size() > failure.size() || failure.find(*version) == std::string::npos) {
            __builtin_trap();
        }
    }
    return 0;
}
