// Two programs' net play over the in-memory wire playing a stand-in match, one tick a frame, while
// the other program (or someone else of the scene) sends what no honest program sends: hashes
// ahead of the match or from an earlier one, and floods of packets. The desync checks must stay on
// and the match's own packets must still come through; a reliable packet that cannot is a clear
// end on both sides.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/match_setup.h"
#include "engine/ui.h"
#include "game/netplay/netplay_pair.h"
#include "game/netplay/netplay_standin.h"
#include "netplay/netplay_arrivals.h"
#include "netplay/netplay_frames.h"
#include "netplay/netplay_hooks.h"
#include "netplay/netplay_messages.h"
#include "platform/sys.h"

namespace {

using netplay_test::encode_and_free;

using netplay_test::standin_t;

void hostile_tick(game_memory_t*, input_frame_t* f) { standin_t::current().tick(f->pad[0], f->pad[1]); }
void hostile_no_init(game_memory_t*, sys_input_t*) {}
void hostile_no_map(sys_input_t*, input_frame_t*) {}
const game_module_t kHostileModule = {hostile_no_init, hostile_no_map, hostile_tick, nullptr};

const char* const kStranger = "session-stranger";  // a peer of the scene that plays in no place
constexpr uint32_t kFlood = 1100;                  // packets of a flood, all in one frame
constexpr uint32_t kFloodBytes = 1000;             // each
constexpr uint32_t kFloodTail = 64, kFloodTailBytes = 16;
// Frames from a state that goes wrong on one side to the other side's own check finding it: the
// input delay and the hash's way over the 50 ms wire (three frames), with room to spare.
constexpr uint32_t kFindsWithin = 10;


std::vector<uint8_t> hostile_checked(const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> p(4);
    const uint32_t check = XXH32(payload.data(), payload.size(), 0);
    for (int i = 0; i < 4; ++i) p[size_t(i)] = uint8_t(check >> (8 * i));
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

// The messages of a packet's payload as (kind, bytes) in order.
std::vector<std::pair<uint16_t, std::vector<uint8_t>>> hostile_messages(const std::vector<uint8_t>& packet) {
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> out;
    for (size_t at = 4; at + 4 <= packet.size();) {
        const size_t length = size_t(packet[at] | packet[at + 1] << 8);
        if (length < 4 || at + length > packet.size()) break;
        out.push_back({uint16_t(packet[at + 2] | packet[at + 3] << 8),
                       std::vector<uint8_t>(packet.begin() + ptrdiff_t(at), packet.begin() + ptrdiff_t(at + length))});
        at += length;
    }
    return out;
}

// A flood's packets: checked, each one message of a kind no player acts on (its body too short
// for its length, so the decoder drops it), or a connect body for the connect route; kFlood of
// kFloodBytes, then a tail of small ones that fills whatever room the large ones left.
std::vector<std::vector<uint8_t>> flood_packets(const char* route) {
    const auto packet = [route](uint32_t bytes) {
        std::vector<uint8_t> p(bytes, 0);
        if (std::string(route) == NETPLAY_ROUTE_CONNECT) {
            netplay_connect_body(1, 0, p.data());
            return p;
        }
        const uint32_t length = bytes - 4;
        std::vector<uint8_t> body = {uint8_t(length), uint8_t(length >> 8), NETPLAY_MSG_RESERVED, 0};
        body.resize(length, 0);
        return hostile_checked(body);
    };
    std::vector<std::vector<uint8_t>> out(kFlood, packet(kFloodBytes));
    out.insert(out.end(), kFloodTail, packet(kFloodTailBytes));
    return out;
}

struct hostile_match : netplay_test::pair_fixture {
    using pair_fixture::SetUp;
    using pair_fixture::TearDown;
    void TestBody() override {}

    standin_t standin[2];
    std::vector<int32_t> events[2];     // each side's session events, in order
    uint32_t first_event[2] = {0, 0};   // the frame count at each side's first
    uint32_t script = 0;                // varies the pads from one match to the next
    // Side 1 tells side 0 nothing of a mismatch it finds (its message 22 is taken off the wire),
    // so whatever side 0 finds, its own checks found.
    bool quiet_opponent = true;

    static hostile_match* me() { return static_cast<hostile_match*>(self()); }

    void start() {
        connect_both();
        ui_layer()->active = 0;
        ui_layer()->child = nullptr;
        sys_loop_set_module(&kHostileModule);
        static void (*installed)(int32_t);
        installed = svc_table.netplay_session_event;
        svc_table.netplay_session_event = [](int32_t code) {
            hostile_match* m = me();
            const int i = m->current();
            if (m->events[i].empty()) m->first_event[i] = m->frames;
            m->events[i].push_back(code);
            installed(code);
        };
        game_mode_set(GAME_MODE_ONLINE);
        match_setup_get()->online = {};
        match_setup_get()->online.in_match = 1;
        game_step = [this](int i) {
            if (!svc_table.netplay_peers_connected()) return;
            input_frame_t f = {{pad(i), 0, 0}};
            sys_frame_ticks(1, 283, true, &f);
        };
        begin_match();
    }
    void finish() {
        standin_t::all().clear();
        sys_loop_set_module(nullptr);
        match_setup_get()->online = {};
    }
    uint8_t pad(int i) const { return uint8_t(((frames / 7) * 2654435761u + uint32_t(i) * 40503u + script * 977u) >> 13); }
    void begin_match() {
        for (int i = 0; i < 2; ++i) {
            use(i);
            standin[i] = standin_t{};
            standin_t::all()[&side[i]] = &standin[i];
            svc_table.netplay_set_match_phase(1);
            netplay_match_set(standin_t::match());
            svc_table.netplay_begin(1);
        }
    }
    void end_match() {
        for (int i = 0; i < 2; ++i) {
            use(i);
            svc_table.netplay_begin(0);
        }
    }
    void play(uint32_t n) {
        for (uint32_t k = 0; k < n; ++k) {
            if (quiet_opponent) silence_desync();
            frame();
        }
    }
    void silence_desync() {
        for (auto& p : wire.in_flight) {
            if (p.to != 0 || p.sender != wire.sides[1].id || p.route != NETPLAY_ROUTE_CHANNEL_1) continue;
            std::vector<uint8_t> payload;
            bool told = false;
            for (const auto& [kind, bytes] : hostile_messages(p.bytes)) {
                if (kind == NETPLAY_MSG_DESYNC) told = true;
                else payload.insert(payload.end(), bytes.begin(), bytes.end());
            }
            if (told) p.bytes = hostile_checked(payload);
        }
    }
    // A packet on a route to side 0 in `sender`'s name, ahead of everything on the wire.
    void put(const char* route, const std::string& sender, const std::vector<uint8_t>& bytes) {
        wire.in_flight.push_back({0, wire.order++, 0, route, sender, bytes});
    }
    // The hash messages side 1 sent side 0 so far, as they went.
    std::vector<uint8_t> hashes_sent_by_1() const {
        std::vector<uint8_t> out;
        for (const auto& p : wire.delivered) {
            if (p.to != 0 || p.sender != wire.sides[1].id || p.route != NETPLAY_ROUTE_CHANNEL_1) continue;
            for (const auto& [kind, bytes] : hostile_messages(p.bytes))
                if (kind == NETPLAY_MSG_HASH) out.insert(out.end(), bytes.begin(), bytes.end());
        }
        return out;
    }
    uint32_t matched() const { return side[0].frames.hashes_matched; }
    size_t count_code(const std::string& code, size_t from) const {
        size_t n = 0;
        const std::vector<std::string> all = codes();
        for (size_t i = from; i < all.size(); ++i) n += all[i].rfind(code, 0) == 0;
        return n;
    }
};

// What the other program does before a real desync; after it, the match must go on with every
// frame's hashes matched, and the desync must be found by side 0 itself within a few frames.
struct before_desync_row_t {
    const char* what;
    std::function<void(hostile_match&)> act;
};

void expect_checks_go_on_and_find_a_desync(hostile_match& m, const char* what) {
    const uint32_t matched_before = m.matched();
    m.play(200);
    EXPECT_TRUE(m.events[0].empty() && m.events[1].empty()) << what << ": ended with no desync";
    EXPECT_GE(m.matched() - matched_before, 190u) << what << ": the hashes of the frames since were compared";
    // Side 1's state and every state it saved: a restore does not bring the old one back.
    const uint32_t flipped = m.frames;
    m.standin[1].state.acc ^= 0x10;
    for (netplay_test::standin_state_t& s : m.standin[1].slot) s.acc ^= 0x10;
    m.play(2 * kFindsWithin);
    ASSERT_FALSE(m.events[0].empty()) << what << ": side 0 never found the desync";
    EXPECT_EQ(m.events[0].front(), NET_FAIL_MISMATCH) << what;
    EXPECT_LE(m.first_event[0], flipped + kFindsWithin) << what;
}

void run_before_desync(const before_desync_row_t& row) {
    hostile_match m;
    m.SetUp();
    m.start();
    row.act(m);
    expect_checks_go_on_and_find_a_desync(m, row.what);
    m.finish();
    m.TearDown();
}

TEST(NetplayHostileOpponent, HashesAheadOfTheMatchOrFromAnEarlierOneLeaveTheDesyncChecksOn) {
    const before_desync_row_t rows[] = {
        {"a hash for frame 1000 at frame 500",
         [](hostile_match& m) {
             m.play(500);
             m.put(NETPLAY_ROUTE_CHANNEL_1, m.wire.sides[1].id,
                   hostile_checked(encode_and_free(netplay_msg_create(NETPLAY_MSG_HASH, {1000, 0x5eed}))));
         }},
        {"a hash for every frame past the input it was sent, up to the window's end",
         [](hostile_match& m) {
             m.play(500);
             std::vector<uint8_t> payload;
             const uint32_t first = m.side[0].inputs.place[1].last_sent + 1;
             for (uint32_t f = first; f <= m.side[0].frames.current_frame + NETPLAY_WINDOW_PLAYER; ++f) {
                 const std::vector<uint8_t> h = encode_and_free(netplay_msg_create(NETPLAY_MSG_HASH, {f, f * 7}));
                 payload.insert(payload.end(), h.begin(), h.end());
             }
             m.put(NETPLAY_ROUTE_CHANNEL_1, m.wire.sides[1].id, hostile_checked(payload));
         }},
        {"the earlier match's hashes again at the start of the next",
         [](hostile_match& m) {
             m.play(300);
             const std::vector<uint8_t> earlier = m.hashes_sent_by_1();
             ASSERT_GT(earlier.size(), 250u * 12);
             m.end_match();
             m.script = 1;
             m.begin_match();
             m.put(NETPLAY_ROUTE_CHANNEL_1, m.wire.sides[1].id, hostile_checked(earlier));
         }},
    };
    for (const before_desync_row_t& row : rows) run_before_desync(row);
}

// A flood of 1,100 packets of 1,000 bytes (and a few small ones) in one frame, from a stranger on each route or in the
// other program's name on its unreliable channel: the other program's packets of that frame still
// arrive (a lost hash would stop the checks), and a stranger's never reach the transport.
TEST(NetplayHostileOpponent, AFloodInOneFrameCrowdsOutNoneOfTheMatchsPackets) {
    struct row_t {
        const char* what;
        const char* route;
        bool stranger;
    };
    const row_t rows[] = {
        {"a stranger, unreliable channel", NETPLAY_ROUTE_CHANNEL_0, true},
        {"a stranger, reliable channel", NETPLAY_ROUTE_CHANNEL_1, true},
        {"a stranger, connect route", NETPLAY_ROUTE_CONNECT, true},
        {"in the other program's name, unreliable channel", NETPLAY_ROUTE_CHANNEL_0, false},
    };
    for (const row_t& row : rows) {
        run_before_desync({row.what, [&row](hostile_match& m) {
                               m.play(300);
                               const size_t logged = m.codes().size();
                               const std::string sender = row.stranger ? kStranger : m.wire.sides[1].id;
                               // The in-memory wire hands a connect straight to its handler: these
                               // arrive as the layer's arrival route hands them over.
                               m.use(0);
                               for (const std::vector<uint8_t>& p : flood_packets(row.route)) {
                                   if (std::string(row.route) == NETPLAY_ROUTE_CONNECT)
                                       netplay_arrivals_arrive_here(NETPLAY_ARRIVAL_CONNECT, sender.c_str(), p.data(), uint32_t(p.size()));
                                   else
                                       m.put(row.route, sender, p);
                               }
                               m.play(1);
                               if (row.stranger) {
                                   EXPECT_EQ(m.count_code("jn_02", logged), 0u) << row.what << ": the stranger's packets were taken in";
                               }
                               EXPECT_EQ(m.count_code("jn_08", logged), 1u) << row.what << ": the drops are logged once";
                           }});
    }
}

// A reliable packet of the other program that cannot be held ends the match on both sides as one
// that cannot be trusted (a void end), at once; it never leaves a gap the match plays on past.
TEST(NetplayHostileOpponent, AReliablePacketThatCannotBeHeldEndsTheMatchOnBothSides) {
    hostile_match m;
    m.SetUp();
    m.start();
    m.quiet_opponent = false;
    m.play(300);
    const uint32_t at = m.frames;
    for (const std::vector<uint8_t>& p : flood_packets(NETPLAY_ROUTE_CHANNEL_1)) m.put(NETPLAY_ROUTE_CHANNEL_1, m.wire.sides[1].id, p);
    m.play(30);
    ASSERT_FALSE(m.events[0].empty()) << "side 0 played on past the gap";
    EXPECT_EQ(m.events[0].front(), NET_FAIL_DAMAGED);
    EXPECT_LE(m.first_event[0], at + 1);
    ASSERT_FALSE(m.events[1].empty()) << "side 1 was not told";
    EXPECT_EQ(m.events[1].front(), NET_FAIL_MISMATCH);
    EXPECT_LE(m.first_event[1], at + 1 + 2 * 3);  // one way over the 50 ms wire, with room to spare
    EXPECT_TRUE(match_setup_end_is_void());
    for (int i = 0; i < 2; ++i) {
        m.use(i);
        EXPECT_FALSE(svc_table.netplay_peers_connected()) << "side " << i << " still has its channel";
    }
    EXPECT_EQ(m.count_code("jn_07", 0), 1u);
    m.finish();
    m.TearDown();
}

// Who is taken in where packets arrive: before a place is bound, a connect from any peer of the
// scene (the connect handler judges it); once both are, only the other program, on every route.
TEST(NetplayHostileOpponent, AStrangersPacketsAreDroppedBeforeTheyAreHeld) {
    struct row_t {
        const char* what;
        bool bound;
        uint32_t route;
        const char* sender;  // null: the other program
        bool held;
    };
    const row_t rows[] = {
        {"a connect before any bind", false, NETPLAY_ARRIVAL_CONNECT, kStranger, true},
        {"a stranger's channel packet before any bind", false, NETPLAY_ARRIVAL_CHANNEL_1, kStranger, false},
        {"a stranger's connect once bound", true, NETPLAY_ARRIVAL_CONNECT, kStranger, false},
        {"a stranger's unreliable packet once bound", true, NETPLAY_ARRIVAL_CHANNEL_0, kStranger, false},
        {"a stranger's reliable packet once bound", true, NETPLAY_ARRIVAL_CHANNEL_1, kStranger, false},
        {"the other program's unreliable packet", true, NETPLAY_ARRIVAL_CHANNEL_0, nullptr, true},
        {"the other program's reliable packet", true, NETPLAY_ARRIVAL_CHANNEL_1, nullptr, true},
    };
    hostile_match m;
    m.SetUp();
    m.frame();  // the receive phase names who is taken in
    bool bound = false;
    const std::vector<uint8_t> p = flood_packets(NETPLAY_ROUTE_CHANNEL_1).front();
    for (const row_t& row : rows) {
        if (row.bound && !bound) {
            m.connect_both();
            bound = true;
        }
        m.use(0);
        netplay_arrivals_t& arrivals = *m.side[0].arrivals;
        arrivals.take();
        const std::string sender = row.sender ? row.sender : m.wire.sides[1].id;
        arrivals.arrive(row.route, sender.c_str(), p.data(), uint32_t(p.size()), 0, nullptr);
        const netplay_taken_t taken = arrivals.take();
        EXPECT_EQ(taken.arrivals.size(), row.held ? 1u : 0u) << row.what;
        EXPECT_EQ(taken.dropped, row.held ? 0u : 1u) << row.what;
    }
    m.TearDown();
}

}  // namespace
