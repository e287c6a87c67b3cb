// Exceptions, the logging interface and type ids.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "foundation/Exceptions.h"
#include "foundation/Logger.h"
#include "foundation/TypeId.h"

namespace Galewind {
// Declared but never defined: the type-id tests only use the name as a template argument, so an
// incomplete type is enough. Its name starts with the whole of ILogger's, so the final inequality
// check would fail if ids were built from a name cut short at that prefix.
class ILoggerProbe;
namespace Party::details {
class PartyService;
}
}  // namespace Galewind
struct GlobalProbe;

namespace {

using namespace Galewind;

TEST(Exceptions, TextsAndCopies)
{
    EXPECT_STREQ(ObjectDeletedException("Scene").what(), "object_deleted: Scene");
    // An empty name still gives the full prefix, trailing blank included.
    EXPECT_STREQ(ObjectDeletedException("").what(), "object_deleted: ");
    EXPECT_STREQ(DependencyResolutionException("Dependency not found").what(), "Dependency not found");

    // Stored in a task and rethrown to a waiter: the copy keeps its text and its family.
    std::exception_ptr stored = std::make_exception_ptr(ObjectDeletedException("Client"));
    try {
        std::rethrow_exception(stored);
    } catch (const GalewindException& e) {
        EXPECT_STREQ(e.what(), "object_deleted: Client");
    }
    // Rethrowing does not use up the stored pointer, so the same exception can be caught a second
    // time, now through the standard base class.
    try {
        std::rethrow_exception(stored);
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "object_deleted: Client");
    }
    const ObjectDeletedException original("ApiClient");
    const ObjectDeletedException copy(original);
    EXPECT_STREQ(copy.what(), original.what());
}

TEST(Exceptions, InnerMessage)
{
    // An empty inner text keeps its brackets and label, so the result still shows that an inner
    // exception existed.
    EXPECT_EQ(formatInnerExceptionMessage("M", std::runtime_error("")), "M [Inner exception message: ]");
    EXPECT_EQ(formatInnerExceptionMessage("An exception was thrown", std::runtime_error("no ticket")),
              "An exception was thrown [Inner exception message: no ticket]");
}

struct Entry {
    LogLevel level;
    std::string category, message, data;
};

// Overrides only the four-text form, so whatever the short forms produce ends up in entries. The
// using-declaration keeps those short overloads visible here, since the override would otherwise
// hide them.
class RecordingLogger : public ILogger {
public:
    using ILogger::log;
    void log(LogLevel level, const std::string& category, const std::string& message, const std::string& data) override
    {
        entries.push_back({level, category, message, data});
    }
    std::vector<Entry> entries;
};

TEST(Logger, ShortFormsReachTheFourTextForm)
{
    RecordingLogger logger;
    // Calls through the base reference pick a short overload from ILogger, which then reaches the
    // override by virtual dispatch.
    ILogger& base = logger;
    base.log(std::runtime_error("T"));
    base.log(LogLevel::Warn, "p2p", "M", std::runtime_error("T"));
    base.log(std::string("M"));
    // Must stop the test on a wrong count, because the loop below indexes three entries.
    ASSERT_EQ(logger.entries.size(), 3u);
    const Entry expected[] = {
        {LogLevel::Error, "Exception", "T", ""},
        {LogLevel::Warn, "p2p", "M", "Exception: T"},
        {LogLevel::Debug, "", "M", ""},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(logger.entries[i].level, expected[i].level) << i;
        EXPECT_EQ(logger.entries[i].category, expected[i].category) << i;
        EXPECT_EQ(logger.entries[i].message, expected[i].message) << i;
        EXPECT_EQ(logger.entries[i].data, expected[i].data) << i;
    }
}

TEST(Logger, LevelTextsAndNullLogger)
{
    const char* texts[] = {"Fatal", "Error", "Warn ", "Info ", "Debug", "Trace"};
    // Ties the enumerator values 0 to 5 to this order of texts. "Warn " and "Info " are padded to
    // five characters like the rest.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(logLevelText(static_cast<LogLevel>(i)), texts[i]);
    }
    // Values just outside either end of the range give an empty text.
    EXPECT_EQ(logLevelText(static_cast<LogLevel>(6)), "");
    EXPECT_EQ(logLevelText(static_cast<LogLevel>(-1)), "");

    auto first = NullLogger::instance();
    auto second = NullLogger::instance();
    ASSERT_TRUE(first);
    EXPECT_EQ(first.get(), second.get());
    first->log(std::runtime_error("discarded"));
    first->log(LogLevel::Trace, "c", "m", "d");
}

TEST(TypeIds, NamesAndHashes)
{
    EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cull);  // published FNV-1a test vector
    EXPECT_EQ(fnv1a64("Galewind::ILogger"), 0xf16f0e9aa0c595b7ull);

    EXPECT_EQ(typeName<ILogger>(), "Galewind::ILogger");
    EXPECT_EQ(typeId<ILogger>(), 0xf16f0e9aa0c595b7ull);
    // Repeats the check at compile time, so typeId must stay usable in constant expressions.
    static_assert(typeId<ILogger>() == 0xf16f0e9aa0c595b7ull);
    EXPECT_EQ(typeName<Party::details::PartyService>(), "Galewind::Party::details::PartyService");
    EXPECT_EQ(typeName<GlobalProbe>(), "GlobalProbe");
    EXPECT_EQ(typeName<std::vector<int>>(), "std::vector<int>");
    EXPECT_NE(typeId<ILogger>(), typeId<ILoggerProbe>());
}

TEST(TypeIds, KeywordAndBlankStripping)
{
    // The name starts after "T =", loses leading blanks and a class or struct keyword, and ends at
    // a semicolon or the signature's closing bracket. Brackets inside the name survive: "int [4]]"
    // gives "int [4]". Without the marker the result is empty.
    const std::pair<const char*, const char*> cases[] = {
        {"const char* f() [with T = Galewind::ILogger]", "Galewind::ILogger"},
        {"f() [with T = class Galewind::Client; X = int]", "Galewind::Client"},
        {"f() [with T =  struct Galewind::Route]", "Galewind::Route"},
        {"f() [with T = std::map<int, std::vector<int> >]", "std::map<int, std::vector<int> >"},
        {"f() [with T = int [4]]", "int [4]"},
        {"no marker", ""},
    };
    for (const auto& [signature, name] : cases) {
        EXPECT_EQ(details::typeNameFromSignature(signature), name) << signature;
    }
}

}  // namespace
