#include "netplay/netplay_messages.h"

#include <bit>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "engine/mem.h"
#include "netplay/netplay_ctx.h"

namespace {

using F = netplay_msg_family_t;
constexpr F kFamily[NETPLAY_MSG_KINDS] = {
    NETPLAY_FAMILY_EMPTY,     NETPLAY_FAMILY_FOUR,  NETPLAY_FAMILY_EIGHT, NETPLAY_FAMILY_EMPTY,  // 0-3
    NETPLAY_FAMILY_EMPTY,     NETPLAY_FAMILY_TWO,   NETPLAY_FAMILY_TWO,   NETPLAY_FAMILY_EIGHT,  // 4-7
    NETPLAY_FAMILY_EIGHT,     NETPLAY_FAMILY_SCHEDULED, NETPLAY_FAMILY_EIGHT, NETPLAY_FAMILY_EIGHT,  // 8-11
    NETPLAY_FAMILY_RUNS,      NETPLAY_FAMILY_TWO,   NETPLAY_FAMILY_FOUR,  NETPLAY_FAMILY_TWO,    // 12-15
    NETPLAY_FAMILY_TWO,       NETPLAY_FAMILY_BYTE,  NETPLAY_FAMILY_TWO,   NETPLAY_FAMILY_BYTE,   // 16-19
    NETPLAY_FAMILY_FOUR,      NETPLAY_FAMILY_EIGHT, NETPLAY_FAMILY_EMPTY, NETPLAY_FAMILY_FOUR,   // 20-23
    NETPLAY_FAMILY_TWO,       NETPLAY_FAMILY_FOUR,  NETPLAY_FAMILY_TWO,   NETPLAY_FAMILY_RUNS,   // 24-27
    NETPLAY_FAMILY_EIGHT,     NETPLAY_FAMILY_FOUR,  NETPLAY_FAMILY_EMPTY,                        // 28-30
};

// netplay_msg_fields: the split of the two-, four- and eight-byte bodies.
constexpr netplay_msg_fields_t fields_of(uint16_t kind) {
    switch (kind) {
    case 2: case 10: case 11: case 21: return {{4, 4, 0, 0}};
    case 5: case 6: case 26: return {{1, 1, 0, 0}};
    case 14: case 25: return {{1, 1, 1, 1}};
    case 28: return {{4, 2, 2, 0}};
    case 29: return {{2, 2, 0, 0}};
    default: break;
    }
    switch (kind < NETPLAY_MSG_KINDS ? kFamily[kind] : 0) {
    case NETPLAY_FAMILY_BYTE: return {{1, 0, 0, 0}};
    case NETPLAY_FAMILY_TWO: return {{2, 0, 0, 0}};
    case NETPLAY_FAMILY_FOUR: return {{4, 0, 0, 0}};
    case NETPLAY_FAMILY_EIGHT: return {{8, 0, 0, 0}};
    default: return {{0, 0, 0, 0}};
    }
}

// What the codec needs of a kind, worked out once: its family, its field widths and, for the
// fixed families, where each field sits in the body read or written as one number. Index
// NETPLAY_MSG_KINDS stands for every unknown kind.
struct kind_layout_t {
    F family;
    uint8_t count;  // of the fields
    netplay_msg_fields_t fields;
    uint8_t shift[4];
    uint64_t mask[4];
};

constexpr kind_layout_t layout_of(uint16_t kind) {
    kind_layout_t k{kind < NETPLAY_MSG_KINDS ? kFamily[kind] : NETPLAY_FAMILY_EMPTY, 0, fields_of(kind), {}, {}};
    uint8_t at = 0;
    for (int i = 0; i < 4 && k.fields.width[i]; ++i, ++k.count) {
        k.shift[i] = uint8_t(8 * at);
        k.mask[i] = k.fields.width[i] == 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * k.fields.width[i])) - 1;
        at = uint8_t(at + k.fields.width[i]);
    }
    return k;
}

struct layout_table_t {
    kind_layout_t by_kind[NETPLAY_MSG_KINDS + 1];
    constexpr layout_table_t() : by_kind{} {
        for (uint16_t k = 0; k <= NETPLAY_MSG_KINDS; ++k) by_kind[k] = layout_of(k);
    }
};
constexpr layout_table_t kLayouts;

const kind_layout_t& layout_for(uint16_t kind) { return kLayouts.by_kind[kind < NETPLAY_MSG_KINDS ? kind : uint16_t(NETPLAY_MSG_KINDS)]; }

// Every field's width adds up to the family's body, so a fixed body is one number of its length.
constexpr bool bodies_add_up() {
    for (uint16_t k = 0; k < NETPLAY_MSG_KINDS; ++k) {
        const kind_layout_t& l = kLayouts.by_kind[k];
        if (l.family == NETPLAY_FAMILY_SCHEDULED || l.family == NETPLAY_FAMILY_RUNS) continue;
        int sum = 0;
        for (uint8_t w : l.fields.width) sum += w;
        if (sum != int(l.family) - int(NETPLAY_MSG_HEADER)) return false;
    }
    return true;
}
static_assert(bodies_add_up());

// The message's whole length on the wire; above 0xffff for a body its 16-bit length cannot name.
size_t wire_length(const netplay_msg_t& m, F family) {
    switch (family) {
    case NETPLAY_FAMILY_SCHEDULED: return NETPLAY_SCHEDULED_HEADER + m.inner.size();
    case NETPLAY_FAMILY_RUNS: return NETPLAY_RUNS_HEADER + NETPLAY_RUN_BYTES * m.runs.size();
    default: return size_t(family);
    }
}
uint16_t length_of(const netplay_msg_t& m) { return uint16_t(wire_length(m, layout_for(m.kind).family)); }

// The wire is little-endian, as is every machine this runs on: fields are stored and loaded whole.
static_assert(std::endian::native == std::endian::little);
// A run's first six bytes in memory are its wire form: the frame, then the repeat and the input.
static_assert(offsetof(netplay_input_run_t, repeat) == 4 && offsetof(netplay_input_run_t, input) == 5);
// Its whole eight bytes reach two bytes into the next run's six, no further.
static_assert(sizeof(netplay_input_run_t) == 8);

template <typename T> uint8_t* put(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
    return p + sizeof v;
}

template <typename T> T load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The header as one word: the length in the low half, the kind in the high half.
uint32_t header_word(uint32_t length, uint16_t kind) { return length | uint32_t(kind) << 16; }

// A fixed body's fields packed into one number and back; fields past the kind's count stay 0. A
// lone field is the body itself: its store and load take the family's width.
uint64_t pack(const kind_layout_t& k, const uint64_t* field) {
    if (k.count <= 1) return field[0];
    uint64_t body = 0;
    for (int i = 0; i < k.count; ++i) body |= (field[i] & k.mask[i]) << k.shift[i];
    return body;
}

void unpack(const kind_layout_t& k, uint64_t body, uint64_t* field) {
    if (k.count <= 1) {
        field[0] = body;
        return;
    }
    for (int i = 0; i < k.count; ++i) field[i] = (body >> k.shift[i]) & k.mask[i];
}

// The fixed families' bodies: one store or load of the family's width.
void put_body(uint8_t* p, F family, uint64_t v) {
    switch (family) {
    case NETPLAY_FAMILY_BYTE: *p = uint8_t(v); break;
    case NETPLAY_FAMILY_TWO: put(p, uint16_t(v)); break;
    case NETPLAY_FAMILY_FOUR: put(p, uint32_t(v)); break;
    case NETPLAY_FAMILY_EIGHT: put(p, v); break;
    default: break;
    }
}

uint64_t load_body(const uint8_t* p, F family) {
    switch (family) {
    case NETPLAY_FAMILY_BYTE: return *p;
    case NETPLAY_FAMILY_TWO: return load<uint16_t>(p);
    case NETPLAY_FAMILY_FOUR: return load<uint32_t>(p);
    case NETPLAY_FAMILY_EIGHT: return load<uint64_t>(p);
    default: return 0;
    }
}

// The runs of a message's body read where they lie: the vector is filled from them at once, with
// no zeroed elements written over afterwards. A run is named by its index from the first.
struct wire_run_t {
    using iterator_category = std::random_access_iterator_tag;
    using value_type = netplay_input_run_t;
    using difference_type = std::ptrdiff_t;
    using pointer = const netplay_input_run_t*;
    using reference = netplay_input_run_t;
    const uint8_t* first;
    difference_type index;
    netplay_input_run_t operator*() const {
        const uint8_t* at = first + NETPLAY_RUN_BYTES * index;
        return {load<uint32_t>(at), at[4], at[5]};
    }
    wire_run_t& operator++() {
        ++index;
        return *this;
    }
    wire_run_t& operator--() {
        --index;
        return *this;
    }
    wire_run_t& operator+=(difference_type k) {
        index += k;
        return *this;
    }
    difference_type operator-(const wire_run_t& o) const { return index - o.index; }
    bool operator==(const wire_run_t& o) const { return index == o.index; }
};

// Messages are made and freed every frame (inputs, hashes, pings, each one decoded): freed ones
// are kept, with their buffers, for the next ones, so a running match allocates no messages.
// Buffers grown past kKeptBytes are not kept, nor messages past kKeptMessages. The store is the
// thread's own (plain values, no guard on each use); what it holds is freed when the thread ends.
constexpr uint32_t kKeptMessages = 64;
constexpr size_t kKeptBytes = 4096;
struct kept_store_t {
    uint32_t count;
    bool drain_arranged;
    netplay_msg_t* message[kKeptMessages];
};
// Initial-exec: the programs and tests link this statically, so the store is reached at a fixed
// offset from the thread pointer, with no look-up call that would make every use save registers.
[[gnu::tls_model("initial-exec")]] thread_local kept_store_t kept;
struct kept_drain_t {
    ~kept_drain_t() {
        while (kept.count) delete kept.message[--kept.count];
    }
};
thread_local kept_drain_t kept_drain;

// Out of line, so that taking a kept message (the common case) saves no registers.
[[gnu::noinline]] netplay_msg_t* msg_new(uint16_t kind) {
    // Every message starts here, so the store's drain is arranged before anything is kept.
    if (!kept.drain_arranged) {
        kept.drain_arranged = true;
        (void)&kept_drain;  // its first use arranges the drain at the thread's end
    }
    auto* m = new netplay_msg_t{};
    m->kind = kind;
    return m;
}

// A kept message made like a new one of the kind.
[[gnu::always_inline]] inline void msg_reset(netplay_msg_t* m, uint16_t kind) {
    m->kind = kind;
    m->length = 0;
    std::memset(m->field, 0, sizeof m->field);
    m->first_word = m->due = 0;
    m->runs.clear();
    m->inner.clear();
}

[[gnu::always_inline]] inline netplay_msg_t* msg_take(uint16_t kind) {
    if (kept.count == 0) return msg_new(kind);
    netplay_msg_t* m = kept.message[--kept.count];
    msg_reset(m, kind);
    return m;
}

// Out of line, so that keeping a message (the common case) saves no registers.
[[gnu::noinline]] void msg_drop(netplay_msg_t* m) { delete m; }

void msg_keep(netplay_msg_t* m) {
    const bool small = m->runs.capacity() * sizeof(netplay_input_run_t) <= kKeptBytes && m->inner.capacity() <= kKeptBytes;
    if (!small || kept.count == kKeptMessages) return msg_drop(m);
    kept.message[kept.count++] = m;
}

}  // namespace

netplay_msg_family_t netplay_msg_family(uint16_t kind) { return layout_for(kind).family; }

const netplay_msg_fields_t& netplay_msg_fields(uint16_t kind) { return layout_for(kind).fields; }

netplay_msg_t* netplay_msg_create(uint16_t kind, std::initializer_list<uint64_t> fields) {
    netplay_msg_t* m = msg_take(kind);
    int i = 0;
    for (uint64_t v : fields) {
        if (i == 4) break;
        m->field[i++] = v;
    }
    m->length = length_of(*m);
    return m;
}

netplay_msg_t* netplay_msg_create_runs(uint16_t kind, uint32_t first_word, const netplay_input_run_t* runs, uint32_t n) {
    netplay_msg_t* m = msg_take(kind);
    m->first_word = first_word;
    if (n) m->runs.assign(runs, runs + n);
    m->length = length_of(*m);
    return m;
}

netplay_msg_t* netplay_msg_create_scheduled(uint32_t list, uint32_t due, const uint8_t* bytes, uint16_t n) {
    netplay_msg_t* m = msg_take(NETPLAY_MSG_SCHEDULED);
    m->first_word = list;
    m->due = due;
    if (n) m->inner.assign(bytes, bytes + n);
    m->length = length_of(*m);
    return m;
}

netplay_msg_t* netplay_msg_copy(const netplay_msg_t& from) {
    netplay_msg_t* m = msg_take(from.kind);
    m->length = from.length;
    std::memcpy(m->field, from.field, sizeof m->field);
    m->first_word = from.first_word;
    m->due = from.due;
    m->runs.assign(from.runs.begin(), from.runs.end());
    m->inner.assign(from.inner.begin(), from.inner.end());
    return m;
}

void netplay_msg_free(netplay_msg_t* m) {
    if (m) msg_keep(m);
}

uint32_t netplay_f32_bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

float netplay_f32_value(uint64_t bits) {
    const uint32_t b = uint32_t(bits);
    float v;
    std::memcpy(&v, &b, 4);
    return v;
}

namespace {

// Input runs: the header always names kind 12 (watch inputs travel in this family too).
[[gnu::noinline]] void encode_runs(mem_stream_t* s, const netplay_msg_t* m) {
    const size_t whole = wire_length(*m, NETPLAY_FAMILY_RUNS);
    // A body too long for the length field is not sent: its length would wrap, and the bytes
    // written would run past the room taken for it.
    if (whole > 0xffff) return;
    uint8_t* p = mem_stream_append(s, whole);
    if (!p) return;
    p = put(p, header_word(uint32_t(whole), NETPLAY_MSG_INPUT));
    p = put(p, m->first_word);
    p = put(p, uint32_t(m->runs.size()));
    // Each run but the last is stored as its whole eight bytes, the two past its six overwritten
    // by the next run; the last one, at the message's end, as its six.
    if (m->runs.empty()) return;
    const netplay_input_run_t* r = m->runs.data();
    for (const netplay_input_run_t* last = r + m->runs.size() - 1; r != last; ++r, p += NETPLAY_RUN_BYTES) std::memcpy(p, r, sizeof *r);
    std::memcpy(p, r, NETPLAY_RUN_BYTES);
}

[[gnu::noinline]] void encode_scheduled(mem_stream_t* s, const netplay_msg_t* m) {
    const size_t whole = wire_length(*m, NETPLAY_FAMILY_SCHEDULED);
    if (whole > 0xffff) return;
    uint8_t* p = mem_stream_append(s, whole);
    if (!p) return;
    p = put(p, header_word(uint32_t(whole), m->kind));
    p = put(p, m->first_word);
    p = put(p, m->due);
    p = put(p, uint16_t(m->inner.size()));
    if (!m->inner.empty()) std::memcpy(p, m->inner.data(), m->inner.size());
}

[[gnu::noinline, gnu::cold]] netplay_decode_t decode_short() {
    netplay_log("go", 16);
    return NETPLAY_DECODE_SHORT;
}

[[gnu::noinline, gnu::cold]] netplay_decode_t decode_bad_header(mem_stream_t* s) {
    mem_stream_clear(s);
    return NETPLAY_DECODE_BAD_HEADER;
}

// The input-runs and scheduled families, whose length follows from their count. `body` holds the
// message's `length` - 4 bytes after its header; a count that does not fill that length exactly
// is a mismatch, found before any message is taken. Each family is decoded out of line, so that
// the fixed families' path saves no registers for them.
[[gnu::noinline]] netplay_decode_t decode_runs(netplay_msg_t** out, uint16_t kind, const uint8_t* body, uint32_t length) {
    if (length < NETPLAY_RUNS_HEADER) return NETPLAY_DECODE_MISMATCH;
    const uint32_t n = (length - NETPLAY_RUNS_HEADER) / NETPLAY_RUN_BYTES;
    if (NETPLAY_RUNS_HEADER + NETPLAY_RUN_BYTES * n != length || load<uint32_t>(body + 4) != n) return NETPLAY_DECODE_MISMATCH;
    netplay_msg_t* m = msg_take(kind);
    m->length = uint16_t(length);
    m->first_word = load<uint32_t>(body);
    const uint8_t* runs = body + 8;
    m->runs.assign(wire_run_t{runs, 0}, wire_run_t{runs, std::ptrdiff_t(n)});
    *out = m;
    return NETPLAY_DECODE_OK;
}

[[gnu::noinline]] netplay_decode_t decode_scheduled(netplay_msg_t** out, uint16_t kind, const uint8_t* body, uint32_t length) {
    if (length < NETPLAY_SCHEDULED_HEADER) return NETPLAY_DECODE_MISMATCH;
    const uint32_t n = length - NETPLAY_SCHEDULED_HEADER;
    if (load<uint16_t>(body + 8) != n) return NETPLAY_DECODE_MISMATCH;
    netplay_msg_t* m = msg_take(kind);
    m->length = uint16_t(length);
    m->first_word = load<uint32_t>(body);
    m->due = load<uint32_t>(body + 4);
    m->inner.assign(body + 10, body + 10 + n);
    *out = m;
    return NETPLAY_DECODE_OK;
}

// A fixed-family message's bytes at `p`, where its whole length has been taken.
[[gnu::always_inline]] inline void put_fixed(uint8_t* p, const kind_layout_t& k, const netplay_msg_t* m) {
    put(p, header_word(k.family, m->kind));
    put_body(p + NETPLAY_MSG_HEADER, k.family, pack(k, m->field));
}

// A fixed-family message for a stream that has to grow first.
[[gnu::noinline]] void encode_grow(mem_stream_t* s, const netplay_msg_t* m, const kind_layout_t& k) {
    uint8_t* p = mem_stream_append(s, k.family);
    if (p) put_fixed(p, k, m);
}

// Fills a reset (or new) message as the decoded fixed-family message whose body is `v`.
[[gnu::always_inline]] inline netplay_msg_t* fixed_message(netplay_msg_t* m, const kind_layout_t& k, uint64_t v) {
    m->length = k.family;
    unpack(k, v, m->field);
    return m;
}

// Decoding when no freed message is kept: a new one.
[[gnu::noinline]] netplay_decode_t decode_fixed_new(netplay_msg_t** out, const kind_layout_t& k, uint16_t kind, uint64_t v) {
    *out = fixed_message(msg_new(kind), k, v);
    return NETPLAY_DECODE_OK;
}

}  // namespace

void netplay_msg_encode(mem_stream_t* s, const netplay_msg_t* m) {
    const kind_layout_t& k = layout_for(m->kind);
    if (k.family == NETPLAY_FAMILY_RUNS) return encode_runs(s, m);
    if (k.family == NETPLAY_FAMILY_SCHEDULED) return encode_scheduled(s, m);
    // A fixed family: the header and a body of at most eight bytes, each stored whole, in room the
    // stream already has (growing it is out of line).
    if (s->capacity - s->size < k.family) return encode_grow(s, m, k);
    uint8_t* p = s->data + s->size;
    s->size += k.family;
    put_fixed(p, k, m);
}

netplay_decode_t netplay_msg_decode(mem_stream_t* s, netplay_msg_t** out) {
    *out = nullptr;
    const uint64_t left = s->size - s->read;
    if (left < NETPLAY_MSG_HEADER) return decode_short();
    const uint8_t* p = s->data + s->read;
    const uint32_t head = load<uint32_t>(p);
    const uint16_t length = uint16_t(head);
    const uint16_t kind = uint16_t(head >> 16);
    if (kind >= NETPLAY_MSG_KINDS || length < NETPLAY_MSG_HEADER) return decode_bad_header(s);
    if (length > left) return NETPLAY_DECODE_PARTIAL;
    // From here the message's bytes are consumed whatever their body holds.
    s->read += length;
    const uint8_t* body = p + NETPLAY_MSG_HEADER;
    const kind_layout_t& k = kLayouts.by_kind[kind];
    if (k.family == NETPLAY_FAMILY_RUNS) return decode_runs(out, kind, body, length);
    if (k.family == NETPLAY_FAMILY_SCHEDULED) return decode_scheduled(out, kind, body, length);
    if (length != k.family) return NETPLAY_DECODE_MISMATCH;
    const uint64_t v = load_body(body, k.family);
    // Only tail calls leave this path, so it saves no registers; an empty store is out of line.
    if (kept.count == 0) return decode_fixed_new(out, k, kind, v);
    netplay_msg_t* m = kept.message[--kept.count];
    msg_reset(m, kind);
    *out = fixed_message(m, k, v);
    return NETPLAY_DECODE_OK;
}
