// What a client sends the test backend, read as its scenes, procedures and links read it: values
// one after another until the bytes end or a value fails, each read moving forward inside the bytes.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "tools/testbackend/BoundedUnpack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    std::size_t offset = 0;
    try {
        while (offset < size) {
            const std::size_t before = offset;
            testbackend::unpackBounded(bytes, size, offset);
            if (offset <= before || offset > size) __builtin_trap();
        }
    } catch (const std::exception&) {
    }
    return 0;
}
