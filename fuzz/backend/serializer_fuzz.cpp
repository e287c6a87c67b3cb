// Fuzz target: msgpack values read from arbitrary bytes through the serialiser.
// Built and run by scripts/fuzz.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/Serializer.h"

namespace {

template <class T>
void readAll(const uint8_t* data, std::size_t size)
{
    Galewind::ibytestream in(data, static_cast<std::streamsize>(size));
    while (in.available() > 0) {
        try {
            Galewind::Serializer::deserialize<T>(in);
        } catch (const msgpack::unpack_error&) {
            return;
        } catch (const msgpack::type_error&) {
            // The stream moved to its end; nothing more to read.
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    readAll<std::string>(data, size);
    readAll<std::vector<int64_t>>(data, size);
    readAll<std::map<std::string, std::string>>(data, size);
    Galewind::ibytestream in(data, static_cast<std::streamsize>(size));
    try {
        while (in.available() > 0) {
            Galewind::Serializer::deserializeObject(in);
        }
    } catch (const msgpack::unpack_error&) {
    }
    return 0;
}
