// Whole-file reads, on top of the file functions: every content and save reader takes its file
// through here, so a file too large or cut short is refused the same way everywhere.
#include "engine/mem.h"
#include "platform/sys.h"

sys_read_status sys_file_read_whole(const char* path, uint64_t max_bytes, sys_read_place_fn place, void* context,
                                    uint64_t* size) {
    if (size) *size = 0;
    sys_file_t* f = sys_file_open(path, SYS_FILE_READ);
    if (!f) return SYS_READ_MISSING;
    const uint64_t n = sys_file_size(f);
    auto* into = n <= max_bytes ? static_cast<uint8_t*>(place(context, n)) : nullptr;
    bool whole = into != nullptr;
    for (uint64_t got = 0; whole && got < n;) {
        const uint64_t want = n - got < 0x40000000u ? n - got : 0x40000000u;
        const int32_t read = sys_file_read(f, into + got, static_cast<int32_t>(want));
        if (read <= 0) whole = false;
        got += read > 0 ? static_cast<uint64_t>(read) : 0u;
    }
    sys_file_close(f);
    if (!whole) return SYS_READ_FAILED;
    if (size) *size = n;
    return SYS_READ_OK;
}

namespace {

struct heap_place_t {
    uint8_t* bytes;
};

void* heap_place(void* context, uint64_t size) {
    auto* h = static_cast<heap_place_t*>(context);
    if (size == UINT64_MAX) return nullptr;
    h->bytes = static_cast<uint8_t*>(mem_alloc(size + 1));
    if (h->bytes) h->bytes[size] = 0;
    return h->bytes;
}

}  // namespace

uint8_t* sys_file_load(const char* path, uint64_t max_bytes, uint64_t* size, sys_read_status* status) {
    heap_place_t h = {nullptr};
    sys_read_status s = sys_file_read_whole(path, max_bytes, heap_place, &h, size);
    if (status) *status = s;
    if (s == SYS_READ_OK) return h.bytes;
    mem_free(h.bytes);
    return nullptr;
}
