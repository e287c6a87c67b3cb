// The mesh file reader: layout of a good file and refusal of short or corrupt ones.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/gfx_mesh.h"
#include "support/test_support.h"

namespace {

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A file of meshes with the given vertex and index counts; vertex k's x holds k, index j holds j
// modulo its mesh's vertex count.
std::vector<uint8_t> mesh_file(const std::vector<std::pair<uint32_t, uint32_t>>& meshes) {
    std::vector<uint8_t> out;
    put_u32(out, static_cast<uint32_t>(meshes.size()));
    for (auto [v, i] : meshes) {
        put_u32(out, v);
        put_u32(out, i);
    }
    for (auto [v, i] : meshes)
        for (uint32_t k = 0; k < v; ++k) {
            float vertex[8] = {static_cast<float>(k), 0, 0, 0, 0, 1, 0, 0};
            const auto* p = reinterpret_cast<const uint8_t*>(vertex);
            out.insert(out.end(), p, p + 32);
        }
    for (auto [v, i] : meshes)
        for (uint32_t j = 0; j < i; ++j) {
            uint16_t index = static_cast<uint16_t>(v ? j % v : 0);
            out.push_back(static_cast<uint8_t>(index));
            out.push_back(static_cast<uint8_t>(index >> 8));
        }
    return out;
}

TEST(GfxMesh, GoodFileIsSplitIntoItsMeshes) {
    std::vector<uint8_t> file = mesh_file({{100, 30}, {50, 12}});
    gfx_mesh_file_t mesh;
    ASSERT_TRUE(gfx_mesh_parse(file.data(), file.size(), &mesh));
    EXPECT_EQ(mesh.count, 2u);
    EXPECT_EQ(mesh.vertex_count[1], 50u);
    EXPECT_EQ(mesh.index_count[1], 12u);
    EXPECT_EQ(mesh.vertices[0] - file.data(), 4 + 16);
    EXPECT_EQ(mesh.vertices[1] - file.data(), 4 + 16 + 3200);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(mesh.indices[1]) - file.data(), 4 + 16 + 150 * 32 + 60);
    // Indices stay relative to their own mesh: index 0 of mesh 1 is its own first vertex.
    uint16_t first;
    std::memcpy(&first, mesh.indices[1], 2);
    EXPECT_EQ(first, 0);
}

TEST(GfxMesh, ShortOrCorruptFilesAreRefused) {
    std::vector<uint8_t> good = mesh_file({{4, 6}, {3, 3}});
    struct row_t {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<row_t> rows = {
        {"empty", {}},
        {"count only", {2, 0, 0, 0}},
        {"no meshes", {0, 0, 0, 0}},
        {"cut in the count pairs", std::vector<uint8_t>(good.begin(), good.begin() + 10)},
        {"cut in the vertices", std::vector<uint8_t>(good.begin(), good.begin() + 100)},
        {"one index byte short", std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"huge mesh count", {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
    };
    std::vector<uint8_t> huge_vertices = good;
    huge_vertices[4] = 0xFF;
    huge_vertices[5] = 0xFF;
    huge_vertices[6] = 0xFF;
    huge_vertices[7] = 0xFF;  // sums pass the file's end (and would overflow 32 bits)
    rows.push_back({"vertex count past the end", huge_vertices});
    std::vector<uint8_t> bad_index = good;
    bad_index[bad_index.size() - 2] = 3;  // mesh 1 has vertices 0..2 only
    rows.push_back({"index outside its mesh", bad_index});
    for (const row_t& r : rows) {
        gfx_mesh_file_t mesh;
        std::memset(&mesh, 0x5A, sizeof mesh);
        // An exact-size heap copy so that a read past the end shows under the sanitizers.
        std::vector<uint8_t> exact(r.bytes);
        EXPECT_FALSE(gfx_mesh_parse(exact.empty() ? nullptr : exact.data(), exact.size(), &mesh)) << r.what;
        EXPECT_EQ(mesh.count, 0x5A5A5A5Au) << r.what;  // nothing filled
    }
    gfx_mesh_file_t mesh;
    EXPECT_TRUE(gfx_mesh_parse(good.data(), good.size(), &mesh));
    std::vector<uint8_t> trailing = good;
    trailing.push_back(0);
    EXPECT_TRUE(gfx_mesh_parse(trailing.data(), trailing.size(), &mesh));
}

TEST(GfxMesh, OnlyThreeMeshesFitTheRecords) {
    std::vector<uint8_t> file = mesh_file({{3, 3}, {3, 3}, {3, 3}, {3, 3}});
    gfx_mesh_file_t mesh;
    ASSERT_TRUE(gfx_mesh_parse(file.data(), file.size(), &mesh));
    EXPECT_EQ(mesh.count, 3u);
}

TEST(GfxMesh, GeneratedDiscMeshParses) {
    const char* dir = std::getenv("MF2_CONTENT_DIR");
    if (!dir) GTEST_SKIP() << "MF2_CONTENT_DIR not set";
    std::string bytes = mf2test::read_file(std::string(dir) + "/star_plate2.mesh");
    gfx_mesh_file_t mesh;
    ASSERT_TRUE(gfx_mesh_parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &mesh));
    EXPECT_EQ(mesh.count, 1u);
    EXPECT_GT(mesh.index_count[0], 0u);
    EXPECT_EQ(mesh.index_count[0] % 3, 0u);
}

}  // namespace
