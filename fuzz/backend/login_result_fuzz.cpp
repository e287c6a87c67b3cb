// The reader of the server's answer to a login.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "plugins/users/Users.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    try {
        Galewind::Users::readLoginResult(data, size);
    } catch (const std::exception&) {
    }
    return 0;
}
