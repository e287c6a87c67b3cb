// Replicated lobby values: which sequences a member accepts (wraparound, windows, echoes, stale
// copies), when a requested value goes out, the combined message of a chain, and the entries a
// receiver reads back out of one, cut or oversized ones included.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/mem.h"
#include "netplay/netplay_rep.h"

namespace {

using bytes_t = std::vector<uint8_t>;

// What a value's callbacks saw.
struct probe_t {
    std::vector<bytes_t> applied;   // the bytes after the sequence byte, per apply
    bytes_t value;                  // what write appends
    std::vector<bytes_t>* sent;     // the messages the send callback received
};

// Copies the unread bytes without moving the read position. An apply callback therefore yields the
// value alone, as the sequence byte has been read by then.
bytes_t rest(mem_stream_t* s) { return bytes_t(s->data + s->read, s->data + s->size); }

void apply_cb(void* context, mem_stream_t* s) { static_cast<probe_t*>(context)->applied.push_back(rest(s)); }
void write_cb(void* context, mem_stream_t* s)
{
    const auto& v = static_cast<probe_t*>(context)->value;
    mem_stream_write(s, v.data(), v.size());
}
// The send callback gets no context pointer, so messages land in these globals, one list per
// member of a chain. They outlive a test, so each test that reads them clears them first.
std::vector<bytes_t> sent_a, sent_b;
void send_a(mem_stream_t* s) { sent_a.push_back(rest(s)); }
void send_b(mem_stream_t* s) { sent_b.push_back(rest(s)); }
// Drops a one-byte envelope in front of the value.
void strip_cb(const uint8_t* bytes, uint64_t length, mem_stream_t* out)
{
    // The check also keeps length - 1 from wrapping round when the length is 0.
    if (length > 1) mem_stream_write(out, bytes + 1, length - 1);
}

// The rep keeps the address of the probe beside it, and a chain keeps addresses of reps, so a
// value_t has to stay where it was built.
struct value_t {
    probe_t probe;
    netplay_rep_t rep;
    explicit value_t(uint8_t window, float interval = 1.0f, void (*send)(mem_stream_t*) = send_a,
                     netplay_rep_t* head = nullptr, bool transform = false)
    {
        netplay_rep_callbacks_t cb{transform ? strip_cb : nullptr, apply_cb, write_cb, send};
        netplay_rep_init(&rep, {"v", &probe, window, interval}, cb, head);
    }
    // Goes straight to netplay_rep_apply rather than netplay_rep_receive, so the stored last value
    // is not replaced: a resync after an offer still applies the earlier value, not 0xAB.
    void offer(uint8_t sequence, bool force = false)
    {
        uint8_t bytes[2] = {sequence, 0xAB};
        mem_stream_t s;
        mem_stream_wrap(&s, bytes, 2, MEM_STREAM_NATIVE, 0);
        netplay_rep_apply(&rep, &s, force);
    }
};

// A combined message's entries as (sequence, value bytes) pairs, through the reader.
std::vector<std::pair<int, bytes_t>> entries(const bytes_t& message)
{
    bytes_t copy = message;
    mem_stream_t s;
    mem_stream_wrap(&s, copy.data(), copy.size(), MEM_STREAM_NATIVE, 0);
    std::vector<std::pair<int, bytes_t>> out;
    netplay_rep_entry_t e;
    // With the sequence included, bytes[0] is the sequence and the value starts at bytes[1]. An
    // empty entry is reported as -1 because 0 is a real sequence after a wrap. A refused entry
    // ends the loop with bytes left over, which the check below reports.
    while (mem_stream_remaining(&s) > 0 && netplay_rep_read_entry(&e, &s, true)) {
        if (e.length == 0) out.push_back({-1, {}});
        else out.push_back({e.bytes[0], bytes_t(e.bytes + 1, e.bytes + e.length)});
    }
    EXPECT_EQ(mem_stream_remaining(&s), 0u);
    return out;
}

// The state before the offer, the offer, and the result. The rejected count starts at 0, so
// rejected_after is 1 only where the refusal was counted.
struct accept_row_t {
    const char* what;
    bool has_sequence;
    uint8_t own, last_seen, window;
    bool count_off, force;
    uint8_t offered;
    bool accepted;
    uint8_t rejected_after;
};

// The rows fit one rule: the distance (offered - own) mod 256 must lie between 1 and the room,
// which is the window less the sequences sent beyond last_seen, and at least 1. With own 255 and
// window 4, offering 3 is a distance of 4 and passes, while 4 is a distance of 5 and fails. With
// own 12 and last_seen 10 the room is 4 - 2 = 2, so 14 passes and 15 fails.
const accept_row_t kAcceptRows[] = {
    {"wrap 0", true, 255, 255, 4, false, false, 0, true, 0},
    {"wrap 1", true, 255, 255, 4, false, false, 1, true, 0},
    {"wrap 2", true, 255, 255, 4, false, false, 2, true, 0},
    {"wrap 3", true, 255, 255, 4, false, false, 3, true, 0},
    {"wrap 4 is past the window", true, 255, 255, 4, false, false, 4, false, 1},
    {"wrap: a stale copy", true, 255, 255, 4, false, false, 250, false, 1},
    {"window 0 takes own + 1", true, 10, 10, 0, false, false, 11, true, 0},
    {"window 0 refuses own + 2", true, 10, 10, 0, false, false, 12, false, 1},
    {"own echo is ignored, not counted", true, 11, 9, 4, false, false, 11, false, 0},
    {"last seen again is ignored, not counted", true, 11, 9, 4, false, false, 9, false, 0},
    {"sent two ahead: the room shrinks to 2", true, 12, 10, 4, false, false, 14, true, 0},
    {"sent two ahead: 3 past own is refused", true, 12, 10, 4, false, false, 15, false, 1},
    {"last seen past own: room at least 1", true, 250, 252, 4, false, false, 251, true, 0},
    {"last seen past own: 3 past own refused", true, 250, 252, 4, false, false, 253, false, 1},
    {"count-off keeps the count", true, 10, 10, 1, true, false, 40, false, 0},
    {"no sequence yet accepts anything", false, 0, 0, 1, false, false, 200, true, 0},
    {"force accepts the own echo", true, 11, 11, 4, false, true, 11, true, 0},
};

TEST(NetplayRep, AcceptsTheSequencesAfterItsOwnWithinTheWindow)
{
    for (const auto& row : kAcceptRows) {
        SCOPED_TRACE(row.what);
        value_t v(row.window);
        v.rep.has_sequence = row.has_sequence;
        v.rep.own = row.own;
        v.rep.last_seen = row.last_seen;
        if (row.count_off) netplay_rep_count_off(&v.rep);
        v.offer(row.offered, row.force);
        EXPECT_EQ(v.probe.applied.size(), row.accepted ? 1u : 0u);
        if (row.accepted) {
            EXPECT_EQ(v.probe.applied[0], bytes_t{0xAB});
            EXPECT_EQ(v.rep.own, row.offered);
            EXPECT_EQ(v.rep.last_seen, row.offered);
            EXPECT_EQ(v.rep.has_sequence, 1);
        } else {
            // A refusal must leave both sequences alone, or a stale copy would shift the window
            // that the next good value is measured against.
            EXPECT_EQ(v.rep.own, row.own);
            EXPECT_EQ(v.rep.last_seen, row.last_seen);
        }
        EXPECT_EQ(v.rep.rejected, row.rejected_after);
    }
}

TEST(NetplayRep, AnAcceptedValueClearsTheRejectedCount)
{
    // From own 7 with window 2, the offers 100 and 101 are 93 and 94 ahead and are counted as
    // refused. 8 is one ahead, so it is applied and sets the count back to 0.
    value_t v(2);
    v.rep.has_sequence = 1;
    v.rep.own = v.rep.last_seen = 7;
    v.offer(100);
    v.offer(101);
    EXPECT_EQ(v.rep.rejected, 2);
    v.offer(8);
    EXPECT_EQ(v.rep.rejected, 0);
    EXPECT_EQ(v.probe.applied.size(), 1u);
}

// Only ticks add an entry to sent_after, requests do not. An entry stays true once a message has
// gone out, since the list is cleared per row and not per tick.
struct timer_row_t {
    const char* what;
    std::vector<std::pair<int, float>> steps;  // (request level or -1 for a tick, tick seconds)
    std::vector<bool> sent_after;              // after each tick: has a message gone out
};

// The interval is one second. In the level 1 row 0.75 s have passed, the new request keeps the
// remaining 0.25 s, and the next tick of 0.25 s sends. In the level 0 row the second request
// starts a full second again, so 0.25 s is too little and the following 0.75 s completes it. The
// fractions are exact in binary, so the timer reaches zero without rounding.
const timer_row_t kTimerRows[] = {
    {"level 0 waits the interval", {{0, 0}, {-1, 0.5f}, {-1, 0.5f}}, {false, true}},
    {"level 2 is due at the next tick", {{2, 0}, {-1, 0}}, {true}},
    {"level 1 keeps the timer", {{0, 0}, {-1, 0.75f}, {1, 0}, {-1, 0.25f}}, {false, true}},
    {"level 0 restarts it", {{0, 0}, {-1, 0.75f}, {0, 0}, {-1, 0.25f}, {-1, 0.75f}}, {false, false, true}},
    {"urgency stays the largest since the send", {{2, 0}, {0, 0}, {-1, 0}}, {true}},
    {"no request, no send", {{-1, 5.0f}}, {false}},
};

TEST(NetplayRep, ARequestedValueIsSentOnceItsTimerRunsOut)
{
    for (const auto& row : kTimerRows) {
        SCOPED_TRACE(row.what);
        sent_a.clear();
        value_t v(4);
        std::vector<bool> seen;
        for (const auto& [level, seconds] : row.steps) {
            if (level >= 0) {
                netplay_rep_request(&v.rep, level);
                continue;
            }
            netplay_rep_tick(&v.rep, seconds);
            seen.push_back(!sent_a.empty());
        }
        EXPECT_EQ(seen, row.sent_after);
        if (!sent_a.empty()) {
            // A send clears the urgency and the timer, so the next request is not hurried by the
            // one just served.
            EXPECT_EQ(v.rep.state, NETPLAY_REP_SENT);
            EXPECT_EQ(v.rep.urgency, 0);
            EXPECT_EQ(v.rep.timer, 0.0f);
        }
    }
}

TEST(NetplayRep, ASentValueCarriesTheNextSequenceAndBecomesTheLastValue)
{
    sent_a.clear();
    value_t v(4);
    v.probe.value = {1, 2, 3};
    v.rep.has_sequence = 1;
    // The next sequence after 255 wraps to 0, which the entry read back below must carry.
    v.rep.own = v.rep.last_seen = 255;
    netplay_rep_request(&v.rep, 2);
    netplay_rep_tick(&v.rep, 0);
    ASSERT_EQ(sent_a.size(), 1u);
    const auto got = entries(sent_a[0]);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, 0);
    EXPECT_EQ(got[0].second, (bytes_t{1, 2, 3}));
    EXPECT_EQ(v.rep.own, 0);
    // Sending moves own but not last_seen. That gap is what shrinks the room for incoming values,
    // and the resync at the end closes it.
    EXPECT_EQ(v.rep.last_seen, 255);
    EXPECT_EQ(bytes_t(v.rep.last_value->data, v.rep.last_value->data + v.rep.last_value->size), (bytes_t{0, 1, 2, 3}));

    // Its own copy coming back is ignored; a resync applies the last value once more.
    v.offer(0);
    EXPECT_TRUE(v.probe.applied.empty());
    netplay_rep_resync(&v.rep);
    ASSERT_EQ(v.probe.applied.size(), 1u);
    EXPECT_EQ(v.probe.applied[0], (bytes_t{1, 2, 3}));
    EXPECT_EQ(v.rep.last_seen, 0);
}

// Own is 5 and another member's 6 has only been noted, so sending now would put two different
// values under sequence 6. The due value waits, however much time passes, until own has caught up
// with last_seen.
TEST(NetplayRep, ADueValueWaitsWhileAnotherMemberHoldsTheNextSequence)
{
    sent_a.clear();
    value_t v(4);
    v.probe.value = {9};
    v.rep.has_sequence = 1;
    v.rep.own = v.rep.last_seen = 5;
    netplay_rep_request(&v.rep, 2);
    const uint8_t other[] = {6, 0x44};
    netplay_rep_note(&v.rep, other, sizeof other);
    EXPECT_EQ(v.rep.last_seen, 6);
    EXPECT_TRUE(v.probe.applied.empty());

    netplay_rep_tick(&v.rep, 0);
    netplay_rep_tick(&v.rep, 10);
    EXPECT_TRUE(sent_a.empty());
    EXPECT_EQ(v.rep.state, NETPLAY_REP_DUE);

    // The other member's value arrives (already noted, so not applied) and a resync takes it.
    netplay_rep_receive(&v.rep, other, sizeof other);
    EXPECT_TRUE(v.probe.applied.empty());
    netplay_rep_resync(&v.rep);
    ASSERT_EQ(v.probe.applied.size(), 1u);
    EXPECT_EQ(v.probe.applied[0], bytes_t{0x44});
    // No new request is made here: the one from the start is still due. The resync took sequence
    // 6, so it goes out as 7.
    netplay_rep_tick(&v.rep, 0);
    ASSERT_EQ(sent_a.size(), 1u);
    EXPECT_EQ(entries(sent_a[0])[0].first, 7);
}

TEST(NetplayRep, NotesMoveTheLastSeenSequenceWithinTheWindowOnly)
{
    // The distance is taken from last_seen, modulo 256. From 254 with window 3, a note of 1 is
    // three ahead and is taken, while 2 is four ahead and is not. An older note such as 9 after 10
    // is 255 ahead, so it is refused as well.
    struct row_t {
        bool has_sequence;
        uint8_t last_seen, window, noted, last_after;
    } rows[] = {
        {false, 40, 1, 3, 3},     // first sequence: taken whatever it is
        {true, 254, 3, 1, 1},     // wraps
        {true, 254, 3, 2, 254},   // past the window
        {true, 10, 0, 11, 11},    // window 0 counts as 1
        {true, 10, 0, 12, 10},
        {true, 10, 4, 10, 10},    // the same again
        {true, 10, 4, 9, 10},     // older
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << int(row.last_seen) << " w" << int(row.window) << " note " << int(row.noted));
        value_t v(row.window);
        v.rep.has_sequence = row.has_sequence;
        v.rep.last_seen = row.last_seen;
        netplay_rep_note(&v.rep, &row.noted, 1);
        EXPECT_EQ(v.rep.last_seen, row.last_after);
        EXPECT_TRUE(v.probe.applied.empty());
    }
}

TEST(NetplayRep, ReceivedBytesAreKeptRawAndAppliedTransformed)
{
    value_t v(4, 1.0f, send_a, nullptr, true);
    const uint8_t wire[] = {0xEE, 3, 7, 8};  // envelope, sequence 3, value
    netplay_rep_receive(&v.rep, wire, sizeof wire);
    ASSERT_EQ(v.probe.applied.size(), 1u);
    EXPECT_EQ(v.probe.applied[0], (bytes_t{7, 8}));
    EXPECT_EQ(v.rep.own, 3);
    // The last value keeps its envelope because a resync runs the transform again. Had the
    // stripped bytes been stored, the second pass would drop the sequence byte and take the first
    // value byte for it.
    EXPECT_EQ(bytes_t(v.rep.last_value->data, v.rep.last_value->data + v.rep.last_value->size),
              bytes_t(wire, wire + sizeof wire));
    // A rejected value still becomes the last value; a resync then applies it.
    const uint8_t stale[] = {0xEE, 200, 1};
    // Sequence 200 is 197 past own 3, far outside the window of 4, so it is counted as refused.
    // The resync further down takes it regardless of the window.
    netplay_rep_receive(&v.rep, stale, sizeof stale);
    EXPECT_EQ(v.probe.applied.size(), 1u);
    EXPECT_EQ(v.rep.rejected, 1);
    netplay_rep_resync(&v.rep);
    ASSERT_EQ(v.probe.applied.size(), 2u);
    EXPECT_EQ(v.probe.applied[1], bytes_t{1});
    EXPECT_EQ(v.rep.own, 200);
    EXPECT_EQ(v.rep.rejected, 0);
    // Empty bytes read as sequence 0.
    value_t fresh(4);
    // This value has no sequence yet, so the 0 is taken as its first one instead of being ignored
    // as an echo of own.
    netplay_rep_receive(&fresh.rep, nullptr, 0);
    ASSERT_EQ(fresh.probe.applied.size(), 1u);
    EXPECT_EQ(fresh.rep.own, 0);
}

TEST(NetplayRep, TheDueMembersOfAChainGoOutInOneMessageThatEachSends)
{
    // An entry's place in the message tells whose it is: the head's comes first, whichever member
    // ticks. A member with nothing requested still fills its place with an empty entry. Both
    // members start without a sequence, so a first send carries 1.
    struct row_t {
        const char* what;
        int head_level, follower_level;            // request levels, -1 none
        bool tick_follower;                        // which member's tick runs
        std::vector<int> sequences;                // per entry: its sequence, -1 empty; none: no message
        size_t head_sends, follower_sends;
    } rows[] = {
        // The waiting member (level 0, a whole interval to go) is pulled in with the due one.
        {"both due, the head ticks", 2, 0, false, {1, 1}, 1, 1},
        {"both due, the follower ticks", 0, 2, true, {1, 1}, 1, 1},
        {"head alone", 2, -1, false, {1, -1}, 1, 0},
        {"follower alone", -1, 2, true, {-1, 1}, 0, 1},
        {"the ticking member is not due", 0, 2, false, {}, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        sent_a.clear();
        sent_b.clear();
        value_t head(4, 1.0f, send_a);
        value_t follower(4, 1.0f, send_b, &head.rep);
        EXPECT_EQ(head.rep.follower, &follower.rep);
        head.probe.value = {0x11};
        follower.probe.value = {0x22, 0x33};
        if (row.head_level >= 0) netplay_rep_request(&head.rep, row.head_level);
        if (row.follower_level >= 0) netplay_rep_request(&follower.rep, row.follower_level);
        // Zero seconds pass, so only a level 2 request makes the ticking member due. In the last
        // row the head ticks while still waiting, and the follower being due does not start a
        // message.
        netplay_rep_tick(row.tick_follower ? &follower.rep : &head.rep, 0);
        EXPECT_EQ(sent_a.size(), row.head_sends);
        EXPECT_EQ(sent_b.size(), row.follower_sends);
        if (row.sequences.empty()) continue;
        const bytes_t message = sent_a.empty() ? sent_b.at(0) : sent_a[0];
        // When both members take part, each one's send callback must get the same bytes.
        if (!sent_a.empty() && !sent_b.empty()) {
            EXPECT_EQ(sent_a[0], sent_b[0]);
        }
        const auto got = entries(message);
        ASSERT_EQ(got.size(), 2u);
        for (size_t i = 0; i < 2; ++i) EXPECT_EQ(got[i].first, row.sequences[i]) << i;
        if (row.sequences[0] >= 0) {
            EXPECT_EQ(got[0].second, bytes_t{0x11});
        }
        if (row.sequences[1] >= 0) {
            EXPECT_EQ(got[1].second, (bytes_t{0x22, 0x33}));
        }
    }
}

TEST(NetplayRep, ReinitialisingAFollowerKeepsOneLink)
{
    value_t head(4);
    value_t follower(4, 1.0f, send_b, &head.rep);
    // Initialising the same follower on the same head again must replace the link, not leave the
    // old one behind or chain the follower to itself.
    netplay_rep_init(&follower.rep, {"again", &follower.probe, 4, 1.0f}, {nullptr, apply_cb, write_cb, send_b}, &head.rep);
    EXPECT_EQ(head.rep.follower, &follower.rep);
    EXPECT_EQ(follower.rep.head, &head.rep);
    EXPECT_STREQ(follower.rep.name, "again");
    {
        // A head has one follower, so the newcomer takes the place and the earlier follower loses
        // its head pointer. When this block ends the place is left empty and does not go back to
        // the earlier follower.
        value_t other(4, 1.0f, send_b, &head.rep);
        EXPECT_EQ(head.rep.follower, &other.rep);
        EXPECT_EQ(follower.rep.head, nullptr);
    }
    // The destroyed follower left no link behind.
    EXPECT_EQ(head.rep.follower, nullptr);
}

// Lays out one entry as the reader expects it: an eight-byte length in native order, the sequence
// byte, then the value. The length counts the value bytes only, so three of them make 8 + 1 + 3 =
// 12 bytes. `n` is separate from the value's size so that a row can state a false length.
bytes_t entry_bytes(uint64_t n, uint8_t sequence, const bytes_t& value)
{
    bytes_t b(8);
    std::memcpy(b.data(), &n, 8);
    b.push_back(sequence);
    b.insert(b.end(), value.begin(), value.end());
    return b;
}

TEST(NetplayRep, ReadEntryRefusesCutAndOversizedEntries)
{
    // A refused entry leaves the read position at 0. The two huge lengths are chosen to wrap:
    // UINT64_MAX + 1 is 0, and (UINT64_MAX - 8) + 9 is also 0, so a check that adds the header to
    // the length would let them through. An empty entry still carries its sequence byte, so
    // reading it moves on by 9.
    struct row_t {
        const char* what;
        bytes_t message;
        bool include_sequence;
        bool ok;
        bytes_t entry;
        uint64_t read_after;
    } rows[] = {
        {"three value bytes", entry_bytes(3, 9, {1, 2, 3}), false, true, {1, 2, 3}, 12},
        {"with the sequence", entry_bytes(3, 9, {1, 2, 3}), true, true, {9, 1, 2, 3}, 12},
        {"an empty entry", entry_bytes(0, 0, {}), true, true, {}, 9},
        {"one byte short of the value", entry_bytes(3, 9, {1, 2}), false, false, {}, 0},
        {"eight bytes: no room for the sequence", bytes_t(8, 0), false, false, {}, 0},
        {"nothing", {}, false, false, {}, 0},
        {"the largest length", entry_bytes(UINT64_MAX, 9, {1, 2, 3}), true, false, {}, 0},
        {"a length past the end by 2^64 - 9", entry_bytes(UINT64_MAX - 8, 9, {1}), false, false, {}, 0},
        {"a second entry follows", [] { auto b = entry_bytes(1, 4, {7}); auto c = entry_bytes(0, 0, {}); b.insert(b.end(), c.begin(), c.end()); return b; }(), false, true, {7}, 10},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.what);
        mem_stream_t s;
        mem_stream_wrap(&s, row.message.data(), row.message.size(), MEM_STREAM_NATIVE, 0);
        // Starts with a non-null pointer and a length of 77, so the checks below show that a
        // refused or empty read resets both fields and does not leave old contents in them.
        netplay_rep_entry_t e{reinterpret_cast<const uint8_t*>(1), 77};
        EXPECT_EQ(netplay_rep_read_entry(&e, &s, row.include_sequence), row.ok);
        EXPECT_EQ(s.read, row.read_after);
        EXPECT_EQ(e.length, row.entry.size());
        if (row.entry.empty()) {
            EXPECT_EQ(e.bytes, nullptr);
        } else {
            EXPECT_EQ(bytes_t(e.bytes, e.bytes + e.length), row.entry);
        }
    }
}

}  // namespace
