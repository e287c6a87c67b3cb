#include <gtest/gtest.h>

#include <string>

#include "client/Client.h"

namespace {

TEST(SceneConfirmationVersion, FromSevenZeroThreeOn)
{
    const struct {
        const char* version;
        bool confirms;
    } cases[] = {
        {"7.0.3", true},     {"7.0.2", false},       {"7.0.2.9", false},    {"7.1", true},
        {"8", true},         {"7.0.3.1-rc", true},   {"7.0.3-beta", true},  {"", false},
        {"6.9.9.9", false},  {"7.0.10", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Galewind::confirmsSceneConnection(c.version), c.confirms) << "\"" << c.version << "\"";
    }
}

}  // namespace
