#include "netplay/netplay_messages.h"

#include <bit>
#include <cstring>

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
netplay_msg_fields_t fields_of(uint16_t kind) {
    switch (kind) {
    case 2: case 10: case 11: case 21: return {{4, 4, 0, 0}};
    case 5: case 6: case 26: return {{1, 1, 0, 0}};
    case 14: case 25: return {{1, 1, 1, 1}};
    case 28: return {{4, 2, 2, 0}};
    case 29: return {{2, 2, 0, 0}};
    default: break;
    }
    const int family = kind < NETPLAY_MSG_KINDS ? kFamily[kind] : 0;
    switch (family) {
    case NETPLAY_FAMILY_BYTE: return {{1, 0, 0, 0}};
    case NETPLAY_FAMILY_TWO: return {{2, 0, 0, 0}};
    case NETPLAY_FAMILY_FOUR: return {{4, 0, 0, 0}};
    case NETPLAY_FAMILY_EIGHT: return {{8, 0, 0, 0}};
    default: return {{0, 0, 0, 0}};
    }
}

struct fields_table_t {
    netplay_msg_fields_t by_kind[NETPLAY_MSG_KINDS];
    fields_table_t() {
        for (uint16_t k = 0; k < NETPLAY_MSG_KINDS; ++k) by_kind[k] = fields_of(k);
    }
};
const fields_table_t kFields;
const netplay_msg_fields_t kNoFields = {{0, 0, 0, 0}};
const netplay_msg_fields_t& fields_for(uint16_t kind) { return kind < NETPLAY_MSG_KINDS ? kFields.by_kind[kind] : kNoFields; }

F family_of(uint16_t kind) { return kind < NETPLAY_MSG_KINDS ? kFamily[kind] : NETPLAY_FAMILY_EMPTY; }

// The message's whole length on the wire; above 0xffff for a body its 16-bit length cannot name.
size_t wire_length(const netplay_msg_t& m, F family) {
    switch (family) {
    case NETPLAY_FAMILY_SCHEDULED: return NETPLAY_SCHEDULED_HEADER + m.inner.size();
    case NETPLAY_FAMILY_RUNS: return NETPLAY_RUNS_HEADER + NETPLAY_RUN_BYTES * m.runs.size();
    default: return size_t(family);
    }
}
uint16_t length_of(const netplay_msg_t& m) { return uint16_t(wire_length(m, family_of(m.kind))); }

// The wire is little-endian, as is every machine this runs on: fields are stored and loaded whole.
static_assert(std::endian::native == std::endian::little);

template <typename T> uint8_t* put(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
    return p + sizeof v;
}

uint16_t read_u16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

uint32_t read_u32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

uint64_t read_u64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// A field of `width` bytes (1, 2, 4 or 8): its low bytes, each width loaded and stored whole.
uint8_t* put_field(uint8_t* p, uint64_t v, int width) {
    switch (width) {
    case 1: *p = uint8_t(v); break;
    case 2: put(p, uint16_t(v)); break;
    case 4: put(p, uint32_t(v)); break;
    default: put(p, v); break;
    }
    return p + width;
}

uint64_t read_field(const uint8_t* p, int width) {
    switch (width) {
    case 1: return *p;
    case 2: return read_u16(p);
    case 4: return read_u32(p);
    default: return read_u64(p);
    }
}

// Messages are made and freed every frame (inputs, hashes, pings, each one decoded): freed ones
// are kept, with their buffers, for the next ones, so a running match allocates no messages.
// Buffers grown past kKeptBytes are not kept, nor messages past kKeptMessages. The store is the
// thread's own (plain values, no guard on each use); what it holds is freed when the thread ends.
constexpr uint32_t kKeptMessages = 64;
constexpr size_t kKeptBytes = 4096;
thread_local netplay_msg_t* kept[kKeptMessages];
thread_local uint32_t kept_count;
thread_local bool kept_drained_at_exit;
struct kept_drain_t {
    ~kept_drain_t() {
        while (kept_count) delete kept[--kept_count];
    }
};
thread_local kept_drain_t kept_drain;

[[gnu::always_inline]] inline netplay_msg_t* msg_take(uint16_t kind) {
    if (kept_count == 0) {
        // Every message starts here, so the store's drain is arranged before anything is kept.
        if (!kept_drained_at_exit) {
            kept_drained_at_exit = true;
            (void)&kept_drain;  // its first use arranges the drain at the thread's end
        }
        auto* m = new netplay_msg_t{};
        m->kind = kind;
        return m;
    }
    netplay_msg_t* m = kept[--kept_count];
    m->kind = kind;
    m->length = 0;
    std::memset(m->field, 0, sizeof m->field);
    m->first_word = m->due = 0;
    m->runs.clear();
    m->inner.clear();
    return m;
}

// Out of line, so that keeping a message (the common case) saves no registers.
[[gnu::noinline]] void msg_drop(netplay_msg_t* m) { delete m; }

void msg_keep(netplay_msg_t* m) {
    const bool small = m->runs.capacity() * sizeof(netplay_input_run_t) <= kKeptBytes && m->inner.capacity() <= kKeptBytes;
    if (!small || kept_count == kKeptMessages) return msg_drop(m);
    kept[kept_count++] = m;
}

}  // namespace

netplay_msg_family_t netplay_msg_family(uint16_t kind) { return family_of(kind); }

const netplay_msg_fields_t& netplay_msg_fields(uint16_t kind) { return fields_for(kind); }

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

void netplay_msg_encode(mem_stream_t* s, const netplay_msg_t* m) {
    const netplay_msg_family_t family = family_of(m->kind);
    const size_t whole = wire_length(*m, family);
    // A body too long for the length field is not sent: its length would wrap, and the bytes
    // written would run past the room taken for it.
    if (whole > 0xffff) return;
    const uint16_t length = uint16_t(whole);
    uint8_t* p = mem_stream_append(s, length);
    if (!p) return;
    p = put(p, length);
    // Watch inputs travel in the input-runs family, whose header always names kind 12.
    p = put(p, family == NETPLAY_FAMILY_RUNS ? uint16_t(NETPLAY_MSG_INPUT) : m->kind);
    if (family == NETPLAY_FAMILY_SCHEDULED) {
        p = put(p, m->first_word);
        p = put(p, m->due);
        p = put(p, uint16_t(m->inner.size()));
        if (!m->inner.empty()) std::memcpy(p, m->inner.data(), m->inner.size());
    } else if (family == NETPLAY_FAMILY_RUNS) {
        p = put(p, m->first_word);
        p = put(p, uint32_t(m->runs.size()));
        for (const netplay_input_run_t& r : m->runs) {
            p = put(p, r.first_frame);
            *p++ = r.repeat;
            *p++ = r.input;
        }
    } else {
        const netplay_msg_fields_t& f = fields_for(m->kind);
        for (int i = 0; i < 4 && f.width[i]; ++i) p = put_field(p, m->field[i], f.width[i]);
    }
}

netplay_decode_t netplay_msg_decode(mem_stream_t* s, netplay_msg_t** out) {
    *out = nullptr;
    const uint64_t left = s->size - s->read;
    if (left < NETPLAY_MSG_HEADER) {
        netplay_log("go", 16);
        return NETPLAY_DECODE_SHORT;
    }
    const uint8_t* p = s->data + s->read;
    const uint16_t length = read_u16(p);
    const uint16_t kind = read_u16(p + 2);
    if (kind >= NETPLAY_MSG_KINDS || length < NETPLAY_MSG_HEADER) {
        mem_stream_clear(s);
        return NETPLAY_DECODE_BAD_HEADER;
    }
    if (length > left) return NETPLAY_DECODE_PARTIAL;
    // From here the message's bytes are consumed whatever their body holds.
    s->read += length;
    const uint8_t* body = p + NETPLAY_MSG_HEADER;
    const uint32_t body_length = length - NETPLAY_MSG_HEADER;
    const netplay_msg_family_t family = family_of(kind);
    netplay_msg_t* m = msg_take(kind);
    m->length = length;
    bool fits = false;
    if (family == NETPLAY_FAMILY_SCHEDULED) {
        if (length >= NETPLAY_SCHEDULED_HEADER) {
            const uint32_t n = length - NETPLAY_SCHEDULED_HEADER;
            m->first_word = read_u32(body);
            m->due = read_u32(body + 4);
            fits = read_u16(body + 8) == n;
            if (fits) m->inner.assign(body + 10, body + 10 + n);
        }
    } else if (family == NETPLAY_FAMILY_RUNS) {
        if (length >= NETPLAY_RUNS_HEADER) {
            const uint32_t n = (length - NETPLAY_RUNS_HEADER) / NETPLAY_RUN_BYTES;
            m->first_word = read_u32(body);
            fits = NETPLAY_RUNS_HEADER + NETPLAY_RUN_BYTES * n == length && read_u32(body + 4) == n;
            if (fits) {
                m->runs.resize(n);
                netplay_input_run_t* run = m->runs.data();
                for (const uint8_t* r = body + 8; r < p + length; r += NETPLAY_RUN_BYTES) *run++ = {read_u32(r), r[4], r[5]};
            }
        }
    } else if (length == uint16_t(family)) {
        const netplay_msg_fields_t& f = fields_for(kind);
        uint32_t at = 0;
        for (int i = 0; i < 4 && f.width[i]; ++i) {
            m->field[i] = read_field(body + at, f.width[i]);
            at += f.width[i];
        }
        fits = at == body_length;
    }
    if (!fits) {
        netplay_msg_free(m);
        return NETPLAY_DECODE_MISMATCH;
    }
    *out = m;
    return NETPLAY_DECODE_OK;
}
