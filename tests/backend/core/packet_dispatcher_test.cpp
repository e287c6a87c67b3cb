// Message-id dispatch: layered ids, general processors, the log of unprocessed messages.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "transport/PacketDispatcher.h"
#include "runtime_test_helpers.h"
#include "transport/Transport.h"

namespace {

using namespace Galewind;
using namespace runtimetest;

// Registers handlers by table: each id answers `handled` and records that it was called.
struct TableProcessor : IPacketProcessor {
    struct Row {
        uint8_t id;
        bool handled;
    };
    std::vector<Row> rows;
    // Points at the caller's list and is null until set. The row handlers use it unchecked, so it
    // must be set before a packet reaches one of them.
    std::vector<int>* calls;
    bool general = false;
    bool generalAnswer = false;
    // Has to be set whenever `general` is true, because the general processor dereferences it
    // without a check.
    std::vector<int>* generalIds = nullptr;

    void registerProcessor(PacketProcessorConfig& config) override
    {
        // Registration walks the table, so `rows` must be filled before the processor is added.
        // Each lambda copies its row, while `calls` is reached through the raw `this`, so the
        // processor has to stay alive as long as packets are dispatched to it.
        for (const Row& row : rows) {
            config.addProcessor(row.id, [this, row](std::shared_ptr<Packet>) {
                calls->push_back(row.id);
                return row.handled;
            });
        }
        // `general` is looked at here, at registration. `generalAnswer` is read when the lambda
        // runs, so a test can change the answer between two dispatches without registering again.
        if (general) {
            config.addGeneralProcessor([this](uint8_t id, std::shared_ptr<Packet>) {
                generalIds->push_back(id);
                return generalAnswer;
            });
        }
    }
};

// The packet has a null connection, so handlers in these tests must not use it. The first byte is
// the message id and the rest is the body.
std::shared_ptr<Packet> packetOf(std::vector<uint8_t> bytes)
{
    return std::make_shared<Packet>(nullptr, std::move(bytes));
}

struct PacketDispatcherFixture : ::testing::Test {
    std::shared_ptr<CapturingLogger> logger = std::make_shared<CapturingLogger>();
    // Built from `logger`, so it has to be declared after it: members are initialised in
    // declaration order.
    DefaultPacketDispatcher dispatcher{logger};
    std::vector<int> calls;
    std::vector<int> generalIds;
};

TEST_F(PacketDispatcherFixture, LayeredIdsUntilAHandlerTakesThePacket)
{
    auto processor = std::make_shared<TableProcessor>();
    // The handler for 135 declines, which makes the dispatcher read the next byte, 134, as a new
    // id. That handler takes the packet, so 7 and 8 stay unread.
    processor->rows = {{135, false}, {134, true}};
    processor->calls = &calls;
    dispatcher.addProcessor(processor);
    auto packet = packetOf({135, 134, 7, 8});
    dispatcher.dispatchPacket(packet);
    EXPECT_EQ(calls, (std::vector<int>{135, 134}));
    // Reads from the packet's own stream, so it shows where dispatching left the read position:
    // after the two ids, at the third byte.
    uint8_t next = 0;
    packet->stream.read(&next, 1);
    EXPECT_EQ(next, 7);  // the handler's payload is left in place
    EXPECT_TRUE(logger->lines().empty());
}

TEST_F(PacketDispatcherFixture, GeneralProcessorsSeeOnlyWhatNoHandlerTookWithTheLastId)
{
    auto processor = std::make_shared<TableProcessor>();
    processor->rows = {{134, true}, {135, false}};
    processor->calls = &calls;
    processor->general = true;
    processor->generalIds = &generalIds;
    dispatcher.addProcessor(processor);
    // Longer than the limit of 40 layers, so five of the 45 bytes are left over when the
    // dispatcher gives up.
    std::vector<uint8_t> declining(45, 135);
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        bool generalAnswer;
        std::vector<int> handlers;  // the ids whose handlers were called, in order
        std::vector<int> general;   // the ids the general processors were offered
        int logged;                 // "Couldn't process message" lines
    } rows[] = {
        {"taken by its handler", {134, 9}, false, {134}, {}, 0},
        {"taken by an inner layer's handler", {135, 134}, false, {135, 134}, {}, 0},
        {"no handler for the id", {150, 1}, false, {}, {150}, 1},
        {"no handler for the inner id", {135, 150}, false, {135}, {150}, 1},
        {"declined and the data ends", {135}, false, {135}, {135}, 1},
        {"declined by 40 layers", declining, false, std::vector<int>(40, 135), {135}, 1},
        {"taken by a general processor", {151}, true, {}, {151}, 0},
        {"a general processor is not asked after a handler took it", {134}, true, {134}, {}, 0},
    };
    // The cases share one dispatcher and one processor, since an id can be registered only once.
    // The recorded lists and the log are therefore emptied before each case, and the general
    // answer is switched through the processor's field.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        calls.clear();
        generalIds.clear();
        logger->clear();
        processor->generalAnswer = row.generalAnswer;
        dispatcher.dispatchPacket(packetOf(row.bytes));
        EXPECT_EQ(calls, row.handlers);
        EXPECT_EQ(generalIds, row.general);
        EXPECT_EQ(logger->count("Couldn't process message"), row.logged);
    }
}

TEST_F(PacketDispatcherFixture, UnprocessedMessageLogsItsIdAndOnlyTheLengthOfItsContents)
{
    // No processor was added, so 99 finds no handler. The three bytes after it are the contents
    // whose length is logged.
    dispatcher.dispatchPacket(packetOf({99, 0x0A, 0xFF, 0x42}));
    auto lines = logger->lines();
    // An assertion that ends the test, because the lines below index both entries.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, LogLevel::Warn);
    EXPECT_EQ(lines[0].category, "DefaultPacketDispatcher");
    EXPECT_EQ(lines[0].message, "Couldn't process message");
    EXPECT_EQ(lines[0].data, "msgId: 99");
    EXPECT_EQ(lines[1].level, LogLevel::Trace);
    EXPECT_EQ(lines[1].message, "Message contents: ");
    // The contents may be decrypted secrets: no byte of them reaches the log.
    EXPECT_EQ(lines[1].data, "length: 3");
}

TEST_F(PacketDispatcherFixture, LayerLimitAndEndOfData)
{
    auto processor = std::make_shared<TableProcessor>();
    // Both ids decline. Having two of them lets the test tell which layer was the last one read.
    processor->rows = {{1, false}, {2, false}};
    processor->calls = &calls;
    processor->general = true;
    processor->generalIds = &generalIds;
    dispatcher.addProcessor(processor);

    // 45 declining layers: the loop stops after 40 ids, the general processors get the 40th.
    std::vector<uint8_t> many;
    // Indexes 0 to 38 hold 1 and indexes 39 to 44 hold 2, so the 40th id is the first 2. A loop
    // that stopped one layer early would offer 1 to the general processor.
    for (int i = 0; i < 45; ++i) many.push_back(i < 39 ? 1 : 2);
    dispatcher.dispatchPacket(packetOf(many));
    EXPECT_EQ(calls.size(), 40u);
    EXPECT_EQ(generalIds.back(), 2);

    // The data ends after a declining layer: the old id is not dispatched again.
    calls.clear();
    generalIds.clear();
    dispatcher.dispatchPacket(packetOf({1, 2}));
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
    EXPECT_EQ(generalIds, (std::vector<int>{2}));

    calls.clear();
    logger->clear();
    // With no byte to read, no handler is called and the id is reported as 0 with a length of 0.
    dispatcher.dispatchPacket(packetOf({}));
    EXPECT_TRUE(calls.empty());
    auto lines = logger->lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].data, "msgId: 0");
    EXPECT_EQ(lines[1].data, "length: 0");
}

TEST_F(PacketDispatcherFixture, SecondHandlerForAnIdIsRefused)
{
    auto first = std::make_shared<TableProcessor>();
    first->rows = {{58, true}};
    first->calls = &calls;
    auto second = std::make_shared<TableProcessor>();
    // The order matters: 59 is registered before 58 clashes and throws. Adding a processor is not
    // undone on failure, so 59 stays registered, which the last dispatch of this test relies on.
    second->rows = {{59, true}, {58, false}};
    second->calls = &calls;
    dispatcher.addProcessor(first);
    try {
        dispatcher.addProcessor(second);
        // Reached only if no exception came. Without it the test would pass when the clash goes
        // unnoticed.
        FAIL() << "accepted a second handler";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "An handler is already registered for id 58.");
    }
    dispatcher.dispatchPacket(packetOf({58}));
    EXPECT_EQ(calls, (std::vector<int>{58}));  // the first handler stayed
    // What the refused processor registered before the clash is dispatched to.
    dispatcher.dispatchPacket(packetOf({59}));
    EXPECT_EQ(calls, (std::vector<int>{58, 59}));
}

TEST_F(PacketDispatcherFixture, ThrowingHandlerEndsTheDispatch)
{
    struct Thrower : IPacketProcessor {
        void registerProcessor(PacketProcessorConfig& config) override
        {
            // The return type is spelled out because a body that only throws would be deduced as
            // returning void, which does not fit a handler that answers with a bool.
            config.addProcessor(3, [](std::shared_ptr<Packet>) -> bool { throw std::runtime_error("bad"); });
        }
    };
    dispatcher.addProcessor(std::make_shared<Thrower>());
    // The dispatcher lets the handler's exception through to its caller instead of treating the
    // message as unprocessed.
    EXPECT_THROW(dispatcher.dispatchPacket(packetOf({3})), std::runtime_error);
}

TEST(FormatBytes, HexAndDecimalSpacedOrNot)
{
    const uint8_t bytes[] = {0x0A, 0xFF, 0x00, 7};
    struct Case {
        // How many of the four bytes above are formatted, counted from the first.
        std::size_t length;
        bool hex;
        bool spaced;
        const char* text;
    };
    // Hex pads each byte to two digits with zeros. Spaced decimal pads to a width of two with
    // blanks, so 0 after 255 gives two spaces, while 255 simply takes three characters. A length
    // of 0 gives an empty text.
    const Case cases[] = {
        {2, true, true, "0A FF"},   {2, true, false, "0AFF"}, {4, true, true, "0A FF 00 07"},
        {4, false, true, "10 255  0  7"}, {1, false, false, "10"},  {0, true, true, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatBytes(bytes, c.length, c.hex, c.spaced), c.text);
    }
}

}  // namespace
