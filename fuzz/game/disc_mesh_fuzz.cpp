// Disc mesh files: a file the reader accepts describes at most three meshes whose vertices and
// indices lie inside the file, every index naming a vertex of its own mesh.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/gfx_backend.h"
#include "engine/gfx_mesh.h"
#include "engine/le.h"
#include "engine/mem.h"
#include "platform/sys.h"

// What the loader reaches outside the reader, stubbed: no file, no buffers.
uint8_t* sys_file_load(const char*, uint64_t, uint64_t*, sys_read_status* status) {
    *status = SYS_READ_MISSING;
    return nullptr;
}
uint64_t gfx_static_vertex_alloc(uint32_t, uint32_t, const void*) { return 0; }
uint64_t gfx_static_index_alloc(uint32_t, const uint16_t*) { return 0; }
int32_t log_printf(uint32_t, uint32_t, sys_file_t*, const char*, const char*, ...) { return 0; }
sys_file_t* log_file() { return nullptr; }
void log_content_refused(const char*, const char*) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> exact(data, data + size);  // exactly the file's bytes
    const uint8_t* begin = exact.data();
    const uint8_t* end = begin + exact.size();
    gfx_mesh_file_t mesh;
    if (!gfx_mesh_parse(begin, exact.size(), &mesh)) return 0;
    if (mesh.count == 0 || mesh.count > GFX_MESH_MAX) __builtin_trap();
    for (uint32_t i = 0; i < mesh.count; ++i) {
        const uint8_t* vertices = mesh.vertices[i];
        const uint8_t* indices = reinterpret_cast<const uint8_t*>(mesh.indices[i]);
        if (vertices < begin || uint64_t(end - vertices) < uint64_t(mesh.vertex_count[i]) * GFX_MESH_VERTEX_BYTES) __builtin_trap();
        if (indices < begin || uint64_t(end - indices) < uint64_t(mesh.index_count[i]) * 2) __builtin_trap();
        for (uint32_t k = 0; k < mesh.index_count[i]; ++k)
            if (le_u16(indices + 2 * k) >= mesh.vertex_count[i]) __builtin_trap();
    }
    return 0;
}
