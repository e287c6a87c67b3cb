/*
 * Splits a mesh file held in memory into vertex and index ranges, one pair per mesh, then places
 * each pair in the static buffers and describes it with two geometry records. The parser refuses
 * the whole file if a count or an index is out of bounds, so the loader places nothing from such a
 * file. Records start zeroed, so a mesh that did not get in keeps draw count 0, which
 * gfx_drawable_submit skips.
 */
#include "engine/gfx_mesh.h"

#include <cstring>

#include "engine/gfx_backend.h"
#include "engine/gfx_queue.h"
#include "engine/le.h"
#include "engine/log.h"
#include "engine/mem.h"
#include "platform/sys.h"

namespace {

// The mesh file is read whole; none may be larger than this.
constexpr uint64_t kMeshFileMax = 0x7FFFFFFEu;

}  // namespace

bool gfx_mesh_parse(const uint8_t* bytes, uint64_t size, gfx_mesh_file_t* out) {
    if (!bytes || size < 4) return false;
    uint64_t n = le_u32(bytes);
    // The table of n count pairs must fit behind the 4-byte header: a 20-byte file allows n up to
    // 2.
    if (n == 0 || n > (size - 4) / 8) return false;
    uint64_t vertices = 0, indices = 0;
    for (uint64_t i = 0; i < n; ++i) {
        vertices += le_u32(bytes + 4 + 8 * i);
        indices += le_u32(bytes + 8 + 8 * i);
    }
    // All vertex blocks come first, then all index blocks. One mesh of 3 vertices and 3 indices
    // has its vertices at 12 and its indices at 12 + 3 * 32 = 108, and needs 114 bytes.
    uint64_t vertex_base = 4 + 8 * n;
    uint64_t index_base = vertex_base + vertices * GFX_MESH_VERTEX_BYTES;
    if (index_base > size || indices * 2 > size - index_base) return false;

    gfx_mesh_file_t parsed;
    std::memset(&parsed, 0, sizeof parsed);
    uint64_t v = vertex_base, x = index_base;
    for (uint64_t i = 0; i < n; ++i) {
        uint32_t vc = le_u32(bytes + 4 + 8 * i);
        uint32_t ic = le_u32(bytes + 8 + 8 * i);
        // Indices are relative to their own mesh; one past it would read a neighbour's vertices
        // or past the buffer.
        for (uint32_t k = 0; k < ic; ++k)
            if (le_u16(bytes + x + 2ull * k) >= vc) return false;
        // Meshes past the third are still checked, and can still refuse the file, but are not
        // returned.
        if (i < GFX_MESH_MAX) {
            parsed.vertex_count[i] = vc;
            parsed.index_count[i] = ic;
            parsed.vertices[i] = bytes + v;
            parsed.indices[i] = reinterpret_cast<const uint16_t*>(bytes + x);
            parsed.count = static_cast<uint32_t>(i + 1);
        }
        v += static_cast<uint64_t>(vc) * GFX_MESH_VERTEX_BYTES;
        x += 2ull * ic;
    }
    *out = parsed;
    return true;
}

uint32_t game_load_mesh(gfx_geometry_t* records, const char* path) {
    std::memset(records, 0, sizeof(gfx_geometry_t) * 2 * GFX_MESH_MAX);
    uint64_t size = 0;
    sys_read_status read = SYS_READ_MISSING;
    uint8_t* bytes = sys_file_load(path, kMeshFileMax, &size, &read);
    if (read == SYS_READ_MISSING) return 0;
    gfx_mesh_file_t mesh;
    uint32_t loaded = 0;
    if (bytes && gfx_mesh_parse(bytes, size, &mesh)) {
        for (uint32_t i = 0; i < mesh.count; ++i) {
            uint64_t vh = gfx_static_vertex_alloc(mesh.vertex_count[i], GFX_LAYOUT_PNT, mesh.vertices[i]);
            uint64_t ih = gfx_static_index_alloc(mesh.index_count[i], mesh.indices[i]);
            if (!vh || !ih) break;  // the static buffers are full
            for (int r = 0; r < 2; ++r) {
                // Both records share the same handles, so the geometry is stored once; mesh 1
                // fills records 2 and 3.
                gfx_geometry_t& g = records[2 * i + r];
                g.vertex_count = mesh.vertex_count[i];
                g.draw_count = mesh.index_count[i];
                g.primitive = 2;
                g.layout = GFX_LAYOUT_PNT;
                g.vertex_handle = vh;
                g.index_handle = ih;
            }
            ++loaded;
        }
    } else {
        log_content_refused(path, bytes ? "not a disc mesh (damaged or cut short)" : "cannot be read whole, or too large");
    }
    mem_free(bytes);
    return loaded;
}
