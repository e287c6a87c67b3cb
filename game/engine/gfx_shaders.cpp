// GLSL 1.20 sources of the ten programs; each is compiled behind the version-120 headers, which
// map in/out onto attribute/varying.
#include "engine/gfx_backend.h"

// The version directive has to come before the GLSL body, so a header is placed in front of it.
// Two headers are needed because the word in stands for attribute in a vertex shader and varying
// in a fragment shader. The defines also rewrite in or out used as a function parameter qualifier.
const char gfx_vertex_header[] = "#version 120\n#define in attribute\n#define out varying\n";
const char gfx_fragment_header[] = "#version 120\n#define in varying\n";

namespace {

// Programs 1, 2 and 4-9.
const char kSpriteVertex[] = R"(
uniform mat4 u_mat_mvc;
uniform vec4 u_color;
uniform mat3x4 u_mat_tex;
in vec2 a_position;
in vec4 a_color;
in vec2 a_texcoord0;
out vec4 v_color;
out vec2 v_texcoord;
void main() {
    v_color = a_color * u_color;
    v_texcoord = (u_mat_tex * vec3(a_texcoord0, 1.0)).xy;
    gl_Position = u_mat_mvc * vec4(a_position, 0.0, 1.0);
}
)";

// The normal is transformed with w = 0, so translation drops out. A nonzero u_user0.x mirrors the
// texture horizontally. u_user0.y shears clip-space y by clip-space z; kOutlineVertex applies the
// same shear, and the two must match or the outline slides off the disc.
const char kDiscVertex[] = R"(
uniform mat4 u_mat_m;
uniform mat4 u_mat_mvc;
uniform vec4 u_user0;
in vec3 a_position;
in vec3 a_normal;
in vec2 a_texcoord0;
out vec3 v_normal;
out vec2 v_texcoord;
void main() {
    v_normal = (u_mat_m * vec4(a_normal, 0.0)).xyz;
    float u = u_user0.x == 0.0 ? a_texcoord0.x : 1.0 - a_texcoord0.x;
    v_texcoord = vec2(u, 1.0 - a_texcoord0.y);
    vec4 p = u_mat_mvc * vec4(a_position, 1.0);
    p.y -= p.z * u_user0.y;
    gl_Position = p;
}
)";

// Texture alpha decides how much of the texture covers u_color; the output itself is opaque. The
// light term indexes a ramp: a normal facing away reads 0, edge-on 0.5, facing the light 1. The
// highlight assumes a viewer along +z, with u_user1.x as strength and u_user1.y as exponent.
const char kDiscFragment[] = R"(
uniform sampler2D u_spl_tex;
uniform sampler1D u_spl_tex1;
uniform vec4 u_color;
uniform vec4 u_user1;
in vec3 v_normal;
in vec2 v_texcoord;
void main() {
    vec4 tex = texture2D(u_spl_tex, v_texcoord);
    vec3 base = mix(u_color.rgb, tex.rgb, tex.a);
    vec3 l = normalize(vec3(0.5, 0.5, 1.0));
    vec3 n = normalize(v_normal);
    vec3 diffuse = texture1D(u_spl_tex1, 0.5 + 0.5 * dot(n, l)).rgb;
    float specular = u_user1.x * pow(max(dot(vec3(0.0, 0.0, 1.0), reflect(-l, n)), 0.0), u_user1.y);
    gl_FragColor = vec4(base * diffuse + vec3(specular), 1.0);
}
)";

// Pushes vertices along their normals in model space, so the model matrix scales the outline width
// too. The push shrinks as the matrix element grows from 38 to 142: at 90, t is 0.5 and the push
// 0.045.
const char kOutlineVertex[] = R"(
uniform mat4 u_mat_m;
uniform mat4 u_mat_mvc;
uniform vec4 u_user0;
in vec3 a_position;
in vec3 a_normal;
void main() {
    float t = clamp(u_mat_m[2][2] - 38.0, 0.0, 104.0) / 104.0;
    vec4 p = u_mat_mvc * vec4(a_position + a_normal * mix(0.05, 0.04, t), 1.0);
    p.y -= p.z * u_user0.y;
    gl_Position = p;
}
)";

const char kOutlineFragment[] = R"(
void main() {
    gl_FragColor = vec4(0.0, 0.0, 0.0, 1.0);
}
)";

const char kSpriteFragment[] = R"(
uniform sampler2D u_spl_tex;
in vec4 v_color;
in vec2 v_texcoord;
void main() {
    gl_FragColor = texture2D(u_spl_tex, v_texcoord) * v_color;
}
)";

const char kColorFragment[] = R"(
in vec4 v_color;
void main() {
    gl_FragColor = v_color;
}
)";

// u_user0.x = 0 keeps the texture colour and 1 replaces it with the vertex colour. Alpha comes
// from the texture alone, so fading through the colour's alpha has no effect here.
const char kTintFragment[] = R"(
uniform sampler2D u_spl_tex;
uniform vec4 u_user0;
in vec4 v_color;
in vec2 v_texcoord;
void main() {
    vec4 tex = texture2D(u_spl_tex, v_texcoord);
    gl_FragColor = vec4(mix(tex.rgb, v_color.rgb, u_user0.x), tex.a);
}
)";

// Red is a palette coordinate, not a colour, so interpolating between texels of the index texture
// can land on an unrelated palette entry.
const char kPaletteFragment[] = R"(
uniform sampler2D u_spl_tex;
uniform sampler1D u_spl_tex1;
in vec4 v_color;
in vec2 v_texcoord;
void main() {
    vec4 tex = texture2D(u_spl_tex, v_texcoord);
    gl_FragColor = vec4(texture1D(u_spl_tex1, tex.r).rgb, tex.a) * v_color;
}
)";

// u_user0.y picks the table row and u_user0.x shifts the column that red selects.
const char kColorTableFragment[] = R"(
uniform sampler2D u_spl_tex;
uniform sampler2D u_spl_tex1;
uniform vec4 u_user0;
in vec4 v_color;
in vec2 v_texcoord;
void main() {
    vec4 tex = texture2D(u_spl_tex, v_texcoord);
    vec3 rgb = texture2D(u_spl_tex1, vec2(u_user0.x + tex.r, u_user0.y)).rgb;
    gl_FragColor = vec4(rgb, tex.a) * v_color;
}
)";

// Positions are snapped to cells of size s: with s = 4, 9.5 belongs to the cell centred on 10.
// Brightness falls from the centre to zero at distance u_user1.y. The factor 16 spreads red values
// from 0 to 1/16 over the whole ramp.
const char kDotMatrixFragment[] = R"(
uniform sampler2D u_spl_tex;
uniform sampler1D u_spl_tex1;
uniform vec4 u_user0;
uniform vec4 u_user1;
in vec4 v_color;
in vec2 v_texcoord;
void main() {
    vec4 tex = texture2D(u_spl_tex, v_texcoord);
    vec2 p = v_texcoord * u_user0.xy;
    float s = u_user1.x;
    vec2 centre = (floor(p / s) + 0.5) * s;
    float r = length(p - centre) / u_user1.y;
    gl_FragColor = vec4(texture1D(u_spl_tex1, tex.r * 16.0).rgb, 1.0) * v_color * (1.0 - r * r) * u_user1.z;
}
)";

// Centre and radius are in window pixels, so the camera does not move the circle. The edge is two
// pixels soft, with half coverage exactly on the radius; u_user0.w above 0 keeps the outside
// instead of the inside.
const char kCircleMaskFragment[] = R"(
uniform sampler2D u_spl_tex;
uniform vec4 u_user0;
uniform vec4 u_user1;
in vec4 v_color;
in vec2 v_texcoord;
void main() {
    vec4 colour = (u_user1.x > 0.0 ? vec4(1.0) : texture2D(u_spl_tex, v_texcoord)) * v_color;
    float d = distance(gl_FragCoord.xy, u_user0.xy);
    float value = smoothstep(-1.0, 1.0, d - u_user0.z);
    float alpha = u_user0.w > 0.0 ? value : 1.0 - value;
    gl_FragColor = vec4(colour.rgb, alpha * colour.a);
}
)";

// The ring lies between radius - width and radius in window pixels. The one-argument atan covers
// half a turn, so s runs through one unit per half turn. t selects one of eight rows: for row 2
// the outer edge reads 0.25 and the inner 0.375.
const char kRingFragment[] = R"(
uniform sampler2D u_spl_tex;
uniform vec4 u_user0;
uniform vec4 u_user1;
in vec4 v_color;
void main() {
    vec2 delta = gl_FragCoord.xy - u_user0.xy;
    float d = length(delta);
    float radius = u_user0.z;
    float width = u_user0.w;
    if (d > radius || d < radius - width) discard;
    float s = (u_user1.y - atan(delta.y / delta.x)) / 3.1415;
    float t = (u_user1.x + 1.0 - clamp((d - (radius - width)) / width, 0.0, 1.0)) / 8.0;
    gl_FragColor = texture2D(u_spl_tex, vec2(s, t)) * v_color;
}
)";

struct shader_pair_t {
    const char* vertex;
    const char* fragment;
};

// The position is the program number stored in gfx_drawable_t, so reordering rows changes what
// existing materials draw with.
const shader_pair_t kPrograms[GFX_PROGRAM_COUNT] = {
    {kDiscVertex, kDiscFragment},          // 0 disc
    {kSpriteVertex, kSpriteFragment},      // 1 sprite
    {kSpriteVertex, kColorFragment},       // 2 colour
    {kOutlineVertex, kOutlineFragment},    // 3 outline
    {kSpriteVertex, kTintFragment},        // 4 tint
    {kSpriteVertex, kPaletteFragment},     // 5 palette
    {kSpriteVertex, kColorTableFragment},  // 6 colour table
    {kSpriteVertex, kDotMatrixFragment},   // 7 dot matrix
    {kSpriteVertex, kCircleMaskFragment},  // 8 circle mask
    {kSpriteVertex, kRingFragment},        // 9 ring
};

}  // namespace

// The returned text has no version line and must be compiled behind gfx_vertex_header; an index
// outside the table gives null.
const char* gfx_shader_vertex(int index) {
    return index >= 0 && index < GFX_PROGRAM_COUNT ? kPrograms[index].vertex : nullptr;
}

const char* gfx_shader_fragment(int index) {
    return index >= 0 && index < GFX_PROGRAM_COUNT ? kPrograms[index].fragment : nullptr;
}
