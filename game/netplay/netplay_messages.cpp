#include "netplay/netplay_messages.h"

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

uint16_t length_of(const netplay_msg_t& m) {
    switch (netplay_msg_family(m.kind)) {
    case NETPLAY_FAMILY_SCHEDULED: return uint16_t(NETPLAY_SCHEDULED_HEADER + m.inner.size());
    case NETPLAY_FAMILY_RUNS: return uint16_t(NETPLAY_RUNS_HEADER + NETPLAY_RUN_BYTES * m.runs.size());
    default: return uint16_t(netplay_msg_family(m.kind));
    }
}

uint64_t read_field(const uint8_t* p, int width) {
    uint64_t v = 0;
    for (int i = 0; i < width; ++i) v |= uint64_t(p[i]) << (8 * i);
    return v;
}

uint32_t read_u32(const uint8_t* p) { return uint32_t(read_field(p, 4)); }

}  // namespace

netplay_msg_family_t netplay_msg_family(uint16_t kind) {
    return kind < NETPLAY_MSG_KINDS ? kFamily[kind] : NETPLAY_FAMILY_EMPTY;
}

const netplay_msg_fields_t& netplay_msg_fields(uint16_t kind) {
    return kind < NETPLAY_MSG_KINDS ? kFields.by_kind[kind] : kNoFields;
}

netplay_msg_t* netplay_msg_create(uint16_t kind, std::initializer_list<uint64_t> fields) {
    auto* m = new netplay_msg_t{};
    m->kind = kind;
    int i = 0;
    for (uint64_t v : fields) {
        if (i == 4) break;
        m->field[i++] = v;
    }
    m->length = length_of(*m);
    return m;
}

netplay_msg_t* netplay_msg_create_runs(uint16_t kind, uint32_t first_word, const netplay_input_run_t* runs, uint32_t n) {
    auto* m = new netplay_msg_t{};
    m->kind = kind;
    m->first_word = first_word;
    if (n) m->runs.assign(runs, runs + n);
    m->length = length_of(*m);
    return m;
}

netplay_msg_t* netplay_msg_create_scheduled(uint32_t list, uint32_t due, const uint8_t* bytes, uint16_t n) {
    auto* m = new netplay_msg_t{};
    m->kind = NETPLAY_MSG_SCHEDULED;
    m->first_word = list;
    m->due = due;
    if (n) m->inner.assign(bytes, bytes + n);
    m->length = length_of(*m);
    return m;
}

void netplay_msg_free(netplay_msg_t* message) { delete message; }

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
    const netplay_msg_family_t family = netplay_msg_family(m->kind);
    mem_stream_write_u16(s, length_of(*m));
    // Watch inputs travel in the input-runs family, whose header always names kind 12.
    mem_stream_write_u16(s, family == NETPLAY_FAMILY_RUNS ? uint16_t(NETPLAY_MSG_INPUT) : m->kind);
    if (family == NETPLAY_FAMILY_SCHEDULED) {
        mem_stream_write_u32(s, m->first_word);
        mem_stream_write_u32(s, m->due);
        mem_stream_write_u16(s, uint16_t(m->inner.size()));
        if (!m->inner.empty()) mem_stream_write(s, m->inner.data(), m->inner.size());
    } else if (family == NETPLAY_FAMILY_RUNS) {
        mem_stream_write_u32(s, m->first_word);
        mem_stream_write_u32(s, uint32_t(m->runs.size()));
        for (const netplay_input_run_t& r : m->runs) {
            mem_stream_write_u32(s, r.first_frame);
            mem_stream_write_u8(s, r.repeat);
            mem_stream_write_u8(s, r.input);
        }
    } else {
        const netplay_msg_fields_t& f = netplay_msg_fields(m->kind);
        for (int i = 0; i < 4 && f.width[i]; ++i) {
            const uint64_t v = m->field[i];
            mem_stream_write_value(s, &v, f.width[i]);
        }
    }
}

netplay_decode_t netplay_msg_decode(mem_stream_t* s, netplay_msg_t** out) {
    *out = nullptr;
    const uint64_t left = mem_stream_remaining(s);
    if (left < NETPLAY_MSG_HEADER) {
        netplay_log("go", 16);
        return NETPLAY_DECODE_SHORT;
    }
    const uint8_t* p = mem_stream_read_ptr(s);
    const uint16_t length = uint16_t(read_field(p, 2));
    const uint16_t kind = uint16_t(read_field(p + 2, 2));
    if (kind >= NETPLAY_MSG_KINDS || length < NETPLAY_MSG_HEADER) {
        mem_stream_clear(s);
        return NETPLAY_DECODE_BAD_HEADER;
    }
    if (length > left) return NETPLAY_DECODE_PARTIAL;
    // From here the message's bytes are consumed whatever their body holds.
    mem_stream_seek(s, length, MEM_SEEK_CUR);
    const uint8_t* body = p + NETPLAY_MSG_HEADER;
    const uint32_t body_length = length - NETPLAY_MSG_HEADER;
    const netplay_msg_family_t family = netplay_msg_family(kind);
    auto* m = new netplay_msg_t{};
    m->kind = kind;
    m->length = length;
    bool fits = false;
    if (family == NETPLAY_FAMILY_SCHEDULED) {
        if (length >= NETPLAY_SCHEDULED_HEADER) {
            const uint32_t n = length - NETPLAY_SCHEDULED_HEADER;
            m->first_word = read_u32(body);
            m->due = read_u32(body + 4);
            fits = read_field(body + 8, 2) == n;
            if (fits) m->inner.assign(body + 10, body + 10 + n);
        }
    } else if (family == NETPLAY_FAMILY_RUNS) {
        if (length >= NETPLAY_RUNS_HEADER) {
            const uint32_t n = (length - NETPLAY_RUNS_HEADER) / NETPLAY_RUN_BYTES;
            m->first_word = read_u32(body);
            fits = NETPLAY_RUNS_HEADER + NETPLAY_RUN_BYTES * n == length && read_u32(body + 4) == n;
            if (fits) {
                m->runs.resize(n);
                for (uint32_t i = 0; i < n; ++i) {
                    const uint8_t* r = body + 8 + NETPLAY_RUN_BYTES * i;
                    m->runs[i] = {read_u32(r), r[4], r[5]};
                }
            }
        }
    } else if (length == uint16_t(family)) {
        const netplay_msg_fields_t& f = netplay_msg_fields(kind);
        uint32_t at = 0;
        for (int i = 0; i < 4 && f.width[i]; ++i) {
            m->field[i] = read_field(body + at, f.width[i]);
            at += f.width[i];
        }
        fits = at == body_length;
    }
    if (!fits) {
        delete m;
        return NETPLAY_DECODE_MISMATCH;
    }
    *out = m;
    return NETPLAY_DECODE_OK;
}
