// The endpoints list file: whatever its lines, the list handed to the online layer is its texts,
// each ended by a zero byte, then an empty text, and no longer than the file and its two ends.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/mem.h"
#include "netplay/netplay_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<char> exact(data, data + size);
    mem_stream_t* list = nullptr;
    mem_stream_create(&list, 256, MEM_STREAM_NATIVE);
    netplay_endpoints_split(exact.data(), exact.size(), list);
    const uint64_t length = mem_stream_size(list);
    if (length == 0 || length > size + 2 || list->data[length - 1] != 0 || (length > 1 && list->data[length - 2] != 0))
        __builtin_trap();
    mem_stream_destroy(&list);
    return 0;
}
