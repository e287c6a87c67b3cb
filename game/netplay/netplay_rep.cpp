/*
 * Carries small sequenced values from request to send and from receipt to apply. A request sets a
 * value waiting, ticks move it through due to sending, and that tick writes the whole chain into
 * one message for the send callbacks. Received bytes are stored first and then judged by their
 * sequence, while note and resync adjust the sequence state outside that path. Two scratch streams
 * are shared by all values, so their contents last until the next message or transform.
 */
#include "netplay/netplay_rep.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint64_t stream_capacity = 1024;

// Creates the stream on first use and afterwards empties and reuses it, so whatever an earlier
// caller left there is gone.
mem_stream_t* scratch(mem_stream_t*& stream)
{
    if (!stream) mem_stream_create(&stream, stream_capacity, MEM_STREAM_NATIVE);
    mem_stream_clear(stream);
    return stream;
}

// Builds the combined messages of tick.
mem_stream_t* message_stream = nullptr;
// Holds transformed bytes while they are offered.
mem_stream_t* transform_stream = nullptr;

// The bytes a value reads: the transform's output when it has one, else the bytes themselves in a
// stream over them (`view`, not owning).
mem_stream_t* offered(netplay_rep_t* value, const uint8_t* bytes, uint64_t length, mem_stream_t* view)
{
    // With a transform the result lies in the shared stream and lasts until the next transform.
    // Without one the view reads the caller's own memory, so `bytes` must outlive the reading.
    if (value->callbacks.transform) {
        mem_stream_t* out = scratch(transform_stream);
        value->callbacks.transform(bytes, length, out);
        out->read = 0;
        return out;
    }
    mem_stream_wrap(view, const_cast<uint8_t*>(bytes), length, MEM_STREAM_NATIVE, 0);
    return view;
}

// An empty stream yields 0. The read moves the position on, which is what leaves the apply
// callback at the value's own bytes.
uint8_t first_byte(mem_stream_t* stream)
{
    uint8_t b = 0;
    if (mem_stream_remaining(stream) > 0) mem_stream_read_u8(stream, &b);
    return b;
}

// The chain the value belongs to: its head, then the head's follower.
netplay_rep_t* chain_head(netplay_rep_t* value) { return value->head ? value->head : value; }

// Cuts each link on both sides where the partner still points back. Nothing is spliced together,
// since a chain has no third member.
void unlink(netplay_rep_t* value)
{
    if (value->head && value->head->follower == value) value->head->follower = nullptr;
    if (value->follower && value->follower->head == value) value->follower->head = nullptr;
    value->head = value->follower = nullptr;
}

}  // namespace

netplay_rep_t::~netplay_rep_t()
{
    // The chain partner must lose its pointer to this value before the memory goes.
    unlink(this);
    mem_stream_destroy(&last_value);
}

void netplay_rep_init(netplay_rep_t* value, const netplay_rep_desc_t& desc, const netplay_rep_callbacks_t& callbacks,
                      netplay_rep_t* head)
{
    mem_stream_destroy(&value->last_value);
    // This drops a follower as well, so a head has to be initialised before its follower.
    unlink(value);
    value->has_sequence = value->count_off = 0;
    value->own = value->last_seen = value->rejected = 0;
    value->timer = 0;
    value->state = NETPLAY_REP_IDLE;
    value->urgency = 0;
    mem_stream_create(&value->last_value, stream_capacity, MEM_STREAM_NATIVE);
    value->name = desc.name ? desc.name : "";
    value->context = desc.context;
    value->window = desc.window;
    value->interval = desc.interval;
    value->callbacks = callbacks;
    if (head && head != value) {
        // A head has room for one follower: the former one is released and becomes a chain of its
        // own.
        if (head->follower && head->follower != value) head->follower->head = nullptr;
        head->follower = value;
        value->head = head;
    }
}

void netplay_rep_request(netplay_rep_t* value, int32_t level)
{
    value->state = NETPLAY_REP_WAITING;
    // The largest level since the last send wins: after a level 1 request, a level 0 one no longer
    // restarts the timer.
    value->urgency = std::max(value->urgency, level);
    if (value->urgency == 0) value->timer = 0;
    else if (value->urgency == 2) value->timer = value->interval;
}

// Init clears this flag, so it has to be set after init.
void netplay_rep_count_off(netplay_rep_t* value) { value->count_off = 1; }

bool netplay_rep_advance(netplay_rep_t* value, float seconds)
{
    switch (value->state) {
    case NETPLAY_REP_WAITING:
        value->timer += seconds;
        if (value->timer < value->interval) return false;
        value->state = NETPLAY_REP_DUE;
        [[fallthrough]];
    case NETPLAY_REP_DUE:
        // Another member already took the next number: wait for its value first.
        if (value->has_sequence && value->last_seen == static_cast<uint8_t>(value->own + 1)) return false;
        value->state = NETPLAY_REP_SENDING;
        return true;
    case NETPLAY_REP_SENDING:
        return true;
    default:
        return false;
    }
}

void netplay_rep_tick(netplay_rep_t* value, float seconds)
{
    if (!netplay_rep_advance(value, seconds)) return;
    netplay_rep_t* chain[2] = {chain_head(value), nullptr};
    chain[1] = chain[0]->follower;
    // Takes the partner along if it has a request pending: a full timer and a step of zero bring
    // it straight to sending, unless it must wait for a number already taken.
    for (netplay_rep_t* member : chain) {
        if (!member || (member->state != NETPLAY_REP_WAITING && member->state != NETPLAY_REP_DUE)) continue;
        member->timer = member->interval;
        netplay_rep_advance(member, 0);
    }

    mem_stream_t* message = scratch(message_stream);
    for (netplay_rep_t* member : chain) {
        if (!member) continue;
        // A zero length and a zero sequence hold the member's place, because entries are told
        // apart by their order alone.
        if (member->state != NETPLAY_REP_SENDING) {
            mem_stream_write_u64(message, 0);
            mem_stream_write_u8(message, 0);
            continue;
        }
        member->has_sequence = 1;
        ++member->own;
        // Kept as an offset so that it stays right if a write reallocates the buffer. The length
        // goes in as zero and is patched once the callback has run; the 9 is its 8 bytes plus the
        // sequence byte.
        const uint64_t at = message->size;
        mem_stream_write_u64(message, 0);
        mem_stream_write_u8(message, member->own);
        if (member->callbacks.write) member->callbacks.write(member->context, message);
        const uint64_t written = message->size - (at + 9);
        std::memcpy(message->data + at, &written, sizeof written);
        mem_stream_clear(member->last_value);
        // Skips the length but keeps the sequence byte: a value of 5 bytes is stored as 6.
        mem_stream_write(member->last_value, message->data + at + 8, written + 1);
    }

    for (netplay_rep_t* member : chain) {
        if (!member || member->state != NETPLAY_REP_SENDING) continue;
        message->read = 0;
        if (member->callbacks.send) member->callbacks.send(message);
        // The callback may have requested the value again. Its state is then waiting, and that new
        // request must survive.
        if (member->state == NETPLAY_REP_SENDING) {
            member->state = NETPLAY_REP_SENT;
            member->urgency = 0;
            member->timer = 0;
        }
    }
}

void netplay_rep_apply(netplay_rep_t* value, mem_stream_t* stream, bool force)
{
    const uint8_t b = first_byte(stream);
    // A forced value, or the first one ever, is taken whatever its number.
    if (!force && value->has_sequence) {
        const uint8_t c = value->last_seen;
        const uint8_t d = value->own;
        if (b == c || b == d) return;
        // Numbers between the last seen and the own one use up part of the window: with own 10,
        // last seen 8 and window 4 the room is 2, so 11 and 12 pass and 13 is refused. The room
        // stays at least 1, so a window of 0 still admits the next number.
        const int dist = c < d ? d - c : c > d ? static_cast<uint8_t>(d - c - 1) : 0;
        const int room = std::max(dist > value->window ? 0 : value->window - dist, 1);
        const int ahead = static_cast<uint8_t>(b - d);
        if (ahead < 1 || ahead > room) {
            if (!value->count_off) ++value->rejected;
            return;
        }
    }
    value->has_sequence = 1;
    value->own = value->last_seen = b;
    value->rejected = 0;
    if (value->callbacks.apply) value->callbacks.apply(value->context, stream);
}

void netplay_rep_receive(netplay_rep_t* value, const uint8_t* bytes, uint64_t length)
{
    // Stored before it is judged, so a value that apply refuses can still be taken by a later
    // resync.
    mem_stream_clear(value->last_value);
    mem_stream_write(value->last_value, bytes, length);
    mem_stream_t view;
    netplay_rep_apply(value, offered(value, bytes, length, &view), false);
}

void netplay_rep_note(netplay_rep_t* value, const uint8_t* bytes, uint64_t length)
{
    mem_stream_t view;
    const uint8_t b = first_byte(offered(value, bytes, length, &view));
    const int window = value->window ? value->window : 1;
    // The cast makes the distance wrap: from last seen 254 to 1 is 3 ahead, while a repeat is 0
    // and an older number comes out large.
    const int ahead = static_cast<uint8_t>(b - value->last_seen);
    if (!value->has_sequence || (ahead >= 1 && ahead <= window)) value->last_seen = b;
}

void netplay_rep_resync(netplay_rep_t* value)
{
    mem_stream_t view;
    mem_stream_t* stream = offered(value, value->last_value->data, value->last_value->size, &view);
    const uint8_t b = first_byte(stream);
    value->has_sequence = 1;
    value->own = value->last_seen = b;
    value->rejected = 0;
    if (value->callbacks.apply) value->callbacks.apply(value->context, stream);
}

bool netplay_rep_read_entry(netplay_rep_entry_t* entry, mem_stream_t* stream, bool include_sequence)
{
    *entry = {};
    const uint64_t remaining = mem_stream_remaining(stream);
    if (remaining < 9) return false;
    uint64_t n = 0;
    std::memcpy(&n, mem_stream_read_ptr(stream), sizeof n);
    // Compared with what is left after the 9 leading bytes; adding 9 to a huge length would
    // overflow.
    if (n > remaining - 9) return false;
    if (n == 0) {
        stream->read += 9;
        return true;
    }
    // The entry points into the stream's memory, so it is valid as long as that buffer is.
    entry->bytes = mem_stream_read_ptr(stream) + (include_sequence ? 8 : 9);
    entry->length = include_sequence ? n + 1 : n;
    stream->read += 9 + n;
    return true;
}
