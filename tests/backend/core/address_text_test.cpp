// A RakNet system address as text: the host, the delimiter and the port, in the caller's own
// buffer, so that threads formatting at once each get their own address.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "raknet/AddressText.h"

namespace {

using Galewind::addressText;

RakNet::SystemAddress systemAddressOf(const char* host, unsigned short port)
{
    RakNet::SystemAddress address;
    EXPECT_TRUE(address.FromStringExplicitPort(host, port));
    return address;
}

TEST(AddressText, FormatsHostDelimiterAndPort)
{
    struct Case {
        const char* host;
        unsigned short port;
        bool writePort;
        char delimiter;
        const char* text;
    };
    const Case cases[] = {
        {"192.0.2.7", 61000, true, ':', "192.0.2.7:61000"},
        {"192.0.2.7", 61000, true, '|', "192.0.2.7|61000"},
        {"192.0.2.7", 61000, false, ':', "192.0.2.7"},
        {"127.0.0.1", 1, true, ':', "127.0.0.1:1"},
        {"2001:db8:63b3:1::3490", 443, true, '|', "2001:db8:63b3:1::3490|443"},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 65535, true, '|',
         "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff|65535"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(addressText(systemAddressOf(c.host, c.port), c.writePort, c.delimiter), c.text);
    }
}

// Each thread formats its own address over and over; a text shared between callers (as in a
// static ring of buffers) would hand one thread another's address.
TEST(AddressText, ThreadsFormattingAtOnceEachGetTheirOwnAddress)
{
    constexpr int threads = 12;
    std::atomic<int> wrong{0};
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        running.emplace_back([t, &wrong] {
            const std::string host = "198.51.100." + std::to_string(t + 1);
            const RakNet::SystemAddress address = systemAddressOf(host.c_str(), static_cast<unsigned short>(50000 + t));
            const std::string expected = host + "|" + std::to_string(50000 + t);
            for (int i = 0; i < 2000; ++i) {
                if (addressText(address, true, '|') != expected) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : running) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
