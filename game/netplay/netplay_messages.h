// The in-match messages of net play: a 16-bit length of the whole message, a 16-bit kind 0..30 and
// a body laid out by the kind's family, all little-endian. One packet of the peer transport holds
// the messages of one flush back to back.
#pragma once

#include <cstdint>
#include <vector>

struct mem_stream_t;

enum netplay_msg_kind_t : uint16_t {
    NETPLAY_MSG_REFUSE = 0,
    NETPLAY_MSG_JOIN = 1,
    NETPLAY_MSG_JOIN_REPLY = 2,
    NETPLAY_MSG_PEER_READY = 3,
    NETPLAY_MSG_LEAVE = 4,
    NETPLAY_MSG_FORFEIT = 5,
    NETPLAY_MSG_FORFEIT_ALT = 6,
    NETPLAY_MSG_PING = 7,
    NETPLAY_MSG_PONG = 8,
    NETPLAY_MSG_SCHEDULED = 9,
    NETPLAY_MSG_CLOCK_SYNC = 10,
    NETPLAY_MSG_CLOCK_SET = 11,
    NETPLAY_MSG_INPUT = 12,
    NETPLAY_MSG_START_WORD = 13,
    NETPLAY_MSG_SELECTION = 14,
    NETPLAY_MSG_PICK = 15,
    NETPLAY_MSG_PICK_FLAG = 16,
    NETPLAY_MSG_PICK_READY = 17,
    NETPLAY_MSG_PICK_WORD = 18,
    NETPLAY_MSG_PICK_DONE = 19,
    NETPLAY_MSG_RESULT = 20,
    NETPLAY_MSG_HASH = 21,
    NETPLAY_MSG_DESYNC = 22,
    NETPLAY_MSG_RESERVED = 23,
    NETPLAY_MSG_MATCH_SETUP = 24,
    NETPLAY_MSG_MATCH_COURT = 25,
    NETPLAY_MSG_MATCH_START = 26,
    NETPLAY_MSG_WATCH_INPUT = 27,
    NETPLAY_MSG_MATCH_OVER = 28,
    NETPLAY_MSG_MATCH_END_LOCAL = 29,
    NETPLAY_MSG_WATCH_END = 30,
    NETPLAY_MSG_KINDS = 31,
};

// Body layout families; the value of the fixed ones is their whole length.
enum netplay_msg_family_t : uint8_t {
    NETPLAY_FAMILY_EMPTY = 4,
    NETPLAY_FAMILY_BYTE = 5,
    NETPLAY_FAMILY_TWO = 6,
    NETPLAY_FAMILY_FOUR = 8,
    NETPLAY_FAMILY_EIGHT = 12,
    NETPLAY_FAMILY_SCHEDULED = 1,
    NETPLAY_FAMILY_RUNS = 2,
};

enum { NETPLAY_MSG_HEADER = 4, NETPLAY_SCHEDULED_HEADER = 14, NETPLAY_RUNS_HEADER = 12, NETPLAY_RUN_BYTES = 6 };

// The version word carried by the join message: 1.1.1.0, first number in the top byte.
constexpr uint32_t NETPLAY_VERSION_WORD = 0x01010100u;

struct netplay_input_run_t {
    uint32_t first_frame;
    uint8_t repeat;
    uint8_t input;
};

// Field widths of a fixed-family kind: up to four fields, 0 ends the list.
struct netplay_msg_fields_t {
    uint8_t width[4];
};

struct netplay_msg_t {
    uint16_t length;                 // of the whole encoded message
    uint16_t kind;
    uint64_t field[4];               // fixed families: the fields in table order
    uint32_t first_word;             // runs: ack or place; scheduled: list
    uint32_t due;                    // scheduled: f32 seconds (list 0) as bits, or a frame (list 1)
    std::vector<netplay_input_run_t> runs;
    std::vector<uint8_t> inner;      // scheduled: one encoded message
};

netplay_msg_family_t netplay_msg_family(uint16_t kind);
const netplay_msg_fields_t& netplay_msg_fields(uint16_t kind);

// Makers: a fixed-family message from its fields (missing fields 0), the input-runs family (kind
// 12 or 27) and the scheduled family. The result is freed with netplay_msg_free.
netplay_msg_t* netplay_msg_create(uint16_t kind, std::initializer_list<uint64_t> fields = {});
netplay_msg_t* netplay_msg_create_runs(uint16_t kind, uint32_t first_word, const netplay_input_run_t* runs, uint32_t n);
netplay_msg_t* netplay_msg_create_scheduled(uint32_t list, uint32_t due, const uint8_t* bytes, uint16_t n);
netplay_msg_t* netplay_msg_copy(const netplay_msg_t& message);
void netplay_msg_free(netplay_msg_t* message);

// Two 32-bit float fields (kinds 2, 10, 11) as their bits and back.
uint32_t netplay_f32_bits(float value);
float netplay_f32_value(uint64_t bits);

void netplay_msg_encode(mem_stream_t* stream, const netplay_msg_t* message);

enum netplay_decode_t : int32_t {
    NETPLAY_DECODE_OK = 0,
    NETPLAY_DECODE_SHORT = 1,       // fewer than 4 bytes: go_16, nothing consumed
    NETPLAY_DECODE_PARTIAL = 2,     // the message is not wholly there yet: nothing consumed
    NETPLAY_DECODE_BAD_HEADER = 3,  // kind above 30 or length below 4: the stream is emptied
    NETPLAY_DECODE_MISMATCH = 4,    // the body does not fill its length: consumed and dropped
};
// Decodes one message at the stream's read position.
netplay_decode_t netplay_msg_decode(mem_stream_t* stream, netplay_msg_t** out);
