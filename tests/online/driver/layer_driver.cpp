// A driver of one online layer for the tests: it reads commands on standard input, one a line,
// pumps sm_app_update every 16 ms, and writes JSON lines: every log line of the layer
// {"log":TEXT}, every call of a recorded hook {"hook":N,"name":NAME,...}, and the answers of its
// commands {"event":NAME,...}. A bad command writes {"error":TEXT,"line":LINE} and changes nothing.
//
// Commands:
//   signin ENDPOINT USER        create the layer on that endpoint and sign in as USER ("signed-in")
//   party KIND MODE             the party's kind and mode
//   players ID0 SID0 ID1 SID1   the found game's players and the party members' session ids ("-"
//                               for none), filled into the session records as the game-found
//                               handling does, the local member being the signed-in user
//   ids                         {"event":"ids","user":..,"session":..}
//   route NAME                  a peer route that the session-scene hook (29) declares (a name
//                               given again is kept once: a scene takes one route of a name)
//   link-route NAME             a route that hook 29 adds through net play's link to the layer
//                               (kept once, as `route`);
//                               its messages print {"event":"link-route","sender":..,"hex":..}
//   link-answer-route NAME TO   a route that hook 29 adds through the link's arrival routes: each
//                               message is sent back as it is, reliable, on route TO to its sender
//                               from the thread it arrived on (kept once, as `route`; prints nothing)
//   link-send ROUTE PEER HEX FLAG  a buffer through the link's session send (PEER "*": every peer)
//   link-peer ID                {"event":"link-peer","id":..,"has":0|1}: the link's scene_has_peer
//   link-place PLACE            {"event":"link-place","place":..,"peer":..}: the link's place_peer_id
//   join TOKEN KIND             join a game session ("joined" or "join-failed" when it ends)
//   send ROUTE PEER HEX [FLAG]  a buffer to a peer's session id, "*" for every peer, "spectate"
//                               for the watchers, through sm_session_send ("sent" once called);
//                               FLAG is the reliability flag (default 1)
//   score X Y KIND RESET        report a result through sm_session_send_score ("scored" or
//                               "score-failed" when the score state shows its end); RESET 0 or 1
//   clear-score                 clear the score state
//   reset                       reset the finished session ("reset-done" or "reset-failed")
//   leave                       leave the game session ("left" or "leave-failed")
//   state                       {"event":"state",...}: the session, its records (p0_..., p1_...)
//                               and spectating
//   profile ID                  fetch the user's profile ("profile" with its words 3 and 4)
//   board                       query the top rows of the rating board ({"event":"board","rows":
//                               "position:name:rating;..."} once they are in)
//   answer-joined 0|1           what hook 38 answers (default 0)
//   answer-count-two 0|1        what hook 23 answers (default 0)
//   answer-player 0|1           what hook 24 answers (default 1)
//   create KIND                 a quick-match party (sm_party_create: created, then made ready)
//   lobby KIND CAPACITY         a lobby party (sm_party_create_lobby)
//   join-code CODE              join the party of an invitation code
//   party-leave 0|1             sm_party_leave with the argument (1: the lobby's leave)
//   party-state                 {"event":"party-state",...}: the party and match values, mode, kind,
//                               the local record, the pending id and the members ("user:leader:ready;")
//   settings HEX TEXT           sm_party_update_settings (HEX "-" for no blob, TEXT "-" for no text)
//   member-data HEX             sm_party_set_member_data
//   kick USER                   sm_party_kick_member
//   game-session                sm_party_join_game_session (a place in the party's running game)
//   leave-after-game            sm_party_leave_after_game
//   describe CODE NAME          the party's indexed data (sm_party_set_settings_text) := the lobby
//                               description of an info block with that code and leader name
//                               ({"event":"described","text":..,"block":HEX of the 256 bytes})
//   search-lobbies CAPACITY     sm_party_list_search with the lobby filter of that capacity
//                               ({"event":"searching","text":..})
//   found-lobby                 {"event":"found-lobby","count":N,"block":HEX}: entry 0's indexed
//                               data read into a zeroed info block ("" without an entry)
//   quit                        tear the layer down and end
//   exit                        end as the program's exit does: the logout, updates only while the
//                               connection is busy, then the process ends with the layer as that
//                               leaves it ("ended"; exit code 0); last of all, once the process's
//                               exit handlers have run, {"event":"exit-timers","running":N,
//                               "layer_built":B}: the backend client's timer threads still running
//                               then, and whether the layer is still built
//
// Options: --user-dir DIR (the folder hook 1 answers; default a new folder under /tmp).
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <msgpack.hpp>
#include <pplx/pplxtasks.h>

#include "../../backend/kit/live_signin.h"
#include "client/IClient.h"
#include "online/app.h"
#include "online/client.h"
#include "online/connection.h"
#include "online/found_players.h"
#include "online/online.h"
#include "online/party.h"
#include "online/party_list.h"
#include "online/profiles.h"
#include "online/session.h"
#include "online/session_score.h"
#include "online/spectate.h"
#include "runtime/TimerThread.h"
#include "netplay/netplay_ctx.h"
#include "netplay/netplay_lobby_body.h"
#include "scenes/Route.h"
#include "scenes/Scene.h"
#include "scenes/ScenePeer.h"

namespace {

std::string json_text(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string hex_of(const uint8_t* data, std::size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

bool bytes_of(const std::string& hex, std::vector<uint8_t>& out)
{
    if (hex.size() % 2 != 0) return false;
    out.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = hex.substr(i, 2);
        const long value = std::strtol(pair.c_str(), &end, 16);
        if (*end != '\0') return false;
        out.push_back(static_cast<uint8_t>(value));
    }
    return true;
}

// One JSON object line of pairs whose values are already JSON.
void emit(const std::vector<std::pair<std::string, std::string>>& fields)
{
    std::string line = "{";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) line += ",";
        line += json_text(fields[i].first) + ":" + fields[i].second;
    }
    std::cout << line << "}" << std::endl;
}

void event(const std::string& name, std::vector<std::pair<std::string, std::string>> fields = {})
{
    fields.insert(fields.begin(), {"event", json_text(name)});
    emit(fields);
}

void hook(int number, const char* name, std::vector<std::pair<std::string, std::string>> fields = {})
{
    fields.insert(fields.begin(), {"name", json_text(name)});
    fields.insert(fields.begin(), {"hook", std::to_string(number)});
    emit(fields);
}

std::string user_dir;
bool ended_by_exit = false;
bool joined_answer = false;
bool count_two_answer = false;
bool player_answer = true;
std::vector<std::string> test_routes;
// A second route of one name would make the scene refuse the hook, and with it the join.
void add_once(std::vector<std::string>& routes, const std::string& name)
{
    if (std::find(routes.begin(), routes.end(), name) == routes.end()) routes.push_back(name);
}

// Routes added through net play's link (the one the game fills its table with).
std::vector<std::string> link_routes;
const netplay_link_t link = netplay_link_default();
// Arrival routes that answer each message on another route: {name, answer route}.
std::vector<std::pair<std::string, std::string>> answer_routes;

void link_route_message(const char* sender, const uint8_t* bytes, uint32_t length)
{
    event("link-route", {{"sender", json_text(sender ? sender : "")}, {"hex", json_text(hex_of(bytes, length))}});
}

void log_line(const char* format, ...)
{
    char text[8192];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    emit({{"log", json_text(text)}});
}

void install_hooks()
{
    sm_hooks = sm_hooks_defaults();
    sm_hooks.sm_log_hook = log_line;
    sm_hooks.sm_hook_user_dir = [] { return user_dir.c_str(); };
    sm_hooks.sm_hook_client_version = [] { return "1.0.0.0"; };
    sm_hooks.sm_hook_session_scene = [](std::shared_ptr<Galewind::Scene> scene) {
        hook(29, "session_scene",
             {{"routes", std::to_string(test_routes.size() + link_routes.size() + answer_routes.size())}});
        if (!scene) return;
        for (const std::string& route : link_routes) link.scene_add_route(scene, route.c_str(), link_route_message);
        for (const auto& [route, to] : answer_routes) {
            link.scene_add_arrival_route(scene, route.c_str(),
                                         [to = to](const char*, const uint8_t* bytes, uint32_t length,
                                                   const netplay_link_answer_fn& answer) {
                                             answer(to.c_str(), bytes, length, 1);
                                         });
        }
        for (const std::string& route : test_routes) {
            scene->addRoute(
                    route,
                    [route](std::shared_ptr<Galewind::ScenePacket> packet) {
                        std::vector<uint8_t> bytes = packet->stream.bytes();
                        const auto peer = std::dynamic_pointer_cast<Galewind::IP2PScenePeer>(packet->origin);
                        event("route", {{"route", json_text(route)},
                                        {"sender", json_text(peer ? peer->sessionId() : std::string())},
                                        {"hex", json_text(hex_of(bytes.data(), bytes.size()))}});
                    },
                    Galewind::MessageOriginFilter::Peer, {});
        }
    };
    sm_hooks.sm_hook_local_place = [](int32_t place, uint8_t host) {
        hook(30, "local_place", {{"place", std::to_string(place)}, {"host", std::to_string(host)}});
    };
    sm_hooks.sm_hook_player_status = [](const char* user, int32_t status, const void*) {
        hook(32, "player_status", {{"user", json_text(user ? user : "")}, {"status", std::to_string(status)}});
    };
    sm_hooks.sm_hook_spectate_id = [] { return sm_setting(sm_setting_t::spectate_peer_id).c_str(); };
    sm_hooks.sm_hook_watch_data = [](const uint8_t* data, uint32_t length) {
        hook(34, "watch_data", {{"hex", json_text(hex_of(data, length))}});
    };
    sm_hooks.sm_hook_watch_batch_done = [] { hook(35, "watch_batch_done"); };
    sm_hooks.sm_hook_peer_joined = [](std::shared_ptr<Galewind::IScenePeer> peer) {
        const auto p2p = std::dynamic_pointer_cast<Galewind::IP2PScenePeer>(peer);
        hook(36, "peer_joined", {{"peer", json_text(p2p ? p2p->sessionId() : std::string())},
                                 {"link_peer", json_text(link.scene_peer_id(peer))}});
    };
    sm_hooks.sm_hook_peer_disconnected = [](std::shared_ptr<Galewind::IScenePeer> peer, int32_t reason) {
        hook(37, "peer_disconnected",
             {{"reason", std::to_string(reason)}, {"link_peer", json_text(link.scene_peer_id(peer))}});
    };
    sm_hooks.sm_hook_session_joined = [] {
        hook(38, "session_joined");
        return joined_answer;
    };
    sm_hooks.sm_hook_peer_wait_expired = [] {
        hook(39, "peer_wait_expired");
        return false;
    };
    sm_hooks.sm_hook_party_code = [](const char* code) { hook(5, "party_code", {{"code", json_text(code ? code : "")}}); };
    sm_hooks.sm_hook_party_joined = [] { hook(6, "party_joined"); };
    sm_hooks.sm_hook_party_exited = [] { hook(7, "party_exited"); };
    sm_hooks.sm_hook_party_failed = [] { hook(8, "party_failed"); };
    sm_hooks.sm_hook_party_left = [] { hook(10, "party_left"); };
    sm_hooks.sm_hook_settings_changed = [](const uint8_t* data, uint32_t length, const char* text, uint32_t text_length) {
        hook(11, "settings_changed",
             {{"hex", json_text(hex_of(data, length))}, {"text", json_text(std::string(text ? text : "", text_length))}});
    };
    sm_hooks.sm_hook_settings_sent = [](const uint8_t* data, uint32_t length, const char* text, uint32_t text_length) {
        hook(12, "settings_sent",
             {{"hex", json_text(hex_of(data, length))}, {"text", json_text(std::string(text ? text : "", text_length))}});
        return false;
    };
    sm_hooks.sm_hook_member_added = [](uint32_t member) { hook(13, "member_added", {{"member", std::to_string(member)}}); };
    sm_hooks.sm_hook_member_removed = [](uint32_t member, uint32_t bits) {
        hook(15, "member_removed", {{"member", std::to_string(member)}, {"bits", std::to_string(bits)}});
    };
    sm_hooks.sm_hook_member_dropped = [](uint32_t member, uint32_t bits) {
        hook(16, "member_dropped", {{"member", std::to_string(member)}, {"bits", std::to_string(bits)}});
    };
    sm_hooks.sm_hook_member_data = [](uint32_t member, const uint8_t* data, uint32_t length) {
        hook(17, "member_data", {{"member", std::to_string(member)}, {"hex", json_text(hex_of(data, length))}});
    };
    sm_hooks.sm_hook_member_data_sent = [](uint32_t member, const uint8_t* data, uint32_t length) {
        hook(18, "member_data_sent", {{"member", std::to_string(member)}, {"hex", json_text(hex_of(data, length))}});
        return false;
    };
    sm_hooks.sm_hook_is_count_two = [] {
        hook(23, "is_count_two");
        return count_two_answer;
    };
    sm_hooks.sm_hook_local_is_player = [] {
        hook(24, "local_is_player");
        return player_answer;
    };
    sm_hooks.sm_hook_notice_two = [] { hook(26, "notice_two"); };
    sm_hooks.sm_hook_notice_eight = [] { hook(27, "notice_eight"); };
    sm_hooks.sm_hook_party_task_done = [] { hook(28, "party_task_done"); };
    sm_hooks.sm_hook_party_leaving = [] { hook(31, "party_leaving"); };
    sm_hooks.sm_hook_open_endpoint = [] { hook(41, "open_endpoint"); };
    sm_hooks.sm_hook_open_spectate_feed = [] { hook(42, "open_spectate_feed"); };
    sm_hooks.sm_hook_open_watcher_channel = [] { hook(43, "open_watcher_channel"); };
}

std::string sign_in_user;
// A report runs: its end shows as the score state 2 ("scored") or 3 ("score-failed").
bool watching_score = false;

// A board query runs: its rows once the request is no longer busy.
bool watching_board = false;

void watch_board()
{
    sm_leaderboard_info_t info;
    if (!watching_board || !sm_leaderboard_get_rows(&info, 0, 0)) return;
    watching_board = false;
    std::string rows;
    for (int32_t i = 0; i < info.row_count && i < 9; ++i)
        rows += std::to_string(info.rows[i].position) + ":" + (info.rows[i].display_name ? info.rows[i].display_name : "") +
                ":" + std::to_string(info.rows[i].rating) + ";";
    event("board", {{"rows", json_text(rows)}});
}

void watch_score()
{
    if (!watching_score || !sm_layer.session) return;
    const int32_t state = sm_layer.session->score_req.value.state;
    if (state != 2 && state != 3) return;
    watching_score = false;
    event(state == 2 ? "scored" : "score-failed");
}

// Reports the end of a worker's task as an event on the game thread.
void report(pplx::task<void> task, const std::string& good, const std::string& bad)
{
    task.then(
            [good, bad](pplx::task<void> finished) {
                try {
                    finished.get();
                    event(good);
                } catch (const std::exception& failure) {
                    event(bad, {{"text", json_text(failure.what())}});
                }
            },
            pplx::task_options(sm_app_scheduler(sm_layer.app)));
}

// The record's fields as flat pairs "pN_...", the words as one text of 24 numbers.
void add_player(std::vector<std::pair<std::string, std::string>>& fields, int index, const sm_session_player_t& player)
{
    const sm_profile_t& p = player.profile;
    const std::string prefix = "p" + std::to_string(index) + "_";
    std::string words;
    for (int i = 0; i < 24; ++i) words += (i ? "," : "") + std::to_string(p.stats[i]);
    fields.push_back({prefix + "user", json_text(p.user_id)});
    fields.push_back({prefix + "name", json_text(p.display_name)});
    fields.push_back({prefix + "platform_user", json_text(p.platform_user)});
    fields.push_back({prefix + "platform_kind", std::to_string(p.platform_kind)});
    fields.push_back({prefix + "host", std::to_string(player.host)});
    fields.push_back({prefix + "status", std::to_string(player.status)});
    fields.push_back({prefix + "peer", json_text(player.peer_session_id)});
    fields.push_back({prefix + "stats", json_text(words)});
}

// The command's words; an error text, or "" when it ran.
std::string run(const std::string& line, bool& quit)
{
    std::istringstream in(line);
    std::string name;
    in >> name;
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    auto number = [](const std::string& text, int32_t& out) {
        char* end = nullptr;
        const long value = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || value < INT32_MIN || value > INT32_MAX) return false;
        out = static_cast<int32_t>(value);
        return true;
    };
    if (name == "quit") {
        quit = true;
        return "";
    }
    if (name == "exit") {
        // The stop chain's sign-out step: its tear-down may still be queued when the process ends.
        sm_app_logout();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        auto busy = [] { return sm_app_get_state() >= 2 && sm_app_get_state() <= 8; };
        while (busy() && std::chrono::steady_clock::now() < deadline) sm_app_update(0.0f);
        event("ended");
        ended_by_exit = true;
        std::exit(0);
    }
    // Taken after "exit": a reference on this frame would outlive std::exit, which unwinds no
    // stack, and keep the layer's record, its client and the client's transport alive for good.
    const auto app = sm_layer.app;
    if (name == "signin") {
        if (words.size() != 2) return "usage: signin ENDPOINT USER";
        if (app) return "already created";
        sign_in_user = words[1];
        sm_platform_get().configure_hook = [](const std::shared_ptr<Galewind::Configuration>& configuration,
                                              const sm_option_list_t&, const std::shared_ptr<sm_app_t>&) {
            configuration->addPlugin(new backendkit::LiveAuthPlugin(sign_in_user));
        };
        const std::string endpoints = words[0] + '\0' + '\0';
        sm_app_init(nullptr, endpoints.c_str());
        if (!sm_layer.app || !sm_layer.app->client) return "the layer could not be created";
        sm_app_login_worker(sm_layer.app)
                .then(
                        [](pplx::task<void> finished) {
                            if (sm_task_check(finished, -2) && sm_layer.app) {
                                event("signed-in", {{"user", json_text(sm_layer.app->local_user_id)}});
                            } else {
                                event("signin-failed");
                            }
                        },
                        pplx::task_options(sm_app_scheduler(sm_layer.app)));
        return "";
    }
    if (!app) return "no layer: signin first";
    const auto session = sm_layer.session;
    const auto party = sm_layer.party;
    if (name == "ids") {
        if (!words.empty()) return "usage: ids";
        event("ids", {{"user", json_text(app->local_user_id)},
                      {"session", json_text(app->client ? app->client->sessionId() : std::string())}});
        return "";
    }
    if (name == "party") {
        int32_t kind = 0, mode = 0;
        if (words.size() != 2 || !number(words[0], kind) || !number(words[1], mode)) return "usage: party KIND MODE";
        party->kind = kind;
        party->mode = mode;
        return "";
    }
    if (name == "players") {
        if (words.size() != 4) return "usage: players ID0 SID0 ID1 SID1";
        msgpack::sbuffer buffer;
        msgpack::packer<msgpack::sbuffer> packer(buffer);
        packer.pack_array(2);
        for (int i = 0; i < 2; ++i) {
            packer.pack_array(2);
            packer.pack(words[2 * i]);
            packer.pack(words[2 * i] + "-name");
        }
        std::size_t position = 0;
        const auto list =
                sm_found_players_read(reinterpret_cast<const uint8_t*>(buffer.data()), buffer.size(), position);
        party->members.clear();
        for (int i = 0; i < 2; ++i) {
            sm_party_member_t member;
            member.user_id = words[2 * i];
            member.session_id = words[2 * i + 1] == "-" ? std::string() : words[2 * i + 1];
            party->members.push_back(member);
        }
        party->session = session;
        sm_session_fill_players(party.get(), list, app->local_user_id);
        return "";
    }
    if (name == "route") {
        if (words.size() != 1) return "usage: route NAME";
        add_once(test_routes, words[0]);
        return "";
    }
    if (name == "link-route") {
        if (words.size() != 1) return "usage: link-route NAME";
        add_once(link_routes, words[0]);
        return "";
    }
    if (name == "link-answer-route") {
        if (words.size() != 2) return "usage: link-answer-route NAME TO";
        bool known = false;
        for (const auto& r : answer_routes) known = known || r.first == words[0];
        if (!known) answer_routes.emplace_back(words[0], words[1]);
        return "";
    }
    if (name == "link-send") {
        int32_t flag = 1;
        std::vector<uint8_t> bytes;
        if (words.size() != 4 || !bytes_of(words[2], bytes) || !number(words[3], flag) || flag < 0) {
            return "usage: link-send ROUTE PEER HEX FLAG";
        }
        link.session_send(words[0].c_str(), words[1] == "*" ? "" : words[1].c_str(), bytes.data(),
                          static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(flag));
        event("sent");
        return "";
    }
    if (name == "link-peer") {
        if (words.size() != 1) return "usage: link-peer ID";
        event("link-peer", {{"id", json_text(words[0])}, {"has", link.scene_has_peer(words[0].c_str()) ? "1" : "0"}});
        return "";
    }
    if (name == "link-place") {
        int32_t place = 0;
        if (words.size() != 1 || !number(words[0], place)) return "usage: link-place PLACE";
        event("link-place", {{"place", std::to_string(place)}, {"peer", json_text(link.place_peer_id(place))}});
        return "";
    }
    if (name == "profile") {
        if (words.size() != 1) return "usage: profile ID";
        auto request = std::make_shared<sm_profiles_req_t>();
        sm_profiles_worker(request, {words[0]}, app)
                .then(
                        [request](pplx::task<void> finished) {
                            if (!sm_task_check(finished, -2) || request->count == 0) {
                                event("profile-failed");
                                return;
                            }
                            const sm_profile_t& profile = request->entries[0];
                            event("profile", {{"user", json_text(profile.user_id)},
                                              {"rating", std::to_string(profile.stats[3])}});
                        },
                        pplx::task_options(sm_app_scheduler(app)));
        return "";
    }
    if (name == "board") {
        if (!words.empty()) return "usage: board";
        sm_leaderboard_query(0, 0);
        watching_board = true;
        return "";
    }
    if (name == "answer-joined") {
        if (words.size() != 1 || (words[0] != "0" && words[0] != "1")) return "usage: answer-joined 0|1";
        joined_answer = words[0] == "1";
        return "";
    }
    if (name == "answer-count-two" || name == "answer-player") {
        if (words.size() != 1 || (words[0] != "0" && words[0] != "1")) return "usage: " + name + " 0|1";
        (name == "answer-player" ? player_answer : count_two_answer) = words[0] == "1";
        return "";
    }
    if (name == "create") {
        int32_t kind = 0;
        if (words.size() != 1 || !number(words[0], kind)) return "usage: create KIND";
        sm_party_create(kind, 0, 0);
        return "";
    }
    if (name == "lobby") {
        int32_t kind = 0, capacity = 0;
        if (words.size() != 2 || !number(words[0], kind) || !number(words[1], capacity)) {
            return "usage: lobby KIND CAPACITY";
        }
        sm_party_create_lobby(kind, capacity, 0);
        return "";
    }
    if (name == "join-code") {
        if (words.size() != 1) return "usage: join-code CODE";
        sm_party_join(words[0].c_str(), sm_setting(sm_setting_t::party_code_type).c_str(), "");
        return "";
    }
    if (name == "party-leave") {
        if (words.size() != 1 || (words[0] != "0" && words[0] != "1")) return "usage: party-leave 0|1";
        sm_party_leave(words[0] == "1" ? 1 : 0);
        return "";
    }
    if (name == "party-state") {
        if (!words.empty()) return "usage: party-state";
        std::string members;
        for (const sm_party_member_t& m : party->members) {
            if (!m.in_use) continue;
            members += m.user_id + ":" + std::to_string(m.is_leader) + ":" + std::to_string(m.is_ready) + ";";
        }
        event("party-state", {{"state", std::to_string(sm_party_get_state())},
                              {"fail", std::to_string(sm_party_get_fail_code())},
                              {"match", std::to_string(sm_party_get_match_state())},
                              {"match_fail", std::to_string(sm_party_get_match_fail_code())},
                              {"mode", std::to_string(sm_party_get_mode())},
                              {"kind", std::to_string(sm_party_get_kind())},
                              {"local", std::to_string(party->local_member)},
                              {"pending", json_text(party->pending_id.id)},
                              {"members", json_text(members)}});
        return "";
    }
    if (name == "settings") {
        std::vector<uint8_t> blob;
        if (words.size() != 2 || (words[0] != "-" && !bytes_of(words[0], blob))) return "usage: settings HEX TEXT";
        const std::string text = words[1] == "-" ? std::string() : words[1];
        sm_party_update_settings(blob.data(), static_cast<uint32_t>(blob.size()), text.c_str(),
                                 static_cast<uint32_t>(text.size()));
        return "";
    }
    if (name == "member-data") {
        std::vector<uint8_t> data;
        if (words.size() != 1 || !bytes_of(words[0], data)) return "usage: member-data HEX";
        sm_party_set_member_data(data.data(), static_cast<uint32_t>(data.size()));
        return "";
    }
    if (name == "kick") {
        if (words.size() != 1) return "usage: kick USER";
        sm_party_kick_member(words[0].c_str());
        return "";
    }
    if (name == "game-session" || name == "leave-after-game") {
        if (!words.empty()) return "usage: " + name;
        if (name == "game-session") sm_party_join_game_session();
        else sm_party_leave_after_game();
        return "";
    }
    if (name == "describe") {
        if (words.size() != 2) return "usage: describe CODE NAME";
        svc_lobby_info_t info{};
        std::snprintf(info.code, sizeof info.code, "%s", words[0].c_str());
        std::snprintf(info.leader_name, sizeof info.leader_name, "%s", words[1].c_str());
        std::snprintf(info.leader_platform_user, sizeof info.leader_platform_user, "%s", ("user-of-" + words[1]).c_str());
        info.capacity = 3;
        info.member_count = 1;
        info.flags[0] = 2, info.flags[1] = 5, info.flags[2] = 3;
        info.leader_platform_kind = 6;
        uint64_t length = 0;
        const char* text = lobby_body_describe(&info, &length, 7);
        const std::string described(text, length);
        sm_party_set_settings_text(described.c_str(), static_cast<uint32_t>(described.size()));
        event("described", {{"text", json_text(described)},
                            {"block", json_text(hex_of(reinterpret_cast<const uint8_t*>(&info), sizeof info))}});
        return "";
    }
    if (name == "search-lobbies") {
        int32_t capacity = 0;
        if (words.size() != 1 || !number(words[0], capacity)) return "usage: search-lobbies CAPACITY";
        svc_lobby_filter_t filter{};
        filter.info.capacity = static_cast<uint8_t>(capacity);
        uint64_t length = 0;
        const char* text = lobby_body_filter(&filter, &length);
        const std::string query(text, length);
        sm_party_list_search(query.c_str());
        event("searching", {{"text", json_text(query)}});
        return "";
    }
    if (name == "found-lobby") {
        if (!words.empty()) return "usage: found-lobby";
        const auto list = sm_layer.party_list;
        const uint64_t count = list ? list->request.count : 0;
        std::string block;
        if (count > 0 && !list->request.entries.empty()) {
            svc_lobby_info_t info{};
            uint8_t sequence = 0;
            const std::string& text = list->request.entries[0].indexed_data;
            if (lobby_body_read(&info, text.c_str(), text.size(), &sequence))
                block = hex_of(reinterpret_cast<const uint8_t*>(&info), sizeof info);
        }
        event("found-lobby", {{"count", std::to_string(count)}, {"block", json_text(block)}});
        return "";
    }
    if (name == "join") {
        int32_t kind = 0;
        if (words.size() != 2 || !number(words[1], kind)) return "usage: join TOKEN KIND";
        report(sm_session_join_worker(session, words[0], kind, app), "joined", "join-failed");
        return "";
    }
    if (name == "send") {
        int32_t flag = 1;
        std::vector<uint8_t> bytes;
        if (words.size() < 3 || words.size() > 4 || !bytes_of(words[2], bytes) ||
            (words.size() == 4 && !number(words[3], flag))) {
            return "usage: send ROUTE PEER HEX [FLAG]";
        }
        std::string peer = words[1];
        if (peer == "spectate") peer = sm_setting(sm_setting_t::spectate_peer_id);
        sm_session_send(words[0].c_str(), peer == "*" ? nullptr : peer.c_str(), bytes.data(),
                        static_cast<uint32_t>(bytes.size()), flag);
        event("sent");
        return "";
    }
    if (name == "score") {
        int32_t x = 0, y = 0, kind = 0, reset = 0;
        if (words.size() != 4 || !number(words[0], x) || !number(words[1], y) || !number(words[2], kind) ||
            !number(words[3], reset) || (reset != 0 && reset != 1)) {
            return "usage: score X Y KIND RESET";
        }
        sm_session_send_score(x, y, kind, static_cast<uint8_t>(reset));
        watching_score = true;
        return "";
    }
    if (name == "clear-score") {
        if (!words.empty()) return "usage: clear-score";
        sm_session_clear_score();
        return "";
    }
    if (name == "reset") {
        if (!words.empty()) return "usage: reset";
        report(sm_session_reset_worker(session, app), "reset-done", "reset-failed");
        return "";
    }
    if (name == "leave") {
        if (!words.empty()) return "usage: leave";
        report(sm_session_leave_worker(session, app), "left", "leave-failed");
        return "";
    }
    if (name == "state") {
        if (!words.empty()) return "usage: state";
        const auto spectate = session->spectate;
        std::vector<std::pair<std::string, std::string>> fields = {
                {"open", sm_session_is_open(*session) ? "true" : "false"},
                {"state", std::to_string(session->session_req.value.state)},
                {"reset_state", std::to_string(session->reset_req.value.state)},
                {"score_state", std::to_string(session->score_req.value.state)},
                {"kind", std::to_string(session->kind)},
                {"is_host", std::to_string(session->is_host)},
                {"local_slot", std::to_string(session->local_slot)},
                {"slot_map_0", std::to_string(session->slot_map[0])},
                {"slot_map_1", std::to_string(session->slot_map[1])},
                {"spectate_state", std::to_string(spectate ? spectate->spectate_req.value.state : 0)},
                {"spectate_role", std::to_string(spectate ? spectate->role : 0)},
                {"frame_counter", std::to_string(spectate ? spectate->frame_counter : 0)}};
        add_player(fields, 0, session->players[0]);
        add_player(fields, 1, session->players[1]);
        event("state", fields);
        return "";
    }
    return "unknown command";
}

}  // namespace

// The threads of this process that carry the timer thread's name.
int running_timer_threads()
{
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        count += name == Galewind::timerThreadName;
    }
    return count;
}

int main(int argc, char** argv)
{
    // Registered before the layer makes its first timer, so that it runs after the timers' own
    // exit handler and after the task library's pool has gone.
    std::atexit([] {
        if (ended_by_exit) {
            event("exit-timers", {{"running", std::to_string(running_timer_threads())},
                                  {"layer_built", sm_layer.app ? "true" : "false"}});
        }
    });
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--user-dir" && i + 1 < argc) {
            user_dir = argv[++i];
        } else {
            std::cerr << "usage: layer_driver [--user-dir DIR]\n";
            return 2;
        }
    }
    if (user_dir.empty()) {
        char folder[] = "/tmp/mf2-layer-XXXXXX";
        if (!mkdtemp(folder)) return 2;
        user_dir = folder;
    }
    install_hooks();
    event("ready", {{"user_dir", json_text(user_dir)}});
    std::string pending;
    bool quit = false;
    auto last = std::chrono::steady_clock::now();
    while (!quit) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&input, 1, 16);
        if (ready > 0) {
            char chunk[4096];
            const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
            if (got <= 0) {
                quit = true;
            } else {
                pending.append(chunk, static_cast<std::size_t>(got));
            }
        }
        for (std::size_t end; !quit && (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line.empty()) continue;
            const std::string error = run(line, quit);
            if (!error.empty()) emit({{"error", json_text(error)}, {"line", json_text(line)}});
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - last >= std::chrono::milliseconds(16)) {
            sm_app_update(std::chrono::duration<float>(now - last).count());
            watch_score();
            watch_board();
            last = now;
        }
    }
    sm_app_destroy();
    event("ended");
    return 0;
}
