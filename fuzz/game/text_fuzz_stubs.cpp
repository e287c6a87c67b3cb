// What the text and font readers reach outside themselves, for their fuzz targets: files are
// served from the fuzz input in memory, textures are stubs.
#include <cstring>

#include "engine/gfx_backend.h"
#include "engine/tex.h"
#include "fuzz_memory_file.h"
#include "platform/sys.h"

namespace {
sys_file_t the_file;
size_t read_at;
}

const uint8_t* fuzz_file_bytes = nullptr;
size_t fuzz_file_size = 0;

sys_file_t* sys_file_open(const char*, uint32_t) {
    read_at = 0;
    return fuzz_file_bytes ? &the_file : nullptr;
}
uint64_t sys_file_size(sys_file_t*) { return fuzz_file_size; }
int32_t sys_file_read(sys_file_t*, void* buffer, int32_t count) {
    size_t n = count < 0 ? 0 : static_cast<size_t>(count);
    if (n > fuzz_file_size - read_at) n = fuzz_file_size - read_at;
    std::memcpy(buffer, fuzz_file_bytes + read_at, n);
    read_at += n;
    return static_cast<int32_t>(n);
}
void sys_file_close(sys_file_t*) {}
void log_content_refused(const char*, const char*) {}
uint32_t gfx_texture_load_cached(const char*) { return 1; }
uint32_t gfx_texture_create(const gfx_texture_desc_t*, const void*, uint32_t) { return 1; }
void gfx_texture_update(uint32_t, uint32_t, uint32_t, const void*) {}
