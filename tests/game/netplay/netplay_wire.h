// An in-memory wire between net-play contexts in one process: a session send of one context
// reaches the other's route handler with the sender's id, at now + a delay + a seeded jitter.
// Channel 0 loses packets with a seeded probability and may deliver one twice; channel 1 and the
// connect route keep every packet, in order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "game/netplay/netplay_fixture.h"
#include "netplay/netplay_hooks.h"
#include "netplay/netplay_messages.h"

namespace netplay_test {

// The wire's name for spectate frames.
constexpr const char* kSpectateRoute = "spectate-frames";

struct wire_t {
    struct side_t {
        netplay_ctx_t* ctx;
        std::string id;
    };
    struct packet_t {
        uint64_t due_ms;
        uint64_t order;
        size_t to;
        std::string route, sender;
        std::vector<uint8_t> bytes;
    };
    std::vector<side_t> sides;
    std::vector<packet_t> in_flight;
    std::vector<packet_t> delivered;  // every packet handed to a route, in delivery order
    uint64_t delay_ms = 50;
    uint64_t jitter_ms = 2;
    double drop = 0.0, duplicate = 0.0;
    // Extra time a packet from one side to another spends on the way (a resend's wait), by its bytes.
    std::function<uint64_t(size_t from, size_t to, const std::vector<uint8_t>& bytes)> hold;
    std::mt19937 random{47};
    uint64_t order = 0;
    uint64_t last_reliable_due[4][4] = {};

    static wire_t*& current() {
        static wire_t* w = nullptr;
        return w;
    }

    // A context joins the wire under a session id; its link sends through the wire.
    void join(netplay_ctx_t* ctx, const std::string& id) {
        sides.push_back({ctx, id});
        ctx->link.session_send = send;
        ctx->link.scene_has_peer = has_peer;
        current() = this;
    }

    size_t index_of(const netplay_ctx_t* ctx) const {
        for (size_t i = 0; i < sides.size(); ++i)
            if (sides[i].ctx == ctx) return i;
        return sides.size();
    }

    static bool has_peer(const char* id) {
        for (const side_t& s : current()->sides)
            if (s.id == id && s.ctx != netplay_ctx()) return true;
        return false;
    }

    static void send(const char* route, const char* peer, const uint8_t* bytes, uint32_t length, uint32_t flag) {
        wire_t& w = *current();
        const size_t from = w.index_of(netplay_ctx());
        // Sends to the spectate pseudo-peer reach the other sides as spectate frames.
        const bool spectate = peer && sm_hooks.sm_hook_spectate_id && std::strcmp(peer, sm_hooks.sm_hook_spectate_id()) == 0;
        for (size_t to = 0; to < w.sides.size(); ++to) {
            if (to == from || (!spectate && peer && peer[0] && w.sides[to].id != peer)) continue;
            std::uniform_real_distribution<double> chance(0.0, 1.0);
            const bool reliable = flag == 1;
            if (!reliable && chance(w.random) < w.drop) continue;
            uint64_t due = net_clock_ms() + w.delay_ms + (w.jitter_ms ? w.random() % (w.jitter_ms + 1) : 0);
            if (w.hold) due += w.hold(from, to, std::vector<uint8_t>(bytes, bytes + length));
            if (reliable) {
                due = std::max(due, w.last_reliable_due[from][to]);
                w.last_reliable_due[from][to] = due;
            }
            const packet_t p = {due, w.order++, to, spectate ? kSpectateRoute : route, w.sides[from].id,
                                std::vector<uint8_t>(bytes, bytes + length)};
            w.in_flight.push_back(p);
            if (!reliable && chance(w.random) < w.duplicate) {
                packet_t twin = p;
                twin.order = w.order++;
                w.in_flight.push_back(twin);
            }
        }
    }

    // Hands the side's due packets to its route handlers (the side's context must be current).
    void deliver(size_t to, uint64_t now) {
        std::stable_sort(in_flight.begin(), in_flight.end(), [](const packet_t& a, const packet_t& b) {
            return a.due_ms != b.due_ms ? a.due_ms < b.due_ms : a.order < b.order;
        });
        std::vector<packet_t> due;
        for (auto it = in_flight.begin(); it != in_flight.end();) {
            if (it->to == to && it->due_ms <= now) {
                due.push_back(*it);
                it = in_flight.erase(it);
            } else {
                ++it;
            }
        }
        for (const packet_t& p : due) {
            delivered.push_back(p);
            const char* sender = p.sender.c_str();
            if (p.route == NETPLAY_ROUTE_CONNECT) netplay_route_connect(sender, p.bytes.data(), uint32_t(p.bytes.size()));
            else if (p.route == NETPLAY_ROUTE_CHANNEL_0) netplay_route_channel_0(sender, p.bytes.data(), uint32_t(p.bytes.size()));
            else if (p.route == NETPLAY_ROUTE_CHANNEL_1) netplay_route_channel_1(sender, p.bytes.data(), uint32_t(p.bytes.size()));
            else if (p.route == kSpectateRoute) sm_hooks.sm_hook_watch_data(p.bytes.data(), uint32_t(p.bytes.size()));
        }
    }

    // The kinds of the messages a channel packet's bytes hold.
    static std::vector<uint16_t> kinds_of(const std::vector<uint8_t>& bytes) {
        std::vector<uint16_t> out;
        for (size_t at = 4; at + 4 <= bytes.size();) {
            const uint16_t length = uint16_t(bytes[at] | bytes[at + 1] << 8);
            out.push_back(uint16_t(bytes[at + 2] | bytes[at + 3] << 8));
            if (length < 4) break;
            at += length;
        }
        return out;
    }

    // The kinds of the messages of every delivered packet from `from` to `to` on a channel route.
    std::vector<uint16_t> kinds(size_t from, size_t to) const {
        std::vector<uint16_t> out;
        for (const packet_t& p : delivered) {
            if (p.to != to || p.sender != sides[from].id || p.route == NETPLAY_ROUTE_CONNECT) continue;
            const std::vector<uint16_t> some = kinds_of(p.bytes);
            out.insert(out.end(), some.begin(), some.end());
        }
        return out;
    }
};

}  // namespace netplay_test
