// The bytes the stubbed sys_file functions serve as the one file there is.
#pragma once

#include <cstddef>
#include <cstdint>

extern const uint8_t* fuzz_file_bytes;
extern size_t fuzz_file_size;
