// The storefront stand-in's game language setting.
#include <gtest/gtest.h>

#include <cstdlib>

#include "storefront/storefront.h"

// The setting is changed between calls in one process: unset and empty both give english, and
// another value comes back as it was set.
TEST(StorefrontLanguage, FromSettingWithEnglishDefault) {
    unsetenv("MF2_STOREFRONT_LANGUAGE");
    EXPECT_STREQ(sf_game_language(), "english");
    setenv("MF2_STOREFRONT_LANGUAGE", "", 1);
    EXPECT_STREQ(sf_game_language(), "english");
    setenv("MF2_STOREFRONT_LANGUAGE", "japanese", 1);
    EXPECT_STREQ(sf_game_language(), "japanese");
    unsetenv("MF2_STOREFRONT_LANGUAGE");
}
