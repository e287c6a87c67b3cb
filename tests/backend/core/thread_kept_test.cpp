// Values kept per thread, asked for again after the thread's kept values were destroyed: on the
// main thread at exit, from a static destructor (a client destroyed then still sends its close).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ThreadKept.h"
#include "transport/SendPath.h"

namespace {

using namespace Galewind;

struct Counter {
    int uses = 0;
};

// Destroyed after the main thread's kept values: it reports what a kept value and a send give then.
struct AtExit {
    ~AtExit()
    {
        const bool kept = ThreadKept<Counter>::get() != nullptr;
        const std::vector<uint8_t> wire =
            writeOutgoingMessage(nullptr, "", [](obytestream& stream) { stream << uint8_t(7) << uint8_t(8); },
                                 SendMetadata());
        std::fprintf(stderr, "at exit: kept %d, sent %zu bytes\n", kept ? 1 : 0, wire.size());
        std::fflush(stderr);
    }
};

void useThenExit()
{
    ThreadKept<Counter>::get()->uses++;
    writeOutgoingMessage(nullptr, "", [](obytestream& stream) { stream << uint8_t(1); }, SendMetadata());
    static AtExit atExit;  // registered after the kept values, so destroyed after them
    std::exit(0);
}

}  // namespace

TEST(ThreadKept, AValueIsTheThreadsOwnAndKeptAcrossCalls)
{
    ThreadKept<Counter>::get()->uses = 0;
    ThreadKept<Counter>::get()->uses++;
    EXPECT_EQ(ThreadKept<Counter>::get()->uses, 1);
    int other = -1;
    std::thread([&other] { other = ThreadKept<Counter>::get()->uses; }).join();
    EXPECT_EQ(other, 0) << "a new thread starts with a value of its own";
}

TEST(ThreadKept, AfterTheThreadsValuesAreGoneASendAtExitStillWorks)
{
    // The child runs this test alone in a fresh start of the program: a child forked from this
    // process would inherit the locks other threads hold now, and its exit runs the destructors of
    // what the earlier tests left (a dispatcher's stop there waited for ever on such a lock).
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(useThenExit(), testing::ExitedWithCode(0), "at exit: kept 0, sent 2 bytes");
    GTEST_FLAG_SET(death_test_style, style);
}
