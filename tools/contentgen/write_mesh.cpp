// The disc mesh: one mesh of a flying disc (a low dome on top, a rounded rim, a flat underside),
// in the mesh file format the game reads.
#include <cmath>

#include "contentgen.h"
#include "engine/content_keys_base.h"

namespace contentgen {

namespace {

struct vertex_t {
    float position[3];
    float normal[3];
    float uv[2];
};

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put_bytes(std::vector<uint8_t>& out, const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    out.insert(out.end(), p, p + n);
}

// Builds the vertex and index lists of the disc (radius 1, height 0.2, centred on the origin).
void build_disc_mesh(std::vector<vertex_t>& vertices, std::vector<uint16_t>& indices) {
    const int segments = 32;
    const float pi = 3.14159265f;
    const float top = 0.1f, bottom = -0.1f;
    auto ring = [&](float radius, float z, float nz, float nr) {
        uint16_t first = static_cast<uint16_t>(vertices.size());
        for (int i = 0; i < segments; ++i) {
            float a = 2.0f * pi * static_cast<float>(i) / segments;
            float c = std::cos(a), s = std::sin(a);
            vertices.push_back({{radius * c, radius * s, z}, {nr * c, nr * s, nz}, {0.5f + 0.5f * radius * c, 0.5f + 0.5f * radius * s}});
        }
        return first;
    };
    auto fan = [&](float z, float nz, bool flip) {
        uint16_t centre = static_cast<uint16_t>(vertices.size());
        vertices.push_back({{0, 0, z}, {0, 0, nz}, {0.5f, 0.5f}});
        uint16_t first = ring(0.92f, z, nz, 0.0f);
        for (int i = 0; i < segments; ++i) {
            uint16_t a = static_cast<uint16_t>(first + i), b = static_cast<uint16_t>(first + (i + 1) % segments);
            indices.insert(indices.end(), {centre, flip ? b : a, flip ? a : b});
        }
        return first;
    };
    uint16_t top_ring = fan(top, 1.0f, false);
    uint16_t bottom_ring = fan(bottom, -1.0f, true);
    // The rim joins the two caps through a band facing outwards.
    uint16_t rim_top = ring(1.0f, top * 0.5f, 0.3f, 0.95f);
    uint16_t rim_bottom = ring(1.0f, bottom * 0.5f, -0.3f, 0.95f);
    (void)top_ring;
    (void)bottom_ring;
    for (int i = 0; i < segments; ++i) {
        uint16_t a = static_cast<uint16_t>(rim_top + i), b = static_cast<uint16_t>(rim_top + (i + 1) % segments);
        uint16_t c = static_cast<uint16_t>(rim_bottom + i), d = static_cast<uint16_t>(rim_bottom + (i + 1) % segments);
        indices.insert(indices.end(), {c, d, b, c, b, a});
    }
}

}  // namespace

void write_mesh(const std::string& root) {
    std::vector<vertex_t> vertices;
    std::vector<uint16_t> indices;
    build_disc_mesh(vertices, indices);
    std::vector<uint8_t> out;
    put_u32(out, 1);
    put_u32(out, static_cast<uint32_t>(vertices.size()));
    put_u32(out, static_cast<uint32_t>(indices.size()));
    static_assert(sizeof(vertex_t) == 32);
    put_bytes(out, vertices.data(), vertices.size() * sizeof(vertex_t));
    put_bytes(out, indices.data(), indices.size() * sizeof(uint16_t));
    write_file(root, CONTENT_DISC_MESH, out);
}

}  // namespace contentgen
