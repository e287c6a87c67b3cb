/*
 * Keeps the lobby of a party mode: a queue of members, the two places of the pair called to play,
 * and the phase that pair is in. Party events come in through the handler set, screens act and
 * read through the service slots, and a tick drives the rest, all on one shared state object. The
 * leader alone runs the pairing rule and publishes phase, places and queue order as the settings
 * value, while each member publishes its own status and results. Creating or joining resets the
 * state first, and the tick does nothing until the lobby has been entered.
 */
#include "netplay/netplay_lobby.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/mem.h"
#include "netplay/netplay_ctx.h"
#include "netplay/netplay_transport.h"

namespace {

// The one lobby state that the handlers, service slots and tick here work on. Member records stay
// at a fixed slot in members, while queue holds pointers to them in playing order, so reordering
// moves pointers and never records.
lobby_t lobby;

constexpr uint8_t kSettingsWindow = 10;
constexpr float kSettingsInterval = 0.5f;
constexpr uint8_t kMemberWindow = 10;
// How long a called pair has to press Ready. It matches kMaxCountdown, so the count shown to the
// players starts at 15.
constexpr int64_t kAcceptMs = 15000;
// After the deadline the leader waits this long for a Ready pressed before it: the member's data
// takes a trip through the backend to reach the leader.
constexpr int64_t kLateReadyMs = 3000;
// How often a pair that accepted is tried again when its game session ended before both players
// were in the match.
constexpr int32_t kMaxRounds = 3;
// Upper bound in seconds for the countdown shown, which also hides a small clock difference that
// would give 16.
constexpr int32_t kMaxCountdown = 15;
constexpr uint16_t kFlagWord = 3930;
constexpr uint8_t kFlagByte = 2;
constexpr uint32_t kCodeMax = 31;
// This length and kUserMax leave out the closing zero: copy_text clears one byte more, so the
// fields need room for 81 and 128 bytes.
constexpr uint32_t kNameMax = 80;
constexpr uint32_t kUserMax = 127;

// Phases 2 and 3 run a ten-second timer once; the others none.
constexpr lobby_phase_timer_t kTimerTable[LOBBY_PHASES] = {
    {0, 0.0f, 0.0f, 0}, {0, 0.0f, 0.0f, 0}, {1, 10.0f, 0.0f, 0}, {1, 10.0f, 0.0f, 0}, {0, 0.0f, 0.0f, 0}};

// Deadlines are kept in the backend's server time because the leader's deadline travels in the
// settings and is compared on the other members' machines too.
int64_t backend_clock() { return svc_table.app_get_server_clock(); }
// The capacity is a byte that may go up to 255, but there are just LOBBY_MEMBERS records; a
// capacity of 0 lets nobody in.
uint8_t usable_capacity() { return std::min<uint8_t>(lobby.capacity, LOBBY_MEMBERS); }
bool in_lobby() { return lobby.state == LOBBY_IN_AS_CREATOR || lobby.state == LOBBY_IN_AS_JOINER; }
bool local_leads() { return lobby.local && lobby.local->is_leader; }

void set_state(int32_t state) {
    if (state == lobby.state) return;
    netplay_log_change("go", 51, lobby.state, state);
    lobby.state = state;
}

void set_phase(int32_t phase) {
    if (phase == lobby.phase) return;
    netplay_log_change("go", 60, lobby.phase, phase);
    lobby.phase = phase;
}

// Statuses are compared by rank in many places (below called, from in-match on), so the order of
// the status values matters. A change made here is local; publishing it takes a separate request
// on the member's value.
void set_status(lobby_member_t* m, int32_t status) {
    if (m->status == status) return;
    netplay_log_change("go", 59, m->status, status);
    m->status = status;
}

// The party record of a member (slot 61); its fields are zero when the layer has none.
bool party_record(uint32_t party_index, svc_member_t* out) {
    std::memset(out, 0, sizeof *out);
    // The slot takes the index through a pointer. With a null record the same slot gives the
    // number of members instead, as each_unheld_party_member uses it.
    int32_t number = static_cast<int32_t>(party_index);
    return svc_table.party_get_member(out, &number);
}

std::string party_user_id(const lobby_member_t* m) {
    svc_member_t record;
    party_record(m->party_index, &record);
    // A member whose record or id is missing gives an empty string, which the settings writer
    // leaves out and order_queue passes over.
    return record.user_id ? record.user_id : "";
}

lobby_member_t* at_position(uint32_t position) {
    return position < lobby.member_count && position < LOBBY_MEMBERS ? lobby.queue[position] : nullptr;
}

lobby_member_t* queued_with_index(uint32_t party_index) {
    for (uint32_t i = 0; i < lobby.member_count && i < LOBBY_MEMBERS; ++i)
        if (lobby.queue[i] && lobby.queue[i]->party_index == party_index) return lobby.queue[i];
    return nullptr;
}

// A place holds a queue position, not a member, so any reordering of the queue changes who holds
// it. That is why the pairing rule resets the pair after it moves players.
lobby_member_t* at_place(int32_t place) {
    if (place != 0 && place != 1) return nullptr;
    const uint8_t position = lobby.places[place];
    return position == LOBBY_NO_PLACE ? nullptr : at_position(position);
}

// The last test matters for a member that is out of the queue: its position is LOBBY_NO_PLACE,
// which would otherwise match an empty place.
bool holds_place(const lobby_member_t* m) {
    return m && (m->queue_pos == lobby.places[0] || m->queue_pos == lobby.places[1]) &&
           m->queue_pos != LOBBY_NO_PLACE;
}

void renumber_queue() {
    for (uint32_t i = 0; i < LOBBY_MEMBERS; ++i)
        if (lobby.queue[i]) lobby.queue[i]->queue_pos = static_cast<uint8_t>(i);
}

// Takes a member out of the queue; the later entries move down by one.
void unqueue(lobby_member_t* m) {
    const uint32_t at = m->queue_pos;
    // A member that is not queued has LOBBY_NO_PLACE as its position, which lies past the array,
    // so calling this twice does no harm.
    if (at >= LOBBY_MEMBERS || lobby.queue[at] != m) return;
    // Taking B out of A B C D leaves A C D and a null entry, then C and D are renumbered to 1 and
    // 2. The member count is left as it is, for the caller to lower if the member is really going.
    for (uint32_t i = at; i + 1 < LOBBY_MEMBERS; ++i) lobby.queue[i] = lobby.queue[i + 1];
    lobby.queue[LOBBY_MEMBERS - 1] = nullptr;
    m->queue_pos = LOBBY_NO_PLACE;
    renumber_queue();
}

void move_to_back(lobby_member_t* m) {
    if (!m || lobby.member_count == 0) return;
    unqueue(m);
    // The count still includes the member just taken out, so count - 1 is the entry the shift
    // freed. With A B C D, moving B gives A C D B, with B at position 3.
    const uint32_t back = std::min<uint32_t>(lobby.member_count - 1u, LOBBY_MEMBERS - 1u);
    lobby.queue[back] = m;
    m->queue_pos = static_cast<uint8_t>(back);
}

// Moves to the back the players at queue positions 1 then 0 that `pick` selects: moving position 1
// first leaves position 0 where it is.
template <typename Pick> void move_players_back(Pick pick) {
    // Both players are looked up before anything moves. With A B C D and both picked, B goes first
    // (A C D B), then A, which gives C D B A.
    lobby_member_t* second = at_position(1);
    lobby_member_t* first = at_position(0);
    if (second && pick(second)) move_to_back(second);
    if (first && pick(first)) move_to_back(first);
}

void pairing_reset() {
    // Does nothing without a pair. It publishes nothing either: the leader's callers request the
    // settings after it, and on other members the change stays local until new settings come.
    if (lobby.phase <= LOBBY_PHASE_IDLE) return;
    set_phase(LOBBY_PHASE_IDLE);
    lobby.deadline = 0;
    lobby.places[0] = lobby.places[1] = LOBBY_NO_PLACE;
}

// Kind 1 keeps a winning streak: a tie, loss or quit ends it, a win lengthens it.
void kind_outcome(lobby_member_t* m, uint32_t outcome) {
    if (lobby.kind != 1) return;
    if (outcome == LOBBY_OUTCOME_TIE || outcome == LOBBY_OUTCOME_LOSS || outcome == LOBBY_OUTCOME_QUIT) {
        m->kind_data[1] = 0;
    } else if (outcome == LOBBY_OUTCOME_WIN || outcome == LOBBY_OUTCOME_WIN_LEFT) {
        // Entry 1 is the running streak and entry 0 the best one so far. From a streak of 2 and a
        // best of 3, one win gives 3 and 3, the next one 4 and 4.
        ++m->kind_data[1];
        m->kind_data[0] = std::max(m->kind_data[0], m->kind_data[1]);
    }
}

void set_local_status(int32_t code) {
    lobby_member_t* m = lobby.local;
    if (!m || m->status == code) return;
    // Going back is ignored before the match phase. A member in the session goes straight to
    // waiting; from other statuses LOBBY_BACK itself is stored.
    if (code == LOBBY_BACK) {
        if (lobby.phase < LOBBY_PHASE_MATCH) return;
        if (m->status == LOBBY_IN_SESSION) code = LOBBY_WAITING;
        if (m->status == code) return;
    }
    set_status(m, code);
    netplay_rep_request(&m->value, 1);
}

void record_outcome(uint32_t code) {
    lobby_member_t* m = lobby.local;
    if (!m) return;
    kind_outcome(m, code);
    // A win because the opponent left counts as a plain win, and a code without a case of its own
    // still counts as a match played.
    if (code > 0) {
        ++m->played;
        switch (code) {
        case LOBBY_OUTCOME_TIE: ++m->ties; break;
        case LOBBY_OUTCOME_WIN:
        case LOBBY_OUTCOME_WIN_LEFT: ++m->wins; break;
        case LOBBY_OUTCOME_LOSS: ++m->losses; break;
        case LOBBY_OUTCOME_QUIT: ++m->quits; break;
        default: break;
        }
    }
    // The outcome stays on the record so that the leader's rule can tell who goes to the back, and
    // report_outcome takes no second one until local_member_tick has cleared it.
    if (code != m->last_outcome) {
        netplay_log_change("go", 61, static_cast<int32_t>(m->last_outcome), static_cast<int32_t>(code));
        m->last_outcome = code;
    }
    netplay_rep_request(&m->value, 1);
}

bool match_ready() {
    // True for a member that waits outside while both placed members are playing, which is when
    // start_match lets it join the session to watch.
    if (lobby.state <= LOBBY_JOINING || lobby.phase != LOBBY_PHASE_MATCH) return false;
    if (!lobby.local || lobby.local->status != LOBBY_WAITING) return false;
    const lobby_member_t* a = at_place(0);
    const lobby_member_t* b = at_place(1);
    return a && b && a->status == LOBBY_PLAYING && b->status == LOBBY_PLAYING;
}

// ---- Wire forms ----

bool read_exact(mem_stream_t* s, void* out, uint64_t n) {
    // A short stream is refused before anything is taken from it.
    if (mem_stream_remaining(s) < n) return false;
    mem_stream_read(s, out, n);
    return true;
}

void add_member(uint32_t party_index);

// A joiner hears of the members that were there before it only while the lobby kind is unknown
// (the party mode is not yet the lobby's, or no record has room): once the settings name the
// capacity, the party's members that the lobby does not hold yet are added.
template <typename Each> void each_unheld_party_member(uint8_t capacity, Each each) {
    int32_t count = 0;
    // With a null record the slot answers with the number of party members through the count.
    svc_table.party_get_member(nullptr, &count);
    // The walk keeps its own count because one caller adds members as it goes and the other adds
    // none; both must stop at the same member. With a capacity of 4 and two members held, at most
    // two more are visited, however large the party.
    uint32_t held = lobby.member_count;
    const uint32_t room = std::min<uint32_t>(capacity, LOBBY_MEMBERS);
    for (int32_t i = 0; i < count && held < room; ++i) {
        if (!svc_table.party_member_is_set(i) || queued_with_index(static_cast<uint32_t>(i))) continue;
        ++held;
        each(static_cast<uint32_t>(i));
    }
}

uint32_t members_after_adoption(uint8_t capacity) {
    // Foretells the member count that adopt_party_members will lead to, changing nothing, so that
    // the places can be checked before any setting is applied.
    uint32_t n = lobby.member_count;
    each_unheld_party_member(capacity, [&](uint32_t) { ++n; });
    return n;
}

// Needs lobby.capacity already set from the new settings, both for the walk and for add_member's
// search for a free record.
void adopt_party_members() { each_unheld_party_member(lobby.capacity, add_member); }

// The settings value, checked whole before anything is applied: at most eight user ids, every
// length inside the value, nothing after the list, each place byte below the member count or 255.
// The member count is the larger of the members known here and those the list names: a joiner may
// hear the settings of a running pair before the party's members.
struct settings_t {
    // The fields stand in the order they have on the wire, which netplay_lobby_write_settings must
    // keep to. The two flag bytes are the low and high half of lobby.flag_word.
    uint8_t kind, capacity, flag_lo, flag_hi, flag_byte, phase;
    int64_t deadline;
    uint8_t round;
    uint16_t tie_break;
    uint8_t places[2];
    uint8_t count;
    std::string ids[LOBBY_MEMBERS];
};

bool parse_settings(mem_stream_t* s, settings_t* v) {
    // The fields up to the count take 20 bytes: six single bytes, 8 for the deadline, 1 for the
    // round, 2 for the tie-break, 2 places and the count. This one check covers those reads.
    if (mem_stream_remaining(s) < LOBBY_SETTINGS_FIXED_BYTES) return false;
    mem_stream_read_u8(s, &v->kind);
    mem_stream_read_u8(s, &v->capacity);
    mem_stream_read_u8(s, &v->flag_lo);
    mem_stream_read_u8(s, &v->flag_hi);
    mem_stream_read_u8(s, &v->flag_byte);
    mem_stream_read_u8(s, &v->phase);
    uint64_t deadline = 0;
    mem_stream_read_u64(s, &deadline);
    v->deadline = static_cast<int64_t>(deadline);
    mem_stream_read_u8(s, &v->round);
    mem_stream_read_u16(s, &v->tie_break);
    mem_stream_read_u8(s, &v->places[0]);
    mem_stream_read_u8(s, &v->places[1]);
    mem_stream_read_u8(s, &v->count);
    // Must come before the loop, since the ids array has no more than LOBBY_MEMBERS entries.
    if (v->count > LOBBY_MEMBERS) return false;
    for (uint32_t i = 0; i < v->count; ++i) {
        uint8_t length = 0;
        if (!read_exact(s, &length, 1) || mem_stream_remaining(s) < length) return false;
        v->ids[i].assign(reinterpret_cast<const char*>(mem_stream_read_ptr(s)), length);
        // The id was copied straight out of the stream's buffer, which does not move the read
        // position, so it is moved by hand.
        s->read += length;
    }
    if (mem_stream_remaining(s) != 0) return false;
    // With one member known here, none to adopt and two ids named, this is 2: places 0 and 1 pass
    // and place 2 is refused.
    const uint32_t members = std::max<uint32_t>(members_after_adoption(v->capacity), v->count);
    for (uint8_t place : v->places)
        if (place != LOBBY_NO_PLACE && place >= members) return false;
    return true;
}

// Orders the queue as the list names it: named members first in list order (each once), then the
// members it does not name in slot order. Names that are no member are passed over.
void order_queue(const settings_t& v) {
    lobby_member_t* order[LOBBY_MEMBERS] = {};
    bool placed[LOBBY_MEMBERS] = {};
    uint32_t n = 0;
    // The ids are looked up once for each slot in use, so the matching loop below does not go back
    // to the party layer for every pair it compares.
    std::string ids[LOBBY_MEMBERS];
    for (uint32_t slot = 0; slot < LOBBY_MEMBERS; ++slot)
        if (lobby.members[slot].status != LOBBY_FREE) ids[slot] = party_user_id(&lobby.members[slot]);
    for (uint32_t i = 0; i < v.count; ++i) {
        if (v.ids[i].empty()) continue;
        for (uint32_t slot = 0; slot < LOBBY_MEMBERS; ++slot) {
            // A slot already placed is skipped, so a repeated id adds nothing. With A B C in slots
            // 0 to 2 and the list C A C, the queue becomes C A B.
            if (placed[slot] || lobby.members[slot].status == LOBBY_FREE || ids[slot] != v.ids[i]) continue;
            placed[slot] = true;
            order[n++] = &lobby.members[slot];
            break;
        }
    }
    for (uint32_t slot = 0; slot < LOBBY_MEMBERS; ++slot)
        if (!placed[slot] && lobby.members[slot].status != LOBBY_FREE) order[n++] = &lobby.members[slot];
    // The order array started as nulls and is copied whole, so the entries past the last member
    // are cleared too.
    std::memcpy(lobby.queue, order, sizeof order);
    // renumber_queue writes just the positions of queued members, so old positions are wiped
    // first.
    for (lobby_member_t& m : lobby.members) m.queue_pos = LOBBY_NO_PLACE;
    renumber_queue();
}

void settings_apply(void*, mem_stream_t* stream) {
    settings_t v;
    // The value is parsed into a local copy, so a refused one leaves the lobby as it was.
    if (!parse_settings(stream, &v)) {
        netplay_log("jn", 5);
        return;
    }
    lobby.kind = v.kind;
    lobby.capacity = v.capacity;
    lobby.flag_word = static_cast<uint16_t>(v.flag_lo | v.flag_hi << 8);
    lobby.flag_byte = v.flag_byte;
    set_phase(v.phase);
    lobby.deadline = v.deadline;
    lobby.round = v.round;
    lobby.tie_break = v.tie_break;
    lobby.places[0] = v.places[0];
    lobby.places[1] = v.places[1];
    // The order counts here: the capacity is stored first because adding members depends on it,
    // and the members are added before the queue is ordered so that the list can place them as
    // well.
    adopt_party_members();
    order_queue(v);
}

void settings_write(void*, mem_stream_t* out) { netplay_lobby_write_settings(out); }

uint32_t member_data_bytes_ok(uint64_t n) {
    // A joiner learns the kind with the settings, which may come after the members' data.
    if (n == LOBBY_MEMBER_DATA_BYTES) return lobby.kind != 1;
    return n == LOBBY_MEMBER_DATA_KIND1_BYTES && (lobby.kind == 1 || lobby.kind == 0);
}

// Member data is taken whole or not at all: its exact length, and a status of 1 to 10 (a status of
// 0 would free a queued record).
void member_apply(void* context, mem_stream_t* stream) {
    auto* m = static_cast<lobby_member_t*>(context);
    const uint64_t n = mem_stream_remaining(stream);
    const uint8_t* p = mem_stream_read_ptr(stream);
    // The length is tested first, so the status byte is read only from a value of an accepted
    // size. The last test keeps data from bringing a freed record back into use.
    if (!member_data_bytes_ok(n) || p[0] < LOBBY_ARRIVED || p[0] > LOBBY_DECLINED || m->status == LOBBY_FREE) {
        netplay_log("jn", 6);
        return;
    }
    uint8_t status = 0, outcome = 0;
    mem_stream_read_u8(stream, &status);
    mem_stream_read_u8(stream, &outcome);
    int32_t words[7] = {};
    // The value is two bytes and five counters, 2 + 5 * 4 = 22 bytes; the kind 1 form adds the two
    // streak words and has 30.
    for (uint32_t i = 0; i < 5 + (n == LOBBY_MEMBER_DATA_KIND1_BYTES ? 2u : 0u); ++i)
        mem_stream_read_u32(stream, reinterpret_cast<uint32_t*>(&words[i]));
    set_status(m, status);
    m->last_outcome = outcome;
    m->played = words[0];
    m->wins = words[1];
    m->losses = words[2];
    m->ties = words[3];
    m->quits = words[4];
    if (n == LOBBY_MEMBER_DATA_KIND1_BYTES) {
        // The running streak comes before the best one on the wire, the reverse of their order in
        // the array; netplay_lobby_write_member writes them the same way.
        m->kind_data[1] = words[5];
        m->kind_data[0] = words[6];
    }
}

void member_write(void* context, mem_stream_t* out) {
    netplay_lobby_write_member(static_cast<const lobby_member_t*>(context), out);
}

void member_publish(mem_stream_t* message) {
    netplay_rep_entry_t entry;
    // An entry that cannot be read, or an empty one, sends nothing.
    if (!netplay_rep_read_entry(&entry, message, true) || !entry.length) return;
    svc_table.party_set_member_data(entry.bytes, static_cast<int32_t>(entry.length));
}

// The settings and the info go out together as the party settings: the settings value with its
// sequence byte as the data, the description text (its sequence inside) as the searchable text.
// One send covers both values of the chain.
void settings_publish(mem_stream_t* message) {
    netplay_rep_entry_t settings, info;
    // The entries are read in the order of the chain, settings first and then info. If either
    // cannot be read, neither is sent.
    if (!netplay_rep_read_entry(&settings, message, true) || !netplay_rep_read_entry(&info, message, false)) return;
    svc_table.party_update_settings(settings.bytes, static_cast<int32_t>(settings.length),
                                    reinterpret_cast<const char*>(info.bytes), static_cast<int32_t>(info.length));
    // One call carried both values, so each one that was sending is marked as sent here; a value
    // in another state keeps it.
    for (netplay_rep_t* v : {&lobby.settings, &lobby.info}) {
        if (v->state != NETPLAY_REP_SENDING) continue;
        v->state = NETPLAY_REP_SENT;
        v->urgency = 0;
        v->timer = 0;
    }
}

// The description text becomes its sequence byte followed by the 256-byte info block.
void info_transform(const uint8_t* bytes, uint64_t length, mem_stream_t* out) {
    svc_lobby_info_t block;
    std::memset(&block, 0, sizeof block);
    uint8_t sequence = 0;
    // Without a reader, or when the text cannot be read, nothing is written to the output.
    if (!lobby.bodies.read || !lobby.bodies.read(&block, reinterpret_cast<const char*>(bytes), length, &sequence))
        return;
    mem_stream_write_u8(out, sequence);
    mem_stream_write(out, &block, sizeof block);
}

void info_apply(void*, mem_stream_t* stream) {
    // Takes exactly one info block and leaves the present one alone for any other size.
    if (mem_stream_remaining(stream) != sizeof(svc_lobby_info_t)) return;
    mem_stream_read(stream, &lobby.info_block, sizeof lobby.info_block);
    // The block came from another machine, so its texts are closed here by force: get_code hands
    // the code out as a plain C string.
    lobby.info_block.code[sizeof lobby.info_block.code - 1] = 0;
    lobby.info_block.leader_name[sizeof lobby.info_block.leader_name - 1] = 0;
    lobby.info_block.leader_platform_user[sizeof lobby.info_block.leader_platform_user - 1] = 0;
}

void info_write(void*, mem_stream_t* out) {
    // Without a describe function, or when it gives no text, the value stays empty.
    if (!lobby.bodies.describe) return;
    uint64_t length = 0;
    const char* text = lobby.bodies.describe(&lobby.info_block, &length, lobby.info.own);
    if (text) mem_stream_write(out, text, length);
}

void member_value_init(lobby_member_t* m) {
    // The record is the value's context, which is how member_apply and member_write get it back.
    // The value therefore belongs to the slot and serves whichever member holds it.
    netplay_rep_init(&m->value, {"member", m, kMemberWindow, 0.0f}, {nullptr, member_apply, member_write, member_publish},
                     nullptr);
}

// ---- Members ----

void add_member(uint32_t party_index) {
    // The same member may be announced by the party event and also be found by
    // adopt_party_members, so a second call for it must do nothing.
    if (queued_with_index(party_index)) return;
    lobby_member_t* m = nullptr;
    for (uint32_t slot = 0; slot < usable_capacity(); ++slot) {
        if (lobby.members[slot].status == LOBBY_FREE) {
            m = &lobby.members[slot];
            break;
        }
    }
    if (!m || lobby.member_count >= LOBBY_MEMBERS) return;
    // The count goes up along with the queue entry because the lookups by position and by party
    // index search no further than the count.
    ++lobby.member_count;
    m->slot = static_cast<uint8_t>(m - lobby.members);
    m->party_index = party_index;
    set_status(m, LOBBY_ARRIVED);
    svc_member_t record;
    // When the party layer has no such record, its fields are zero and the member counts as
    // neither local nor leader.
    party_record(party_index, &record);
    // unqueue closes gaps, so the first empty entry is the back of the queue: with two members
    // queued, the new one gets position 2.
    for (uint32_t i = 0; i < LOBBY_MEMBERS; ++i) {
        if (lobby.queue[i]) continue;
        lobby.queue[i] = m;
        m->queue_pos = static_cast<uint8_t>(i);
        break;
    }
    netplay_log_index("go", 54, m->slot);
    if (record.local) lobby.local = m;
    if (record.leader) {
        m->is_leader = 1;
        lobby.info_dirty = 1;
    }
    // The leader publishes the longer queue at once. While the lobby is still being created this
    // is skipped, and on_party_code makes the first request instead.
    if (in_lobby() && local_leads()) netplay_rep_request(&lobby.settings, 0);
}

void remove_member(uint32_t party_index) {
    lobby_member_t* m = queued_with_index(party_index);
    if (!m) return;
    // Kept before unqueue wipes it, since the pairing check below needs to know where the member
    // stood.
    const uint8_t position = m->queue_pos;
    unqueue(m);
    const uint8_t slot = m->slot;
    m->last_outcome = 0;
    m->played = m->wins = m->losses = m->ties = m->quits = 0;
    m->kind_data[0] = m->kind_data[1] = 0;
    m->status = LOBBY_FREE;
    m->party_index = 0;
    m->slot = slot;
    m->queue_pos = LOBBY_NO_PLACE;
    m->is_leader = 0;
    member_value_init(m);
    // Other code takes a non-null local pointer as a member in use, so it must not go on pointing
    // to a freed record.
    if (lobby.local == m) lobby.local = nullptr;
    --lobby.member_count;
    // Losing one of the first two before the match ends the pair, and the reset comes before the
    // request so that the settings sent already show it. Once the match phase is reached, ending
    // the pair is left to the leader's rule.
    if (position <= 1 && lobby.phase < LOBBY_PHASE_MATCH) pairing_reset();
    if (in_lobby() && local_leads()) netplay_rep_request(&lobby.settings, 0);
}

// ---- Tick handlers ----

// The leader's pairing rule for the current phase; true when it changed what the settings say.
bool pairing_rule() {
    const int64_t now = backend_clock();
    switch (lobby.phase) {
    case LOBBY_PHASE_IDLE: {
        // A pair is called when there are at least two members and each of them is waiting; one
        // member in another status holds it back.
        if (lobby.member_count < 2) return false;
        for (uint32_t i = 0; i < lobby.member_count; ++i)
            if (!lobby.queue[i] || lobby.queue[i]->status != LOBBY_WAITING) return false;
        lobby.round = 0;
        // The parity of the tie-break decides which of the first two gets place 0: 8 gives places
        // 0 and 1, 7 gives 1 and 0.
        lobby.places[0] = static_cast<uint8_t>(lobby.tie_break & 1);
        lobby.places[1] = static_cast<uint8_t>(lobby.places[0] ^ 1);
        lobby.deadline = now + kAcceptMs;
        set_phase(LOBBY_PHASE_COUNTDOWN);
        // Requests the settings itself with the value 2, then answers false so that pairing_tick
        // does not add its own request with 1.
        netplay_rep_request(&lobby.settings, 2);
        return false;
    }
    case LOBBY_PHASE_COUNTDOWN:
        for (int32_t place = 0; place < 2; ++place) {
            lobby_member_t* m = at_place(place);
            if (!m) {
                pairing_reset();
                return true;
            }
            // The member's data does not show the call yet, so the rule waits for it before
            // judging the player.
            if (m->status < LOBBY_CALLED) return false;
            if (m->status == LOBBY_ACCEPTED) continue;
            // For a pair called at time t, Ready can be pressed until t + 15000, while the leader
            // gives up on a missing one at t + 18000.
            if (now < lobby.deadline + kLateReadyMs) return false;
            // A player that accepted keeps its turn: with A ready, B not and C waiting, the queue
            // becomes A C B.
            move_players_back([](const lobby_member_t* p) { return p->status != LOBBY_ACCEPTED; });
            pairing_reset();
            return true;
        }
        // Reached only when both places have accepted, since each other case above has returned.
        set_phase(LOBBY_PHASE_ACCEPTED);
        return true;
    case LOBBY_PHASE_ACCEPTED:
        // The phase moves on when the party layer reports its game session, not by a timer.
        if (!svc_table.party_is_in_game_session()) return false;
        set_phase(LOBBY_PHASE_SESSION);
        return true;
    case LOBBY_PHASE_SESSION:
        // A player gone, declined or fallen back out of the pair (it did not get into the game
        // session) ends the pair before any wait on the other: the one still in the party's game
        // session keeps that session going, and the wait with it, for good.
        for (int32_t place = 0; place < 2; ++place) {
            const lobby_member_t* m = at_place(place);
            if (!m) {
                pairing_reset();
                return true;
            }
            if (m->status == LOBBY_DECLINED) {
                move_players_back([](const lobby_member_t*) { return true; });
                pairing_reset();
                return true;
            }
        }
        // Both lookups are known to give a member here, because the loop above returns when either
        // is missing.
        if ((at_place(0)->status < LOBBY_ACCEPTED || at_place(1)->status < LOBBY_ACCEPTED) &&
            svc_table.party_is_in_game_session()) {
            move_players_back([](const lobby_member_t* p) { return p->status < LOBBY_ACCEPTED; });
            pairing_reset();
            return true;
        }
        for (int32_t place = 0; place < 2; ++place) {
            const lobby_member_t* m = at_place(place);
            if (m->status >= LOBBY_IN_MATCH) continue;
            // A player not yet in the match may still be on its way while the session lives, so
            // nothing is decided until it is gone.
            if (svc_table.party_is_in_game_session()) return false;
            const lobby_member_t* a = at_place(0);
            const lobby_member_t* b = at_place(1);
            // Both players still stand at accepted though the session ended, so the start is tried
            // again. The round goes from 0 to 3, which allows three retries; after that both
            // players go to the back.
            if (lobby.round < kMaxRounds && a && b && a->status == LOBBY_ACCEPTED && b->status == LOBBY_ACCEPTED) {
                ++lobby.round;
                set_phase(LOBBY_PHASE_ACCEPTED);
                return true;
            }
            if (lobby.round >= kMaxRounds) {
                move_players_back([](const lobby_member_t*) { return true; });
            } else {
                // Below the round limit, those who lost, tied or quit and those who never got into
                // the match lose their turn. A player that did get in, with none of these
                // outcomes, stays in front.
                move_players_back([](const lobby_member_t* p) {
                    return p->last_outcome == LOBBY_OUTCOME_TIE || p->last_outcome == LOBBY_OUTCOME_LOSS ||
                           p->last_outcome == LOBBY_OUTCOME_QUIT || p->status < LOBBY_IN_MATCH;
                });
            }
            pairing_reset();
            return true;
        }
        // Both players have reached the match, as any lower status returned from the loop.
        set_phase(LOBBY_PHASE_MATCH);
        return true;
    case LOBBY_PHASE_MATCH:
        // The pair ends once no member, watchers included, has a status from called to in session,
        // so a new pair is not called while someone is still busy with this match.
        for (uint32_t i = 0; i < lobby.member_count; ++i)
            if (lobby.queue[i] && lobby.queue[i]->status >= LOBBY_CALLED && lobby.queue[i]->status <= LOBBY_IN_SESSION)
                return false;
        // The winner stays in front: if A beats B while C waits, the queue becomes A C B. After a
        // tie both go back, which gives C B A.
        move_players_back([](const lobby_member_t* p) {
            return p->last_outcome == LOBBY_OUTCOME_TIE || p->last_outcome == LOBBY_OUTCOME_LOSS ||
                   p->last_outcome == LOBBY_OUTCOME_QUIT;
        });
        pairing_reset();
        return true;
    default:
        return false;
    }
}

void pairing_tick(float seconds) {
    // Only the leader decides on pairs; the other members get the outcome through settings_apply.
    if (!local_leads()) return;
    if (lobby.info_dirty) netplay_rep_count_off(&lobby.settings);
    // Goes up on each leader tick and wraps at 16 bits, so its parity when a pair is called
    // depends on how many ticks have passed.
    ++lobby.tie_break;
    lobby.pairing_seconds += seconds;
    // The rule runs about once a second and not on each tick, which gives the members' data time
    // to arrive between two decisions.
    if (lobby.pairing_seconds >= 1.0f) {
        lobby.pairing_seconds = 0;
        if (pairing_rule()) netplay_rep_request(&lobby.settings, 1);
    }
    netplay_rep_tick(&lobby.settings, seconds);
}

void copy_text(char* field, uint32_t max, const char* text) {
    // Clearing max + 1 bytes leaves a closing zero even when the text fills all max characters. A
    // null text gives an empty field.
    std::memset(field, 0, max + 1);
    if (text) std::memcpy(field, text, strnlen(text, max));
}

void info_tick(float seconds) {
    if (!local_leads()) return;
    svc_lobby_info_t& block = lobby.info_block;
    bool changed = false;
    if (lobby.info_dirty) {
        netplay_rep_count_off(&lobby.info);
        svc_member_t record;
        if (party_record(lobby.local->party_index, &record)) {
            copy_text(block.leader_name, kNameMax, record.profile.name);
            block.leader_platform_kind = record.profile.platform_kind;
            copy_text(block.leader_platform_user, kUserMax, record.platform_user);
            lobby.info_dirty = 0;
            changed = true;
        } else if (!block.leader_name[0]) {
            // The leader's record is not there yet and no name was ever set, so nothing is
            // published. info_dirty stays set and the next tick tries again.
            return;
        }
    }
    // Count and fullness are compared on each tick, so joins and leaves reach the searchable info
    // without any call from the member functions.
    const uint8_t full = lobby.member_count >= lobby.capacity ? 1 : 0;
    if (block.member_count != lobby.member_count || block.full != full) {
        block.member_count = lobby.member_count;
        block.full = full;
        changed = true;
    }
    if (changed) netplay_rep_request(&lobby.info, 0);
    netplay_rep_tick(&lobby.info, seconds);
}

void phase_timers(float seconds) {
    for (int32_t i = 0; i < LOBBY_PHASES; ++i) {
        lobby_phase_timer_t& t = lobby.timers[i];
        if (i != lobby.phase) {
            // Leaving a phase disarms its timer, so coming back to it starts again from the
            // table's values.
            t.armed = 0;
            continue;
        }
        if (!t.armed) {
            t = kTimerTable[i];
            t.armed = 1;
        }
        // A phase without a period runs no timer.
        if (t.period <= 0) continue;
        t.elapsed += seconds;
        if (t.elapsed >= t.period) {
            t.elapsed = 0;
            if (t.count > 0) --t.count;
            // A timer that runs out is just logged; the phase itself is changed by the pairing
            // rule or by received settings.
            netplay_log_value("go", 66, i);
        }
    }
}

void local_member_tick(float seconds) {
    lobby_member_t* m = lobby.local;
    if (!m) return;
    netplay_rep_count_off(&m->value);
    // A local member that has just arrived reports itself waiting on its first tick, which the
    // leader needs before it can call a pair.
    if (m->status == LOBBY_ARRIVED) {
        set_local_status(LOBBY_WAITING);
    } else if (m->status == LOBBY_WAITING) {
        // The call is not sent to the member as such: it sees its own place in the leader's
        // settings and answers with the called status.
        if (holds_place(m) && lobby.phase == LOBBY_PHASE_COUNTDOWN) set_local_status(LOBBY_CALLED);
    } else if (lobby.phase == LOBBY_PHASE_IDLE) {
        set_local_status(LOBBY_WAITING);
        if (m->last_outcome != LOBBY_OUTCOME_NONE) {
            kind_outcome(m, 0);
            netplay_log_change("go", 61, static_cast<int32_t>(m->last_outcome), 0);
            m->last_outcome = 0;
            netplay_rep_request(&m->value, 1);
        }
    }
    // In kind 1 a running streak belongs to the front of the queue: outside a match, a member at
    // another position loses it but keeps its best one.
    if (lobby.kind == 1 && lobby.phase != LOBBY_PHASE_MATCH && m->queue_pos != 0 && m->kind_data[1] != 0) {
        m->kind_data[1] = 0;
        netplay_rep_request(&m->value, 1);
    }
    netplay_rep_tick(&m->value, seconds);
}

void waiting_cleanup() {
    // Positions from 2 on are outside the pair, so a called or playing status there is left over
    // from before. The correction is made to this machine's copy and not published; the local
    // member is skipped because its status is its own to report.
    for (uint32_t i = 2; i < lobby.member_count && i < LOBBY_MEMBERS; ++i) {
        lobby_member_t* m = lobby.queue[i];
        if (!m || m == lobby.local) continue;
        if ((m->status >= LOBBY_CALLED && m->status <= LOBBY_PLAYING) || m->status > LOBBY_IN_SESSION)
            set_status(m, LOBBY_WAITING);
    }
}

void run_tick_handlers(float seconds) {
    // Pairing goes first so that a phase the leader sets is seen by the timers and by its own
    // member in the same tick.
    pairing_tick(seconds);
    info_tick(seconds);
    phase_timers(seconds);
    local_member_tick(seconds);
    waiting_cleanup();
}

// ---- Party-mode handlers ----

void on_party_code(const char* code) {
    if (lobby.state != LOBBY_CREATING) return;
    std::memset(lobby.info_block.code, 0, sizeof lobby.info_block.code);
    // A code of more than 31 characters is left empty and not cut short, since part of a code
    // would lead nowhere.
    if (code && strnlen(code, kCodeMax + 1) <= kCodeMax) std::memcpy(lobby.info_block.code, code, std::strlen(code));
    set_state(LOBBY_IN_AS_CREATOR);
    netplay_rep_request(&lobby.settings, 0);
    // Runs the handlers once with no time passed, so that the creator's first status and info do
    // not wait for the next tick.
    run_tick_handlers(0.0f);
}

void on_party_joined() {
    if (lobby.state != LOBBY_JOINING) return;
    set_state(LOBBY_IN_AS_JOINER);
    // Settings may arrive before the join is confirmed. A kind other than 0 shows that they did,
    // and the value is then resynced; with none the party offers no lobby to take part in, so it
    // is left again.
    if (lobby.kind != 0) {
        netplay_rep_resync(&lobby.settings);
        return;
    }
    set_state(LOBBY_LEAVING);
    svc_table.party_leave_lobby();
}

void on_party_exited() {
    if (lobby.state >= LOBBY_CREATING) set_state(LOBBY_LEAVING);
}

void on_party_failed() {
    if (lobby.state == LOBBY_IDLE) {
        set_state(LOBBY_FAILED);
    } else if (lobby.state != LOBBY_FAILED) {
        // The reset puts the state back to idle, so the failed state has to be set after it.
        netplay_lobby_reset();
        set_state(LOBBY_FAILED);
    }
}

void on_layer_gone() {
    // A failed state is not wiped here, so a screen can still read it.
    if (lobby.state > LOBBY_FAILED) netplay_lobby_reset();
}

void on_settings_changed(const uint8_t* data, uint32_t length, const char* text, uint32_t text_length) {
    // Settings can come from a party that was not entered through join or join_alt. The lobby then
    // starts afresh as a joiner, since the check below would drop the values in an earlier state.
    if (lobby.state < LOBBY_LEAVING && svc_table.party_get_state() == 4) {
        netplay_lobby_reset();
        set_state(LOBBY_JOINING);
    }
    if (lobby.state < LOBBY_JOINING) return;
    if (data) netplay_rep_receive(&lobby.settings, data, length);
    if (text) netplay_rep_receive(&lobby.info, reinterpret_cast<const uint8_t*>(text), text_length);
}

bool on_settings_sent(const uint8_t* data, uint32_t length, const char* text, uint32_t text_length) {
    // Passes what was sent on to the value it belongs to. The answer is true whether or not there
    // was anything to note.
    if (data) netplay_rep_note(&lobby.settings, data, length);
    if (text) netplay_rep_note(&lobby.info, reinterpret_cast<const uint8_t*>(text), text_length);
    return true;
}

void on_member_removed(uint32_t party_index, uint32_t) {
    netplay_log("go", 55);
    remove_member(party_index);
}

void on_member_dropped(uint32_t party_index, uint32_t) {
    netplay_log("go", 56);
    remove_member(party_index);
}

void on_member_data(uint32_t party_index, const uint8_t* data, uint32_t length) {
    if (lobby.state < LOBBY_JOINING) return;
    lobby_member_t* m = queued_with_index(party_index);
    // Data for a member that is not in the queue is dropped and not kept for later.
    if (!m || !data) return;
    netplay_log_index("go", 53, m->queue_pos);
    netplay_rep_receive(&m->value, data, length);
}

bool on_member_data_sent(uint32_t party_index, const uint8_t* data, uint32_t length) {
    lobby_member_t* m = queued_with_index(party_index);
    if (m && data) netplay_rep_note(&m->value, data, length);
    return true;
}

void on_member_leader(uint32_t party_index) {
    // One pass marks the new leader and unmarks any other, so no more than one queued member leads
    // afterwards.
    for (uint32_t i = 0; i < lobby.member_count && i < LOBBY_MEMBERS; ++i) {
        lobby_member_t* m = lobby.queue[i];
        if (!m || m->status == LOBBY_FREE) continue;
        if (m->party_index == party_index) {
            m->is_leader = 1;
            netplay_log_index("go", 57, m->queue_pos);
            // The searchable info carries the leader's name and platform, so a new leader must
            // have them filled in again.
            lobby.info_dirty = 1;
        } else if (m->is_leader) {
            m->is_leader = 0;
            netplay_log_index("go", 58, m->queue_pos);
        }
    }
}

void on_member_not_leader(uint32_t party_index) {
    lobby_member_t* m = queued_with_index(party_index);
    if (!m) return;
    m->is_leader = 0;
    netplay_log_index("go", 58, m->queue_pos);
}

bool on_place_user(int32_t place, uint32_t* out) {
    if (!out) return false;
    // Turns a place into a party index by way of the queue position it holds. When nobody holds
    // the place, the output is left untouched.
    const lobby_member_t* m = at_place(place);
    if (!m) return false;
    *out = m->party_index;
    return true;
}

// Both answers depend on the phase and not on any count: this one is true in the session phase,
// the next one in the accepted phase.
bool on_is_count_three() { return lobby.state > LOBBY_JOINING && lobby.phase == LOBBY_PHASE_SESSION; }
bool on_is_count_two() { return lobby.state > LOBBY_JOINING && lobby.phase == LOBBY_PHASE_ACCEPTED; }
bool on_local_is_player() {
    return lobby.state > LOBBY_JOINING && lobby.phase >= LOBBY_PHASE_ACCEPTED && lobby.phase <= LOBBY_PHASE_MATCH &&
           holds_place(lobby.local);
}
void on_notice_two() { set_local_status(LOBBY_WAITING); }
void on_notice_eight() { set_local_status(LOBBY_IN_SESSION); }
void on_task_done() {}

// ---- Service slots 72 to 95 ----

// The status a screen shows. The called pair is the one the leader's settings name, the same on
// every member's screen, whatever the members' own data has caught up with: a member holding no
// place (none does without a pair) is not shown called or ready, and during the countdown a member
// holding one shows as called, or ready once its data says so.
int32_t shown_status(const lobby_member_t* m) {
    const bool called = m->status == LOBBY_CALLED || m->status == LOBBY_ACCEPTED;
    if (!holds_place(m)) return called ? LOBBY_WAITING : m->status;
    if (lobby.phase == LOBBY_PHASE_COUNTDOWN) return m->status == LOBBY_ACCEPTED ? LOBBY_ACCEPTED : LOBBY_CALLED;
    return m->status;
}

void fill_view(const lobby_member_t* m, svc_lobby_member_t* view) {
    view->kind_data[0] = m->kind_data[0];
    view->kind_data[1] = m->kind_data[1];
    view->last_outcome = m->last_outcome;
    view->played = m->played;
    view->wins = m->wins;
    view->losses = m->losses;
    view->ties = m->ties;
    view->quits = m->quits;
    view->status = shown_status(m);
    view->party_index = m->party_index;
}

void list_request(const svc_lobby_filter_t* filter) {
    if (!filter || !lobby.bodies.filter) return;
    uint64_t length = 0;
    const char* text = lobby.bodies.filter(filter, &length);
    // The slot gets the address of the filter text under its declared pointer type; the cast
    // converts nothing.
    if (text) svc_table.party_list_search(reinterpret_cast<const svc_party_filter_t*>(text));
}

bool list_entry(svc_lobby_entry_t* entry, int32_t* number) {
    // With a null entry this asks for the number of results, which comes back through the number.
    if (!entry) return svc_table.party_list_get(nullptr, number);
    if (!svc_table.party_list_get(&entry->party, number)) return false;
    // Cleared first, so an entry without indexed data shows an empty info block and not that of
    // the entry read before it.
    std::memset(&entry->info, 0, sizeof entry->info);
    uint8_t sequence = 0;
    if (lobby.bodies.read && entry->party.indexed_data)
        lobby.bodies.read(&entry->info, entry->party.indexed_data, entry->party.indexed_data_len, &sequence);
    return true;
}

void create(int32_t kind, int32_t capacity, uint8_t setting, const svc_lobby_rules_t* rules) {
    if (lobby.state != LOBBY_IDLE && lobby.state != LOBBY_FAILED) return;
    // Must come before the fields below are set, as it clears the kind, the capacity and the info
    // block and puts the default rules back.
    netplay_lobby_reset();
    lobby.kind = kind;
    lobby.capacity = static_cast<uint8_t>(std::clamp(capacity, 0, 255));
    if (rules) {
        // Time goes in the low byte and points in the high one: a time of 90 and 15 points give 15
        // * 256 + 90 = 3930, the value of kFlagWord. Without rules the defaults from the reset
        // stand.
        lobby.flag_word = static_cast<uint16_t>(rules->time | rules->points << 8);
        lobby.flag_byte = rules->sets;
    }
    lobby.info_block.setting = setting;
    lobby.info_block.capacity = lobby.capacity;
    // The info block repeats the rules as three bytes so that the published description can carry
    // them.
    lobby.info_block.flags[0] = static_cast<uint8_t>(lobby.flag_word & 0xff);
    lobby.info_block.flags[1] = static_cast<uint8_t>(lobby.flag_word >> 8);
    lobby.info_block.flags[2] = lobby.flag_byte;
    // Set before the call, because on_party_code takes the code only while the state is creating.
    set_state(LOBBY_CREATING);
    svc_table.party_create_lobby(4, capacity, true);
}

bool may_join() { return lobby.state == LOBBY_IDLE || lobby.state == LOBBY_FAILED; }

void join(const svc_lobby_entry_t* entry) {
    if (!entry || !may_join()) return;
    netplay_lobby_reset();
    // Set after the reset, which would put it back to idle, and before the join, because
    // on_party_joined ignores a join in any other state.
    set_state(LOBBY_JOINING);
    const svc_party_id_t id = {entry->party.id, entry->party.type, entry->party.platform};
    svc_table.party_join(&id);
}

void join_alt(const char* code) {
    if (!may_join()) return;
    netplay_lobby_reset();
    set_state(LOBBY_JOINING);
    svc_table.party_join_by_id(code);
}

void leave() {
    if (lobby.state == LOBBY_IDLE || lobby.state == LOBBY_FAILED) return;
    // The state stays at leaving until the party-left or layer-destroyed event resets the lobby.
    set_state(LOBBY_LEAVING);
    svc_table.party_leave_lobby();
}

void start_match() {
    if (!match_ready()) return;
    // The status is set before the join; from then on match_ready answers false, so pressing again
    // does not join twice.
    set_local_status(LOBBY_WATCH_JOINING);
    svc_table.party_join_game_session();
}

void leave_after_match() {
    if (lobby.state >= LOBBY_LEAVING && lobby.local && lobby.local->status >= LOBBY_IN_SESSION)
        svc_table.party_leave_after_game();
}

void get_flags(uint8_t* out) {
    if (!out) return;
    out[0] = static_cast<uint8_t>(lobby.flag_word & 0xff);
    out[1] = static_cast<uint8_t>(lobby.flag_word >> 8);
    out[2] = lobby.flag_byte;
}

int32_t get_state() { return lobby.state; }
int32_t get_kind() { return lobby.kind; }
const char* get_code() { return lobby.info_block.code; }

int32_t get_capacity(uint16_t* out) {
    // The two bytes are packed in memory order: on a little-endian machine a capacity of 4 with 2
    // members gives 2 * 256 + 4 = 516.
    const uint8_t bytes[2] = {lobby.capacity, lobby.member_count};
    uint16_t packed = 0;
    std::memcpy(&packed, bytes, sizeof packed);
    if (out) *out = packed;
    return packed;
}

bool get_setting() { return lobby.info_block.setting != 0; }

bool get_member(svc_lobby_member_t* view, int32_t i) {
    if (!view || i < 0 || i >= lobby.member_count) return false;
    // The index is a position in the queue, so the same number can mean another member after the
    // queue has moved.
    const lobby_member_t* m = at_position(static_cast<uint32_t>(i));
    if (!m) return false;
    fill_view(m, view);
    return true;
}

bool get_self(svc_lobby_member_t* view) {
    if (!view || !lobby.local) return false;
    fill_view(lobby.local, view);
    return true;
}

int32_t get_self_status() { return lobby.local ? shown_status(lobby.local) : 0; }
// A Ready counts while the local member holds a place of the pair being called, up to the deadline.
bool may_accept() {
    return lobby.phase == LOBBY_PHASE_COUNTDOWN && holds_place(lobby.local) && backend_clock() < lobby.deadline;
}

void notify(int32_t code) {
    if (code == LOBBY_ACCEPTED && !may_accept()) return;
    // A code of 0 or less is ignored, which keeps a caller from setting the local record to free.
    if (code > 0) set_local_status(code);
}
int32_t get_self_outcome() { return lobby.local ? static_cast<int32_t>(lobby.local->last_outcome) : 0; }
void report_outcome(int32_t code) {
    // The first outcome of a match stands; later reports are ignored until the pair is over and
    // the outcome is cleared.
    if (code != 0 && lobby.local && lobby.local->last_outcome == 0) record_outcome(static_cast<uint32_t>(code));
}
int32_t get_phase() { return lobby.phase; }

int32_t get_countdown() {
    // Whole seconds, rounded down: 9400 ms left gives 9. With no pair the deadline is 0 and the
    // clamp turns the negative result into 0.
    const int64_t seconds = (lobby.deadline - backend_clock()) / 1000;
    return static_cast<int32_t>(std::clamp<int64_t>(seconds, 0, kMaxCountdown));
}

int32_t get_round() { return lobby.round; }

}  // namespace

lobby_t& netplay_lobby() { return lobby; }

void netplay_lobby_reset() {
    // Brings the lobby back to empty without telling the party layer. The bodies functions are
    // left in place, so they need not be set again after each lobby.
    lobby.state = LOBBY_IDLE;
    lobby.local = nullptr;
    lobby.phase = LOBBY_PHASE_IDLE;
    lobby.deadline = 0;
    lobby.round = 0;
    lobby.places[0] = lobby.places[1] = LOBBY_NO_PLACE;
    std::memset(lobby.timers, 0, sizeof lobby.timers);
    lobby.pairing_seconds = 0;
    lobby.kind = 0;
    lobby.capacity = lobby.member_count = 0;
    lobby.info_dirty = 0;
    std::memset(&lobby.info_block, 0, sizeof lobby.info_block);
    std::memset(lobby.queue, 0, sizeof lobby.queue);
    lobby.flag_word = kFlagWord;
    lobby.flag_byte = kFlagByte;
    // Seeded from a clock so that the first pair of a new lobby does not get the same order of
    // places each time.
    lobby.tie_break = net_clock_ms16();
    netplay_rep_init(&lobby.settings, {"settings", nullptr, kSettingsWindow, kSettingsInterval},
                     {nullptr, settings_apply, settings_write, settings_publish}, nullptr);
    // The info value is linked to the settings value and shares its publish function, because the
    // two go out in one send.
    netplay_rep_init(&lobby.info, {"info", nullptr, kSettingsWindow, kSettingsInterval},
                     {info_transform, info_apply, info_write, settings_publish}, &lobby.settings);
    for (uint32_t slot = 0; slot < LOBBY_MEMBERS; ++slot) {
        lobby_member_t& m = lobby.members[slot];
        m.last_outcome = 0;
        m.played = m.wins = m.losses = m.ties = m.quits = 0;
        m.kind_data[0] = m.kind_data[1] = 0;
        // Written directly and not through set_status, so clearing the records leaves no status
        // changes in the log.
        m.status = LOBBY_FREE;
        m.party_index = 0;
        m.slot = static_cast<uint8_t>(slot);
        m.queue_pos = LOBBY_NO_PLACE;
        m.is_leader = 0;
        member_value_init(&m);
    }
}

void netplay_lobby_set_bodies(const lobby_bodies_t& bodies) { lobby.bodies = bodies; }

void netplay_lobby_tick(float seconds) {
    // While creating, joining or leaving, neither the rules nor the replicated values are ticked.
    if (in_lobby()) run_tick_handlers(seconds);
}

party_mode_handlers_t netplay_lobby_handlers() {
    party_mode_handlers_t h{};
    h.party_code = on_party_code;
    h.party_joined = on_party_joined;
    h.party_exited = on_party_exited;
    h.party_failed = on_party_failed;
    // Losing the layer and leaving the party end the lobby in the same way.
    h.layer_destroyed = on_layer_gone;
    h.party_left = on_layer_gone;
    h.settings_changed = on_settings_changed;
    h.settings_sent = on_settings_sent;
    h.member_added = add_member;
    // Left empty on purpose of the table's rule that a null entry does nothing: the lobby reads a
    // member's record afresh when it needs it.
    h.member_changed = nullptr;
    h.member_removed = on_member_removed;
    h.member_dropped = on_member_dropped;
    h.member_data = on_member_data;
    h.member_data_sent = on_member_data_sent;
    h.member_leader = on_member_leader;
    h.member_not_leader = on_member_not_leader;
    h.place_user = on_place_user;
    h.is_count_three = on_is_count_three;
    h.is_count_two = on_is_count_two;
    h.local_is_player = on_local_is_player;
    h.match_ready = match_ready;
    h.notice_two = on_notice_two;
    h.notice_eight = on_notice_eight;
    h.party_task_done = on_task_done;
    return h;
}

void netplay_lobby_install() {
    svc_table_t& t = svc_table;
    t.lobby_list_request = list_request;
    t.lobby_list_entry = list_entry;
    t.lobby_create = create;
    t.lobby_join = join;
    t.lobby_join_alt = join_alt;
    t.lobby_leave = leave;
    t.lobby_start_match = start_match;
    t.lobby_leave_after_match = leave_after_match;
    t.lobby_is_match_ready = match_ready;
    t.lobby_get_flags = get_flags;
    t.lobby_get_state = get_state;
    t.lobby_get_kind = get_kind;
    t.lobby_get_code = get_code;
    t.lobby_get_capacity = get_capacity;
    t.lobby_get_setting = get_setting;
    t.lobby_get_member = get_member;
    t.lobby_get_self = get_self;
    t.lobby_get_self_status = get_self_status;
    t.lobby_notify = notify;
    t.lobby_get_self_outcome = get_self_outcome;
    t.lobby_report_outcome = report_outcome;
    // Despite its name this slot answers with the pairing phase.
    t.lobby_get_member_count_code = get_phase;
    t.lobby_get_countdown = get_countdown;
    t.lobby_get_round = get_round;
}

void netplay_lobby_write_settings(mem_stream_t* out) {
    // The byte order here must stay the same as in parse_settings, which refuses a value with
    // bytes missing or left over.
    mem_stream_write_u8(out, static_cast<uint8_t>(lobby.kind & 0xff));
    mem_stream_write_u8(out, lobby.capacity);
    mem_stream_write_u8(out, static_cast<uint8_t>(lobby.flag_word & 0xff));
    mem_stream_write_u8(out, static_cast<uint8_t>(lobby.flag_word >> 8));
    mem_stream_write_u8(out, lobby.flag_byte);
    mem_stream_write_u8(out, static_cast<uint8_t>(lobby.phase));
    mem_stream_write_u64(out, static_cast<uint64_t>(lobby.deadline));
    mem_stream_write_u8(out, lobby.round);
    mem_stream_write_u16(out, lobby.tie_break);
    mem_stream_write_u8(out, lobby.places[0]);
    mem_stream_write_u8(out, lobby.places[1]);
    // The queued members' user ids in queue order; an empty one (or one too long for its length
    // byte) is left out.
    std::string ids[LOBBY_MEMBERS];
    // The ids are gathered before any is written, because their count goes out first and some may
    // be left out. Receivers put members that are not named behind the named ones.
    uint8_t n = 0;
    for (uint32_t i = 0; i < lobby.member_count && i < LOBBY_MEMBERS; ++i) {
        if (!lobby.queue[i]) continue;
        std::string id = party_user_id(lobby.queue[i]);
        if (!id.empty() && id.size() <= 255) ids[n++] = std::move(id);
    }
    mem_stream_write_u8(out, n);
    for (uint32_t i = 0; i < n; ++i) {
        mem_stream_write_u8(out, static_cast<uint8_t>(ids[i].size()));
        mem_stream_write(out, ids[i].data(), ids[i].size());
    }
}

void netplay_lobby_write_member(const lobby_member_t* m, mem_stream_t* out) {
    // Writes the form member_apply checks for: status, outcome and five counters, 22 bytes in all,
    // or 30 with the two streak words of kind 1.
    mem_stream_write_u8(out, static_cast<uint8_t>(m->status));
    mem_stream_write_u8(out, static_cast<uint8_t>(m->last_outcome));
    for (int32_t word : {m->played, m->wins, m->losses, m->ties, m->quits})
        mem_stream_write_u32(out, static_cast<uint32_t>(word));
    if (lobby.kind == 1) {
        mem_stream_write_u32(out, static_cast<uint32_t>(m->kind_data[1]));
        mem_stream_write_u32(out, static_cast<uint32_t>(m->kind_data[0]));
    }
}
