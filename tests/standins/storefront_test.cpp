// The storefront stand-in: start-up, failure setting, callbacks pumped on the caller's thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "storefront/storefront.h"

namespace {

TEST(Storefront, StartFailsWhenSetTo) {
    struct Case { const char* value; bool starts; };
    // Null stands for an unset variable. Empty and "0" leave the start working, while other text
    // such as "yes" makes it fail. The variable has to be read at each sf_init, and sf_shutdown is
    // also called after a failed start.
    for (Case c : {Case{nullptr, true}, Case{"", true}, Case{"0", true}, Case{"1", false}, Case{"yes", false}}) {
        if (c.value) setenv("MF2_STOREFRONT_FAIL", c.value, 1); else unsetenv("MF2_STOREFRONT_FAIL");
        EXPECT_EQ(sf_init(), c.starts) << (c.value ? c.value : "(unset)");
        sf_shutdown();
    }
    unsetenv("MF2_STOREFRONT_FAIL");
}

struct Seen { std::vector<int> ids; std::vector<int> active; };
void record(void* user, int32_t id, const void* payload) {
    auto* s = static_cast<Seen*>(user);
    s->ids.push_back(id);
    if (payload) s->active.push_back(static_cast<const sf_overlay_activated_t*>(payload)->active);
}

TEST(Storefront, CallbacksArriveOnlyWhenPumped) {
    ASSERT_TRUE(sf_init());
    Seen seen;
    int32_t h = sf_register_callback(SF_CB_OVERLAY_ACTIVATED, record, &seen);
    ASSERT_NE(h, 0);
    sf_overlay_activated_t on{1};
    // Posted from another thread and joined before the check, so a callback delivered at once
    // would already be in seen.ids.
    std::thread other([&] { sf_post_callback(SF_CB_OVERLAY_ACTIVATED, &on, sizeof on); });
    other.join();
    sf_post_callback(SF_CB_USER_STATS_RECEIVED, nullptr, 0);  // nobody listens
    EXPECT_TRUE(seen.ids.empty());
    sf_run_callbacks();
    EXPECT_EQ(seen.ids, std::vector<int>{SF_CB_OVERLAY_ACTIVATED});
    EXPECT_EQ(seen.active, std::vector<int>{1});
    sf_unregister_callback(h);
    // Posted after the unregister, so the pump must leave the count at 1.
    sf_post_callback(SF_CB_OVERLAY_ACTIVATED, &on, sizeof on);
    sf_run_callbacks();
    EXPECT_EQ(seen.ids.size(), 1u);
    // Without a function the handle is 0, the value a good registration never returned above.
    EXPECT_EQ(sf_register_callback(1, nullptr, nullptr), 0);
    sf_shutdown();
}

TEST(Storefront, AppIdSetting) {
    unsetenv("MF2_STOREFRONT_APP_ID");
    EXPECT_EQ(sf_app_id(), 480u);
    setenv("MF2_STOREFRONT_APP_ID", "12345", 1);
    EXPECT_EQ(sf_app_id(), 12345u);
    // The whole text has to be a number: "12x" falls back to 480 and is not read as 12.
    setenv("MF2_STOREFRONT_APP_ID", "12x", 1);
    EXPECT_EQ(sf_app_id(), 480u);
    unsetenv("MF2_STOREFRONT_APP_ID");
}

}  // namespace
