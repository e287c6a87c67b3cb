// The in-match messages byte by byte: every kind's encoding against bytes built here, a whole
// packet decoded back, and the streams a peer may send that are not whole messages.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "engine/mem.h"
#include "netplay/netplay_messages.h"

namespace {

using bytes_t = std::vector<uint8_t>;

void put_message(bytes_t& b, uint64_t v, int width) {
    for (int i = 0; i < width; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

bytes_t header(uint16_t length, uint16_t kind) {
    bytes_t b;
    put_message(b, length, 2);
    put_message(b, kind, 2);
    return b;
}

bytes_t concat(bytes_t a, const bytes_t& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct stream_t {
    mem_stream_t s;
    stream_t() { mem_stream_init(&s, 16, MEM_STREAM_NATIVE); }
    ~stream_t() { mem_stream_release(&s); }
    bytes_t bytes() const { return bytes_t(s.data + s.read, s.data + s.size); }
    void add(const bytes_t& b) { mem_stream_write(&s, b.data(), b.size()); }
};

bytes_t bytes_of(const netplay_msg_t* m) {
    stream_t st;
    netplay_msg_encode(&st.s, m);
    return st.bytes();
}

struct kind_row_t {
    uint16_t kind;
    std::vector<uint64_t> fields;
    std::vector<int> widths;  // the wire widths of the fields, in order
};

// One row per fixed-family kind: its fields and their widths on the wire.
const kind_row_t kFixedKinds[] = {
    {0, {}, {}},
    {1, {NETPLAY_VERSION_WORD}, {4}},
    {2, {0x3f800000, 0x3d888889}, {4, 4}},
    {3, {}, {}},
    {4, {}, {}},
    {5, {3, 1}, {1, 1}},
    {6, {2, 0}, {1, 1}},
    {7, {0x0123456789abcdefull}, {8}},
    {8, {0xfedcba9876543210ull}, {8}},
    {10, {0x40a00000, 0}, {4, 4}},
    {11, {0x40a00000, 0x3d888889}, {4, 4}},
    {13, {0xbeef}, {2}},
    {14, {90, 15, 2, 1}, {1, 1, 1, 1}},
    {15, {0x0502}, {2}},
    {16, {0x0101}, {2}},
    {17, {3}, {1}},
    {18, {0xff00}, {2}},
    {19, {2}, {1}},
    {20, {123456}, {4}},
    {21, {77, 0xdeadbeef}, {4, 4}},
    {22, {}, {}},
    {23, {0x11223344}, {4}},
    {24, {0x1234}, {2}},
    {25, {90, 15, 2, 7}, {1, 1, 1, 1}},
    {26, {4, 13}, {1, 1}},
    {28, {900, 1, 0}, {4, 2, 2}},
    {29, {1, 1}, {2, 2}},
    {30, {}, {}},
};

TEST(NetplayMessages, EveryKindEncodesItsBytesAndAPacketDecodesBack) {
    bytes_t packet;
    std::vector<bytes_t> expected;
    std::vector<netplay_msg_t*> made;
    for (const kind_row_t& row : kFixedKinds) {
        bytes_t body;
        for (size_t i = 0; i < row.fields.size(); ++i) put_message(body, row.fields[i], row.widths[i]);
        bytes_t want = header(uint16_t(4 + body.size()), row.kind);
        want.insert(want.end(), body.begin(), body.end());
        netplay_msg_t* m = nullptr;
        switch (row.fields.size()) {
        case 0: m = netplay_msg_create(row.kind); break;
        case 1: m = netplay_msg_create(row.kind, {row.fields[0]}); break;
        case 2: m = netplay_msg_create(row.kind, {row.fields[0], row.fields[1]}); break;
        case 3: m = netplay_msg_create(row.kind, {row.fields[0], row.fields[1], row.fields[2]}); break;
        default: m = netplay_msg_create(row.kind, {row.fields[0], row.fields[1], row.fields[2], row.fields[3]}); break;
        }
        EXPECT_EQ(bytes_of(m), want) << "kind " << row.kind;
        EXPECT_EQ(m->length, want.size()) << "kind " << row.kind;
        made.push_back(m);
        expected.push_back(want);
    }
    // The scheduled family carries one encoded message; the input-runs family its runs. Kind 27
    // travels with kind 12 in its header.
    const bytes_t inner = expected[13 - 2];  // kind 13's bytes
    {
        netplay_msg_t* m = netplay_msg_create_scheduled(1, 100, inner.data(), uint16_t(inner.size()));
        bytes_t want = header(uint16_t(14 + inner.size()), 9);
        put_message(want, 1, 4);
        put_message(want, 100, 4);
        put_message(want, inner.size(), 2);
        want.insert(want.end(), inner.begin(), inner.end());
        EXPECT_EQ(bytes_of(m), want);
        made.push_back(m);
        expected.push_back(want);
    }
    for (uint16_t kind : {uint16_t(12), uint16_t(27)}) {
        const netplay_input_run_t runs[2] = {{41, 255, 0x10}, {296, 45, 0x00}};
        netplay_msg_t* m = netplay_msg_create_runs(kind, 40, runs, 2);
        bytes_t want = header(12 + 12, 12);
        put_message(want, 40, 4);
        put_message(want, 2, 4);
        for (const auto& r : runs) {
            put_message(want, r.first_frame, 4);
            put_message(want, r.repeat, 1);
            put_message(want, r.input, 1);
        }
        EXPECT_EQ(bytes_of(m), want) << "kind " << kind;
        made.push_back(m);
        expected.push_back(want);
    }
    ASSERT_EQ(made.size(), size_t(NETPLAY_MSG_KINDS));

    for (const bytes_t& b : expected) packet.insert(packet.end(), b.begin(), b.end());
    // The same messages encoded back to back into one stream that has to grow on the way.
    {
        mem_stream_t one;
        mem_stream_init(&one, 1, MEM_STREAM_NATIVE);
        for (const netplay_msg_t* m : made) netplay_msg_encode(&one, m);
        EXPECT_EQ(bytes_t(one.data, one.data + one.size), packet);
        mem_stream_release(&one);
    }
    auto decode_packet = [&] {
        stream_t st;
        st.add(packet);
        for (size_t i = 0; i < made.size(); ++i) {
            netplay_msg_t* got = nullptr;
            ASSERT_EQ(netplay_msg_decode(&st.s, &got), NETPLAY_DECODE_OK) << "message " << i;
            const netplay_msg_t* want = made[i];
            // Kind 27 comes back as kind 12, the family's header kind.
            EXPECT_EQ(got->kind, want->kind == 27 ? 12 : want->kind);
            EXPECT_EQ(got->length, want->length);
            for (int f = 0; f < 4; ++f) EXPECT_EQ(got->field[f], want->field[f]) << "kind " << want->kind;
            EXPECT_EQ(got->first_word, want->first_word);
            EXPECT_EQ(got->due, want->due);
            EXPECT_EQ(got->inner, want->inner);
            ASSERT_EQ(got->runs.size(), want->runs.size());
            for (size_t r = 0; r < got->runs.size(); ++r) {
                EXPECT_EQ(got->runs[r].first_frame, want->runs[r].first_frame);
                EXPECT_EQ(got->runs[r].repeat, want->runs[r].repeat);
                EXPECT_EQ(got->runs[r].input, want->runs[r].input);
            }
            netplay_msg_free(got);
        }
        EXPECT_EQ(mem_stream_remaining(&st.s), 0u);
    };
    decode_packet();
    // A new thread has no freed messages to reuse: every decoded message is a new one.
    std::thread(decode_packet).join();
    for (netplay_msg_t* m : made) netplay_msg_free(m);
}

TEST(NetplayMessages, InputRunsWithoutRunsCarryOnlyTheAcknowledgement) {
    netplay_msg_t* m = netplay_msg_create_runs(NETPLAY_MSG_INPUT, 7, nullptr, 0);
    bytes_t want = header(12, 12);
    put_message(want, 7, 4);
    put_message(want, 0, 4);
    EXPECT_EQ(bytes_of(m), want);
    netplay_msg_free(m);
}

// A body whose length the 16-bit field cannot name is not written at all (its length would wrap
// and the body run past the room taken); the longest that fits is written whole.
TEST(NetplayMessages, ABodyTooLongForTheLengthFieldIsNotWritten) {
    const std::vector<uint8_t> inner(0xffff - NETPLAY_SCHEDULED_HEADER + 1, 0xab);
    netplay_msg_t* over = netplay_msg_create_scheduled(1, 2, inner.data(), uint16_t(inner.size()));
    EXPECT_TRUE(bytes_of(over).empty());
    netplay_msg_free(over);
    netplay_msg_t* most = netplay_msg_create_scheduled(1, 2, inner.data(), uint16_t(inner.size() - 1));
    const bytes_t bytes = bytes_of(most);
    ASSERT_EQ(bytes.size(), 0xffffu);
    EXPECT_EQ(bytes[0] | bytes[1] << 8, 0xffff);
    EXPECT_EQ(bytes.back(), 0xab);
    netplay_msg_free(most);

    std::vector<netplay_input_run_t> runs((0xffff - NETPLAY_RUNS_HEADER) / NETPLAY_RUN_BYTES + 1);
    netplay_msg_t* many = netplay_msg_create_runs(NETPLAY_MSG_INPUT, 7, runs.data(), uint32_t(runs.size()));
    EXPECT_TRUE(bytes_of(many).empty());
    netplay_msg_free(many);
}

// Freed messages are made again: whatever the freed ones held (fields, runs, inner bytes, a list
// or due) must not show in a message made or decoded after them.
TEST(NetplayMessages, AMessageMadeAfterOthersWereFreedCarriesNothingOfTheirs) {
    const netplay_input_run_t runs[3] = {{5, 2, 0x11}, {7, 1, 0x12}, {8, 9, 0x13}};
    const uint8_t inner[6] = {6, 0, 13, 0, 0xef, 0xbe};
    auto fill_and_free = [&] {
        std::vector<netplay_msg_t*> freed = {netplay_msg_create(NETPLAY_MSG_MATCH_OVER, {900, 1, 2}),
                                             netplay_msg_create_runs(NETPLAY_MSG_INPUT, 40, runs, 3),
                                             netplay_msg_create_scheduled(1, 100, inner, sizeof inner),
                                             netplay_msg_create(NETPLAY_MSG_SELECTION, {1, 2, 3, 4})};
        for (netplay_msg_t* m : freed) netplay_msg_free(m);
    };
    struct row_t {
        const char* what;
        netplay_msg_t* (*make)();
        bytes_t want;
    };
    const row_t rows[] = {
        {"empty", [] { return netplay_msg_create(NETPLAY_MSG_LEAVE); }, header(4, 4)},
        {"one field of two", [] { return netplay_msg_create(NETPLAY_MSG_HASH, {5}); }, concat(header(12, 21), {5, 0, 0, 0, 0, 0, 0, 0})},
        {"runs without runs", [] { return netplay_msg_create_runs(NETPLAY_MSG_INPUT, 0, nullptr, 0); },
         concat(header(12, 12), bytes_t(8, 0))},
        {"scheduled without bytes", [] { return netplay_msg_create_scheduled(0, 0, nullptr, 0); },
         concat(header(14, 9), bytes_t(10, 0))},
    };
    for (const row_t& row : rows) {
        fill_and_free();
        netplay_msg_t* m = row.make();
        EXPECT_EQ(bytes_of(m), row.want) << row.what;
        EXPECT_TRUE(m->runs.empty() && m->inner.empty()) << row.what;
        netplay_msg_free(m);
        // The same bytes decoded into a message taken from the freed ones.
        fill_and_free();
        stream_t st;
        st.add(row.want);
        netplay_msg_t* got = nullptr;
        ASSERT_EQ(netplay_msg_decode(&st.s, &got), NETPLAY_DECODE_OK) << row.what;
        EXPECT_EQ(bytes_of(got), row.want) << row.what;
        netplay_msg_free(got);
    }
    // A copy holds the original's runs and nothing else.
    fill_and_free();
    netplay_msg_t* a = netplay_msg_create_runs(NETPLAY_MSG_WATCH_INPUT, 1, runs, 2);
    netplay_msg_t* b = netplay_msg_copy(*a);
    EXPECT_EQ(bytes_of(b), bytes_of(a));
    EXPECT_EQ(b->kind, NETPLAY_MSG_WATCH_INPUT);
    EXPECT_TRUE(b->inner.empty());
    netplay_msg_free(a);
    netplay_msg_free(b);
}

// What a decode of each stream does: its result and the bytes left in the stream after it.
struct malformed_row_t {
    const char* what;
    bytes_t stream;
    netplay_decode_t result;
    size_t left;
};

TEST(NetplayMessages, MalformedStreams) {
    const bytes_t ping = concat(header(12, 7), bytes_t(8, 0xab));
    bytes_t runs_7 = header(13, 12);  // 12 + 6n does not hold for 13
    put_message(runs_7, 0, 4);
    put_message(runs_7, 0, 4);
    runs_7.push_back(0);
    bytes_t runs_n = header(18, 12);  // one run's length but the body says two
    put_message(runs_n, 0, 4);
    put_message(runs_n, 2, 4);
    put_message(runs_n, 0, 6);
    bytes_t scheduled_n = header(16, 9);  // two inner bytes, the body says three
    put_message(scheduled_n, 0, 4);
    put_message(scheduled_n, 0, 4);
    put_message(scheduled_n, 3, 2);
    put_message(scheduled_n, 0, 2);
    const malformed_row_t rows[] = {
        {"three bytes", {1, 2, 3}, NETPLAY_DECODE_SHORT, 3},
        {"kind 31", concat(header(4, 31), ping), NETPLAY_DECODE_BAD_HEADER, 0},
        {"length 3", concat(header(3, 0), ping), NETPLAY_DECODE_BAD_HEADER, 0},
        {"a ping cut short", bytes_t(ping.begin(), ping.begin() + 9), NETPLAY_DECODE_PARTIAL, 9},
        {"a ping with a byte too many", concat(header(13, 7), bytes_t(9, 0)), NETPLAY_DECODE_MISMATCH, 0},
        {"a ping said to be 8 bytes, then a ping", concat(concat(header(8, 7), bytes_t(4, 0)), ping),
         NETPLAY_DECODE_MISMATCH, ping.size()},
        {"kind 12 of length 8", concat(header(8, 12), bytes_t(4, 0)), NETPLAY_DECODE_MISMATCH, 0},
        {"input runs of length 13", runs_7, NETPLAY_DECODE_MISMATCH, 0},
        {"input runs whose count differs", runs_n, NETPLAY_DECODE_MISMATCH, 0},
        {"scheduled whose count differs", scheduled_n, NETPLAY_DECODE_MISMATCH, 0},
        {"scheduled below its header", concat(header(13, 9), bytes_t(9, 0)), NETPLAY_DECODE_MISMATCH, 0},
    };
    for (const malformed_row_t& row : rows) {
        stream_t st;
        st.add(row.stream);
        netplay_msg_t* m = nullptr;
        EXPECT_EQ(netplay_msg_decode(&st.s, &m), row.result) << row.what;
        EXPECT_EQ(m, nullptr) << row.what;
        EXPECT_EQ(mem_stream_remaining(&st.s), row.left) << row.what;
    }
}

}  // namespace
