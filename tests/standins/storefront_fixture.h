// A storefront stand-in started on a shared folder of the test's own, as a chosen user, with its
// notices and callbacks recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "storefront/storefront.h"
#include "support/test_support.h"

namespace sftest {

// Runs one storefront user at a time inside the test process and turns untyped C payloads into
// typed results. Broadcast callbacks are appended to a process-wide list, while a call result is
// written into the Delivery passed as its user pointer. SetUp points the environment at a new
// folder, empties both recorded lists, hooks the log and starts user 1001. start_as changes the
// user but keeps the folder, so files written by one user are there for the next. TearDown stops
// the storefront before it resets the environment.
struct Delivery {
    int32_t id = 0;
    std::vector<uint8_t> payload;
    bool io_failure = false;
    // A size mismatch fails the test without ending it and returns a zeroed T, so later field
    // checks read 0.
    template <class T>
    T as() const {
        T value{};
        EXPECT_EQ(payload.size(), sizeof(T));
        if (payload.size() == sizeof(T)) std::memcpy(&value, payload.data(), sizeof(T));
        return value;
    }
};

// The static local gives one list to all files that include this header, and the log lambda can
// reach it without a capture.
inline std::vector<std::string>& notices() {
    static std::vector<std::string> lines;
    return lines;
}

inline std::vector<Delivery>& callbacks() {
    static std::vector<Delivery> seen;
    return seen;
}

inline void record_callback(void*, int32_t id, const void* payload) {
    Delivery d;
    d.id = id;
    const auto* p = static_cast<const uint8_t*>(payload);
    // A callback carries no length, so the id decides it. Another id gives 0 bytes, which as()
    // then reports as a mismatch.
    size_t size = id == SF_CB_AUTH_TICKET_RESPONSE       ? sizeof(sf_auth_ticket_response_t)
                  : id == SF_CB_GAME_LOBBY_JOIN_REQUESTED ? sizeof(sf_game_lobby_join_requested_t)
                  : id == SF_CB_LOBBY_ENTER               ? sizeof(sf_lobby_enter_t)
                  : id == SF_CB_LOBBY_DATA_UPDATE         ? sizeof(sf_lobby_data_update_t)
                                                          : 0;
    if (p) d.payload.assign(p, p + size);
    callbacks().push_back(std::move(d));
}

inline void record_call(void* user, int32_t id, const void* payload, bool io_failure) {
    auto* d = static_cast<Delivery*>(user);
    d->id = id;
    // An id other than these two is copied as a match list, so a new kind of call result needs its
    // own size here.
    size_t size = id == SF_CB_LOBBY_CREATED ? sizeof(sf_lobby_created_t)
                  : id == SF_CB_LOBBY_ENTER ? sizeof(sf_lobby_enter_t)
                                            : sizeof(sf_lobby_match_list_t);
    const auto* p = static_cast<const uint8_t*>(payload);
    d->payload.assign(p, p + size);
    d->io_failure = io_failure;
}

struct SharedStorefront : ::testing::Test {
    mf2test::TempDir dir;
    std::string shared = dir.file("shared");
    std::string saved_shared;
    std::vector<int32_t> handles;

    void SetUp() override {
        if (const char* v = std::getenv("MF2_STOREFRONT_SHARED")) saved_shared = v;
        setenv("MF2_STOREFRONT_SHARED", shared.c_str(), 1);
        unsetenv("MF2_STOREFRONT_FRIENDS");
        unsetenv("MF2_STOREFRONT_FAULTS");
        notices().clear();
        callbacks().clear();
        sf_set_log([](void*, const char* line) { notices().push_back(line); }, nullptr);
        start_as(1001);
    }
    void TearDown() override {
        stop();
        sf_set_log(nullptr, nullptr);
        setenv("MF2_STOREFRONT_SHARED", saved_shared.c_str(), 1);
        unsetenv("MF2_STOREFRONT_USER");
        unsetenv("MF2_STOREFRONT_FRIENDS");
        unsetenv("MF2_STOREFRONT_FAULTS");
    }
    void stop() {
        for (int32_t h : handles) sf_unregister_callback(h);
        // start_as stops first too, so emptying the list keeps a handle from being unregistered
        // twice.
        handles.clear();
        sf_shutdown();
    }
    // Runs the stand-in as another user, on the same folder.
    void start_as(uint32_t account, const char* friends = nullptr) {
        stop();
        setenv("MF2_STOREFRONT_USER", std::to_string(account).c_str(), 1);
        if (friends) setenv("MF2_STOREFRONT_FRIENDS", friends, 1);
        else unsetenv("MF2_STOREFRONT_FRIENDS");
        ASSERT_TRUE(sf_init());
        for (int32_t id : {SF_CB_AUTH_TICKET_RESPONSE, SF_CB_GAME_LOBBY_JOIN_REQUESTED, SF_CB_LOBBY_ENTER,
                           SF_CB_LOBBY_DATA_UPDATE})
            handles.push_back(sf_register_callback(id, record_callback, nullptr));
    }
    // The result of an asynchronous call, delivered by the next pump.
    static Delivery await(sf_call_t call) {
        Delivery d;
        EXPECT_NE(call, 0u);
        EXPECT_TRUE(sf_register_call_result(call, record_call, &d));
        sf_run_callbacks();
        // The binding points at a local, so it must go before the return even when the pump
        // delivered nothing.
        sf_unregister_call_result(call);
        return d;
    }
    static uint64_t create(int32_t type, int32_t limit) {
        auto r = await(sf_matchmaking()->create_lobby(type, limit)).as<sf_lobby_created_t>();
        EXPECT_EQ(r.result, SF_RESULT_OK);
        return r.lobby;
    }
    static uint32_t enter(uint64_t lobby) {
        return await(sf_matchmaking()->join_lobby(lobby)).as<sf_lobby_enter_t>().response;
    }
    std::string lobby_path(uint64_t lobby) const { return shared + "/lobby." + std::to_string(lobby); }
};

}  // namespace sftest
