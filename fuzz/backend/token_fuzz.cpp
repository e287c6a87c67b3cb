// Connection tokens and endpoint documents: any text either decodes or fails with an exception;
// the text conversions never fail.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "http/TokenHandler.h"
#include "foundation/Logger.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Galewind::TokenHandler handler(Galewind::NullLogger::instance());
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        handler.decodeToken(text);
    } catch (const std::exception&) {
    }
    try {
        handler.decodeEndpointToken(text);
    } catch (const std::exception&) {
    }
    Galewind::sessionIdFromString(text);
    Galewind::parseServerVersion(text);
    return 0;
}
