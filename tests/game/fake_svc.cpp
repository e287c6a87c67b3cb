/*
 * Answers the game's service calls from memory, so a test can decide the results and read back
 * what was asked. install() wipes the shared state in `fake`, puts a logging stub in each slot,
 * then lays hand-written handlers over the peer and lobby slots. Both kinds go through record(),
 * which delivers messages that have come due before it logs the call. A script found by answer()
 * can then decide the result; otherwise it comes from the state in `fake` or from the slot's
 * default function. Scripts and seeded data must follow install(), since it clears them.
 */
#include "game/fake_svc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "engine/game.h"

namespace fake_svc {

fake_t fake;

namespace {

uint32_t now() { return game_tick_count(); }

// Messages sent a second ago take effect on both sides.
void deliver() {
    const uint32_t t = now();
    for (auto it = fake.pending_ready.begin(); it != fake.pending_ready.end();) {
        // A message sent at tick 100 is stored with tick 160 and applies from the first call at
        // tick 160 on, because only later ticks are held back.
        if (it->first > t) { ++it; continue; }
        // The place is taken from local_place at delivery, not at sending, so changing it in
        // between moves the flag to the other place.
        fake.peer.ready[it->second][fake.local_place & 1] = 1;
        it = fake.pending_ready.erase(it);
    }
    for (auto it = fake.pending_selection.begin(); it != fake.pending_selection.end();) {
        if (it->first > t) { ++it; continue; }
        std::memcpy(fake.peer.selection, it->second.data(), 4);
        it = fake.pending_selection.erase(it);
    }
}

// The index test has to be an `if constexpr`: for the last argument, tuple_element_t<I + 1> would
// not compile.
template <size_t I, typename... A> constexpr bool length_follows() {
    if constexpr (I + 1 < sizeof...(A)) return std::is_same_v<std::tuple_element_t<I + 1, std::tuple<A...>>, int32_t>;
    else return false;
}

// Argument I of a call as a number; a text is also kept. A text followed by a length (the
// settings texts) is counted, not terminated: it is read by that length.
template <size_t I, typename... A> int64_t as_arg(const std::tuple<A...>& args, std::string* text) {
    using T = std::tuple_element_t<I, std::tuple<A...>>;
    const T v = std::get<I>(args);
    if constexpr (std::is_same_v<T, const char*>) {
        if constexpr (length_follows<I, A...>()) {
            const int32_t length = std::get<I + 1>(args);
            // A negative length is read as 0 and gives an empty text instead of a huge size_t.
            if (v) text->assign(v, size_t(std::max(length, 0)));
        } else if (v) {
            *text = v;
        }
        return v ? 1 : 0;
    } else if constexpr (std::is_arithmetic_v<T>) {
        return int64_t(v);
    } else {
        return v ? 1 : 0;
    }
}

// Logs one call and returns its entry so that a handler can add details. The reference points into
// a growing vector, so it must not be used after another record(). At most five arguments fit in
// call_t::args.
template <typename... A> call_t& record(int32_t slot, A... a) {
    // Delivery comes first so that a handler reading the peer after record() sees what is due at
    // this very tick.
    deliver();
    call_t c = {now(), slot, {0, 0, 0, 0, 0}, {}};
    const std::tuple<A...> args{a...};
    // Unpacks the tuple by index, since as_arg needs each argument's position to find a length
    // behind a text.
    [&]<size_t... I>(std::index_sequence<I...>) {
        ((c.args[I] = as_arg<I>(args, &c.text)), ...);
    }(std::index_sequence_for<A...>{});
    fake.calls.push_back(c);
    return fake.calls.back();
}

// The logging stub of one slot: the scripted answer, else what the default stub gives.
template <int Slot, typename R, typename... A> struct stub {
    // A table cell is a plain function pointer and can carry no state, so the default is kept in a
    // static. Slot is part of the type, which gives two slots with the same signature separate
    // fallbacks.
    static inline R (*fallback)(A...) = nullptr;
    static R fn(A... a) {
        record(Slot, a...);
        if constexpr (std::is_void_v<R>) {
            if (fallback) fallback(a...);
        } else {
            // Scripts hold int64_t values, so only number and bool results can be scripted here;
            // slots returning pointers or structs go on to the fallback.
            if constexpr (std::is_arithmetic_v<R>) {
                int64_t v = 0;
                if (answer(Slot, &v)) return R(v);
            }
            // A slot without a default gives a zero value: 0, false or null.
            return fallback ? fallback(a...) : R{};
        }
    }
};

// R and A are deduced from the cell's own type. The cell must hold the default at this point: if
// it still held the stub, the stub would become its own fallback and call itself without end.
template <int Slot, typename R, typename... A> void fill(R (**cell)(A...)) {
    stub<Slot, R, A...>::fallback = *cell;
    *cell = &stub<Slot, R, A...>::fn;
}

int32_t place_of(int32_t p) { return p & 1; }
bool code_ok(int32_t code) { return code >= 0 && code < PICK_CODES; }

// These handlers replace the generic stubs, so each has to call record() itself with its slot
// number. A script works only where the handler asks answer(): slots 66, 68, 111, 142, 144 and 145
// here.
void fill_peer() {
    svc_table.app_get_local_profile = [](svc_profile_t* p) {
        record(20, p);
        if (!fake.has_local_profile) return false;
        *p = fake.local_profile;
        return true;
    };
    svc_table.session_get_player_profile = [](svc_profile_t* p, int32_t place) {
        record(67, p, place);
        *p = {};
        // The output is already cleared, so a missing player leaves an empty profile. The handlers
        // for slots 20 and 68 leave the output untouched when they fail.
        if (!fake.has_player[place_of(place)]) return false;
        *p = fake.player[place_of(place)];
        return true;
    };
    svc_table.session_get_opponent_profile = [](svc_profile_t* p) {
        record(68, p);
        int64_t v = 0;
        const int32_t other = place_of(fake.local_place) ^ 1;
        // A script decides alone when present: 0 fails even if the opponent is set, and another
        // value succeeds even if it is not, copying whatever player[other] holds.
        if (answer(68, &v) ? v == 0 : !fake.has_player[other]) return false;
        *p = fake.player[other];
        return true;
    };
    svc_table.netplay_get_selection = [](uint8_t* out) {
        record(120, out);
        if (out) std::memcpy(out, fake.peer.selection, 4);
        // With a null `out` the caller gets a pointer to the live record, which changes when a
        // later selection is delivered.
        return out ? out : fake.peer.selection;
    };
    svc_table.netplay_send_cursor = [](int32_t code, int32_t value) {
        record(135, code, value);
        if (code_ok(code)) fake.peer.pick[code][place_of(fake.local_place)] = value;
    };
    svc_table.netplay_send_choice = [](int32_t code, int32_t value) {
        record(136, code, value);
        if (code_ok(code)) fake.peer.flag[code][place_of(fake.local_place)] = value;
    };
    svc_table.netplay_send_ready = [](int32_t code) {
        record(137, code);
        // An unknown code is logged but queues nothing, so deliver() can index peer.ready without
        // a check.
        if (code_ok(code)) fake.pending_ready.push_back({now() + MESSAGE_DELAY, code});
    };
    svc_table.netplay_send_option = [](int32_t place, int32_t value) {
        record(138, place, value);
        fake.peer.word[place_of(place)] = value;
    };
    svc_table.netplay_send_selection = [](const uint8_t* r) {
        record(140, r[0], r[1], r[2], r[3]);
        // The four bytes are copied now, so the caller may reuse its buffer before delivery. `r`
        // must not be null, as record() above has already read it.
        fake.pending_selection.push_back({now() + MESSAGE_DELAY, std::vector<uint8_t>(r, r + 4)});
    };
    svc_table.netplay_get_pick = [](int32_t code, int32_t place) {
        record(142, code, place);
        int64_t v = 0;
        if (answer(142, &v)) return int32_t(v);
        return code_ok(code) ? fake.peer.pick[code][place_of(place)] : int32_t(NONE);
    };
    svc_table.netplay_get_pick_b = [](int32_t code, int32_t place) {
        record(143, code, place);
        return code_ok(code) ? fake.peer.flag[code][place_of(place)] : 0;
    };
    svc_table.netplay_get_pick_c = [](int32_t code, int32_t place) {
        record(144, code, place);
        int64_t v = 0;
        if (answer(144, &v)) return int32_t(v);
        // No send handler writes `done`; a test sets it in fake.peer or scripts slot 144.
        return code_ok(code) ? fake.peer.done[code][place_of(place)] : 0;
    };
    svc_table.netplay_get_pick_flag = [](int32_t code) {
        record(145, code);
        int64_t v = 0;
        if (answer(145, &v)) return int32_t(v);
        // The local flag arrives through deliver() and the test writes the remote one, so after a
        // local send this stays 0 for at least MESSAGE_DELAY ticks even if the remote place is
        // ready.
        return code_ok(code) ? int32_t(fake.peer.ready[code][0] && fake.peer.ready[code][1]) : 0;
    };
    svc_table.netplay_get_pick_word = [](int32_t place) {
        record(147, place);
        return fake.peer.word[place_of(place)];
    };
    // Clears one code for both places and leaves `word` and `selection` alone. Ready messages
    // still waiting in pending_ready are kept and land later.
    svc_table.netplay_clear_picks = [](int32_t code) {
        record(146, code);
        if (!code_ok(code)) return;
        for (int32_t p = 0; p < 2; ++p) {
            fake.peer.pick[code][p] = NONE;
            fake.peer.flag[code][p] = fake.peer.done[code][p] = fake.peer.ready[code][p] = 0;
        }
    };
    svc_table.leaderboard_get_rows = [](svc_leaderboard_t* out, int32_t group, int32_t board) {
        record(66, out, group, board);
        const bool known = board >= 0 && board < BOARDS;
        int64_t v = 0;
        // A nonzero script succeeds even for a board that is not ready or not known; an unknown
        // board then gives an empty record.
        if (answer(66, &v) ? v == 0 : !(known && fake.boards[board].ready)) return false;
        *out = known ? fake.boards[board].record : svc_leaderboard_t{};
        return true;
    };
    svc_table.stats_get = [](svc_stats_t* out, int32_t group, int32_t character) {
        record(150, out, group, character);
        if (character < 0 || character >= CHARACTERS || !fake.has_stats[character]) return false;
        *out = fake.stats[character];
        return true;
    };
    svc_table.netplay_local_side = [] {
        record(111);
        int64_t v = 0;
        return answer(111, &v) ? int32_t(v) : fake.local_place;
    };
}

// ---- The lobby ----

void lobby_settle() {
    // A finished request shows up only when this runs, which is on a call of slot 82. Until then
    // `state` keeps its working value and lobby_request() ignores new requests.
    lobby_t& l = fake.lobby;
    if (l.pending_state >= 0 && now() >= l.pending_tick) {
        l.state = l.pending_state;
        l.pending_state = -1;
    }
}

void lobby_request(int32_t working) {
    lobby_t& l = fake.lobby;
    if (l.state != 0 && l.state != 1) return;
    l.state = working;
    // The success state is the working state plus 2: create goes 3 to 5, join 4 to 6. With the
    // default delay, a create at tick 200 can settle from tick 230 on.
    l.pending_state = l.outcome ? 1 : working + 2;
    l.pending_tick = now() + uint32_t(l.delay);
}

// The script replaces only the returned number; the fake's own state is not changed by it.
int32_t scripted_or(int32_t slot, int32_t value) {
    int64_t v = 0;
    return answer(slot, &v) ? int32_t(v) : value;
}

// Same pattern as fill_peer(); of these slots only 82 and 89 take scripted answers.
void fill_lobby() {
    svc_table.lobby_list_request = [](const svc_lobby_filter_t* f) {
        call_t& c = record(72, f);
        // record() saw the filter only as a pointer, logged as 1 in args[0], so the fields a test
        // may check are added to the entry afterwards.
        if (f) c.args[1] = f->info.full, c.args[2] = f->info.setting;
        fake.lobby.searching = true;
        fake.lobby.search_ready_tick = now() + uint32_t(fake.lobby.search_ticks);
    };
    svc_table.lobby_list_entry = [](svc_lobby_entry_t* e, int32_t* number) {
        // `number` is logged by value, since as a pointer it would show only 1; -1 stands for
        // null.
        record(73, e, number ? *number : -1);
        lobby_t& l = fake.lobby;
        if (!number || !l.searching || now() < l.search_ready_tick) return false;
        // A null entry asks for the count, written to *number; otherwise *number is the index to
        // fetch. list_count is separate from entries.size(), so a test can announce a count that
        // differs from the entries it supplies.
        if (!e) {
            *number = l.list_count;
            return true;
        }
        if (*number < 0 || size_t(*number) >= l.entries.size()) return false;
        *e = l.entries[size_t(*number)];
        return true;
    };
    svc_table.lobby_create = [](int32_t kind, int32_t capacity, uint8_t setting, const svc_lobby_rules_t* r) {
        call_t& c = record(74, kind, capacity, setting);
        // Packs the rules into one number, a byte each: time 90, points 15, sets 2 give 90 + 15 *
        // 256 + 2 * 65536 = 135002.
        if (r) c.args[3] = r->time | (r->points << 8) | (r->sets << 16);
        lobby_request(3);
    };
    svc_table.lobby_join = [](const svc_lobby_entry_t* e) {
        record(75, e ? e->party.id : nullptr);
        lobby_request(4);
    };
    svc_table.lobby_join_alt = [](const char* code) {
        record(76, code);
        lobby_request(4);
    };
    svc_table.lobby_leave = [] {
        record(77);
        if (fake.lobby.state != 0 && fake.lobby.state != 1) fake.lobby.state = 2;
    };
    svc_table.lobby_get_state = [] {
        record(82);
        // Settling comes before the script is asked, so the lobby moves on underneath even while a
        // script hides its state.
        lobby_settle();
        return scripted_or(82, fake.lobby.state);
    };
    svc_table.lobby_get_code = [] {
        record(84);
        return fake.code.c_str();
    };
    svc_table.lobby_get_flags = [](uint8_t* out) {
        record(81, out);
        if (out) std::memcpy(out, fake.lobby.flags, 3);
    };
    svc_table.lobby_get_capacity = [](uint16_t* out) {
        record(85, out);
        const lobby_t& l = fake.lobby;
        const int32_t count = l.member_count >= 0 ? l.member_count : int32_t(l.members.size());
        // Capacity is the first byte in memory and the count the second. On a little-endian
        // machine, capacity 8 with 2 members reads as 0x0208, or 520.
        const uint8_t bytes[2] = {uint8_t(l.capacity), uint8_t(count)};
        uint16_t packed = 0;
        std::memcpy(&packed, bytes, 2);
        if (out) *out = packed;
        return int32_t(packed);
    };
    svc_table.lobby_get_setting = [] {
        record(86);
        return fake.lobby.setting;
    };
    svc_table.lobby_get_member = [](svc_lobby_member_t* m, int32_t i) {
        record(87, m, i);
        if (!m || i < 0 || size_t(i) >= fake.lobby.members.size()) return false;
        *m = fake.lobby.members[size_t(i)].view;
        return true;
    };
    svc_table.lobby_get_self = [](svc_lobby_member_t* m) {
        record(88, m);
        const lobby_t& l = fake.lobby;
        if (!m || l.self < 0 || size_t(l.self) >= l.members.size()) return false;
        *m = l.members[size_t(l.self)].view;
        return true;
    };
    svc_table.lobby_get_self_status = [] {
        record(89);
        const lobby_t& l = fake.lobby;
        const bool has = l.self >= 0 && size_t(l.self) < l.members.size();
        return scripted_or(89, has ? l.members[size_t(l.self)].view.status : 0);
    };
    svc_table.party_get_member = [](svc_member_t* out, int32_t* number) {
        record(61, out, number ? *number : -1);
        if (!out || !number) return false;
        *out = {};
        for (size_t i = 0; i < fake.lobby.members.size(); ++i) {
            const lobby_member_t& m = fake.lobby.members[i];
            // *number is matched against party_index, not the position in the queue, so the two
            // may differ if a test changes party_index.
            if (int32_t(m.view.party_index) != *number || !m.has_party_record) continue;
            // The texts point into fake.lobby.members and hold only until that list changes.
            out->profile.name = m.name.c_str();
            out->profile.platform_kind = m.platform_kind;
            out->user_id = m.user_id.c_str();
            out->index = *number;
            out->leader = m.leader;
            // `self` is a queue position, so it is compared with `i` and not with the party index.
            out->local = int32_t(i) == fake.lobby.self;
            return true;
        }
        return false;
    };
}

}  // namespace

// The returned reference lets a test adjust the new member, but the next add may move the vector
// and end it. The first member gets party index 0 and id "user-0".
lobby_member_t& add_lobby_member(const std::string& name, int32_t status, int32_t wins) {
    lobby_member_t m;
    m.view = {};
    m.view.status = status;
    m.view.wins = wins;
    m.view.party_index = uint32_t(fake.lobby.members.size());
    m.name = name;
    m.user_id = "user-" + std::to_string(fake.lobby.members.size());
    fake.lobby.members.push_back(m);
    return fake.lobby.members.back();
}

void add_lobby_entry(const std::string& leader, uint8_t members, uint8_t capacity, bool needs_code, uint8_t time,
                     uint8_t points, uint8_t sets) {
    svc_lobby_entry_t e = {};
    // A leader name longer than the field is cut to fit and still terminated.
    std::snprintf(e.info.leader_name, sizeof e.info.leader_name, "%s", leader.c_str());
    e.info.member_count = members;
    e.info.capacity = capacity;
    e.info.setting = needs_code ? 1 : 0;
    e.info.flags[0] = time;
    e.info.flags[1] = points;
    e.info.flags[2] = sets;
    // A deque keeps its elements in place on push_back, so the party.id pointers of earlier
    // entries stay valid; a vector could move the strings.
    fake.lobby.ids.push_back("lobby-" + std::to_string(fake.lobby.entries.size()));
    e.party.id = fake.lobby.ids.back().c_str();
    fake.lobby.entries.push_back(e);
    // Each add overwrites list_count, so a test that wants another count sets it after the last
    // entry.
    fake.lobby.list_count = int32_t(fake.lobby.entries.size());
}

void install() {
    fake = fake_t{};
    // fake_t{} zeroes the peer, but 0 would read as a real pick, so the empty markers are written
    // here.
    for (auto& code : fake.peer.pick) code[0] = code[1] = NONE;
    fake.peer.word[0] = fake.peer.word[1] = -1;
    fake.peer.selection[3] = 0x80;
    // The defaults must be back before fill() saves them as fallbacks; this is what lets install()
    // run again without uninstall().
    svc_reset_defaults();
#define FAKE_FILL(slot, name, result, args, stub_kind) fill<slot>(&svc_table.name);
    SVC_SLOTS(FAKE_FILL)
#undef FAKE_FILL
    fill_peer();
    // The handlers come after the generic fill, which would otherwise overwrite them.
    fill_lobby();
}

// Only the table is restored; the log and state in `fake` can be read until the next install().
void uninstall() { svc_reset_defaults(); }

void at(int32_t slot, uint32_t tick, int64_t value) { fake.by_tick[slot].push_back({tick, value}); }
// Drops the slot's tick scripts but not its queued next() answers, which are still used up first.
void set(int32_t slot, int64_t value) {
    fake.by_tick[slot].clear();
    at(slot, 0, value);
}
void next(int32_t slot, std::initializer_list<int64_t> values) {
    for (int64_t v : values) fake.by_call[slot].push_back(v);
}

// Queued answers win over tick scripts and are removed as they are given, also when a test calls
// this itself. With no script, *value is left as it was.
bool answer(int32_t slot, int64_t* value) {
    auto q = fake.by_call.find(slot);
    if (q != fake.by_call.end() && !q->second.empty()) {
        *value = q->second.front();
        q->second.pop_front();
        return true;
    }
    auto t = fake.by_tick.find(slot);
    if (t == fake.by_tick.end()) return false;
    bool found = false;
    // Among the entries already begun, the one added last wins, not the one with the latest tick.
    // After at(s, 100, 1) and then at(s, 50, 2), tick 120 answers 2, so add them in rising tick
    // order.
    for (const auto& [from, v] : t->second)
        if (from <= now()) {
            *value = v;
            found = true;
        }
    return found;
}

void set_local_profile(const svc_profile_t& p, const std::string& name) {
    fake.names[2] = name;
    fake.local_profile = p;
    // The name is set after the copy, which brought the caller's pointer along; the fake's own
    // string outlives the caller's.
    fake.local_profile.name = fake.names[2].c_str();
    fake.has_local_profile = true;
}

void set_player(int32_t place, const svc_profile_t& p, const std::string& name) {
    const int32_t i = place & 1;
    fake.names[i] = name;
    fake.player[i] = p;
    fake.player[i].name = fake.names[i].c_str();
    fake.has_player[i] = true;
}

// `board` must be 0 to BOARDS - 1, as it is not checked. A row_count passed in is kept as given,
// so a test can report more rows than the record holds.
void set_board(int32_t board, const std::vector<board_row_t>& rows, int32_t local_row, int32_t row_count) {
    fake_t::board_t& b = fake.boards[board];
    b.record = {};
    b.record.empty_text = "";
    const size_t kept = std::min(rows.size(), size_t(SVC_LEADERBOARD_ROWS));
    for (size_t i = 0; i < kept; ++i) {
        b.names[i] = rows[i].name;
        // The row points at the board's copy of the name, so `rows` may be a temporary.
        b.record.rows[i] = {rows[i].position, rows[i].rating, "user", b.names[i].c_str(), rows[i].platform_kind, 0, ""};
    }
    b.record.local_row = local_row;
    b.record.row_count = row_count == ROWS_GIVEN ? int32_t(kept) : row_count;
    b.ready = true;
}

void set_stats(int32_t character, const svc_stats_t& s) {
    fake.stats[character] = s;
    fake.has_stats[character] = true;
}

// Returns copies, so the result stays valid while further calls grow the log.
std::vector<call_t> calls_of(int32_t slot) {
    std::vector<call_t> out;
    for (const call_t& c : fake.calls)
        if (c.slot == slot) out.push_back(c);
    return out;
}

int32_t count(int32_t slot) { return int32_t(calls_of(slot).size()); }

std::vector<int32_t> slots() {
    std::vector<int32_t> out;
    for (const call_t& c : fake.calls) out.push_back(c.slot);
    return out;
}

}  // namespace fake_svc
