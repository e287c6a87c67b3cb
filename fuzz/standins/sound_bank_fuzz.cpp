// The audio stand-in's sound banks: whatever the file, the reader accepts only a whole bank, and a
// bank it accepts writes back to exactly the file's bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/audio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::vector<uint8_t> exact(data, data + size);
    au_bank_data_t bank;
    if (au_bank_parse(exact.data(), exact.size(), &bank) && au_bank_serialise(bank) != exact) {
        __builtin_trap();
    }
    return 0;
}
