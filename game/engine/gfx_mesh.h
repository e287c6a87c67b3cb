// The disc meshes: read once at start-up into the static buffers of the GL backend and described
// by geometry records, two per mesh (the shaded disc and its outline).
#pragma once

#include <cstdint>

struct gfx_geometry_t;

enum { GFX_MESH_MAX = 3, GFX_MESH_VERTEX_BYTES = 32 };

// One parsed mesh file: pointers into the file's bytes.
struct gfx_mesh_file_t {
    uint32_t count;                       // meshes used (at most 3)
    uint32_t vertex_count[GFX_MESH_MAX];
    uint32_t index_count[GFX_MESH_MAX];
    const uint8_t* vertices[GFX_MESH_MAX];
    const uint16_t* indices[GFX_MESH_MAX];  // may be unaligned: copy, do not dereference
};

// Checks and splits a mesh file. False (and nothing filled) when it is short, its counts pass its
// end, or an index addresses a vertex outside its own mesh.
bool gfx_mesh_parse(const uint8_t* bytes, uint64_t size, gfx_mesh_file_t* out);

// Reads path into the static buffers and fills records (2 per mesh, up to 6). A missing or damaged
// file leaves every record empty (draw count 0). Returns the count of meshes loaded.
uint32_t game_load_mesh(gfx_geometry_t* records, const char* path);
