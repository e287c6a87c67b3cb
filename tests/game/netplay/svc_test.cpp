// The service table's defaults: what the offline game sees from every slot.
#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

#include "modes/menu_main.h"
#include "modes/menu_versus.h"
#include "modes/olmenu_screens.h"
#include "netplay/svc.h"

namespace {

// Each slot's offline default (slots 6 to 8 do nothing until net play installs them).
enum stub_t { nop, zero, one, two, six, fail, false_, true_, empty_text, none };
// The expected side of the table test, written out by hand, so a changed default in the service
// table shows as a mismatch. Entries must run in slot order without gaps, because the test finds
// slot n at index n minus SVC_FIRST_ENTRY: slot 18 sits at index 12.
const struct {
    int slot;
    stub_t stub;
} kDefaults[] = {
    {6, nop}, {7, nop}, {8, nop}, {9, nop}, {10, nop}, {11, false_}, {12, nop}, {13, nop}, {14, nop},
    {15, one}, {16, false_}, {17, zero}, {18, six}, {19, zero}, {20, false_}, {21, zero}, {22, nop},
    {23, nop}, {24, zero}, {25, false_}, {26, zero}, {27, one}, {28, one}, {29, nop}, {30, false_},
    {31, false_}, {32, zero}, {33, false_}, {34, zero}, {35, false_}, {36, nop}, {37, nop}, {38, zero},
    {39, false_}, {40, zero}, {41, zero}, {42, nop}, {43, false_}, {44, nop}, {45, nop}, {46, nop},
    {47, nop}, {48, nop}, {49, nop}, {50, nop}, {51, zero}, {52, zero}, {53, nop}, {54, nop}, {55, nop},
    {56, false_}, {57, zero}, {58, nop}, {59, nop}, {60, false_}, {61, false_}, {62, false_}, {63, none},
    {64, false_}, {65, nop}, {66, false_}, {67, false_}, {68, false_}, {69, nop}, {70, true_}, {71, nop},
    {72, nop}, {73, false_}, {74, nop}, {75, nop}, {76, nop}, {77, nop}, {78, nop}, {79, nop}, {80, false_},
    {81, nop}, {82, zero}, {83, zero}, {84, empty_text}, {85, nop}, {86, false_}, {87, false_},
    {88, false_}, {89, zero}, {90, nop}, {91, zero}, {92, nop}, {93, zero}, {94, false_}, {95, false_},
    {96, false_}, {97, nop}, {98, false_}, {99, false_}, {100, false_}, {101, nop}, {102, false_},
    {103, nop}, {104, false_}, {105, nop}, {106, nop}, {107, zero}, {108, zero}, {109, false_}, {110, zero},
    {111, fail}, {112, false_}, {113, false_}, {114, nop}, {115, false_}, {116, nop}, {117, nop},
    {118, zero}, {119, zero}, {120, nop}, {121, nop}, {122, nop}, {123, nop}, {124, zero}, {125, two},
    {126, nop}, {127, one}, {128, nop}, {129, one}, {130, nop}, {131, false_}, {132, false_}, {133, false_},
    {134, false_}, {135, nop}, {136, nop}, {137, nop}, {138, nop}, {139, nop}, {140, nop}, {141, nop},
    {142, false_}, {143, false_}, {144, false_}, {145, false_}, {146, nop}, {147, zero}, {148, nop},
    {149, nop}, {150, false_}, {151, nop}, {152, nop},
};

// What a slot did when called with harmless arguments: numbers 0, every pointer into one
// sentinel-filled buffer, so a default that writes through a pointer shows.
struct answer_t {
    bool no_function = false;
    // Stays false for a void function as well as for an empty slot, which is how a default
    // returning 0 is told apart from one returning nothing.
    bool has_result = false;
    int64_t value = 0;  // a pointer result counts as 1 when it is not null
    bool text_result = false;
    const char* text = nullptr;
    // Starts true so that an empty slot, where nothing is called, still passes the check made for
    // each slot.
    bool arguments_untouched = true;
};

// Aligned to 16 because probes hand its address out as pointers to other types.
alignas(16) uint8_t sentinel[512];

template <typename T>
T argument() {
    if constexpr (std::is_pointer_v<T>) return reinterpret_cast<T>(sentinel);
    else return T{};
}

// R and A are deduced from the slot's own function pointer type, so one template serves every
// signature and builds one harmless argument per parameter.
template <typename R, typename... A>
answer_t call(R (*fn)(A...)) {
    answer_t a;
    // A slot may hold a null pointer, as slot 63 does by default; calling it would crash, so this
    // is reported as an answer of its own.
    if (!fn) {
        a.no_function = true;
        return a;
    }
    // Refilled before each call, so a write by one default is not blamed on the next.
    std::memset(sentinel, 0xA5, sizeof sentinel);
    if constexpr (std::is_void_v<R>) {
        fn(argument<A>()...);
    } else {
        R r = fn(argument<A>()...);
        a.has_result = true;
        // This test must come before the general pointer one, since const char* is a pointer too
        // and would otherwise be reduced to 0 or 1 and lose its text.
        if constexpr (std::is_same_v<R, const char*>) {
            a.text_result = true;
            a.text = r;
        } else if constexpr (std::is_pointer_v<R>) {
            a.value = r != nullptr;
        } else {
            a.value = static_cast<int64_t>(r);
        }
    }
    for (uint8_t b : sentinel) a.arguments_untouched = a.arguments_untouched && b == 0xA5;
    return a;
}

// The lambda captures nothing, so it converts to the plain function pointer in kProbes. It reads
// svc_table when run, not when the array is built, and so sees the table as svc_reset_defaults
// left it.
#define SVC_PROBE(slot, name, result, args, stub) {slot, #name, [] { return call(svc_table.name); }},
const struct {
    int slot;
    const char* name;
    answer_t (*probe)();
} kProbes[] = {SVC_SLOTS(SVC_PROBE)};
#undef SVC_PROBE

// Every one of the 147 entries answers with its offline default before installation.
TEST(ServiceTable, EverySlotHoldsItsDefault) {
    svc_reset_defaults();
    // Both lengths are asserted before the loop, since a short array would be read past its end.
    ASSERT_EQ(sizeof kDefaults / sizeof kDefaults[0], size_t(SVC_SLOT_COUNT - SVC_FIRST_ENTRY));
    ASSERT_EQ(sizeof kProbes / sizeof kProbes[0], size_t(SVC_SLOT_COUNT - SVC_FIRST_ENTRY));
    for (int i = 0; i < SVC_SLOT_COUNT - SVC_FIRST_ENTRY; ++i) {
        const int slot = kDefaults[i].slot;
        ASSERT_EQ(slot, SVC_FIRST_ENTRY + i) << "the table lists every slot once, in order";
        ASSERT_EQ(kProbes[i].slot, slot);
        const answer_t a = kProbes[i].probe();
        SCOPED_TRACE(testing::Message() << "slot " << slot << " " << kProbes[i].name);
        EXPECT_TRUE(a.arguments_untouched);
        switch (kDefaults[i].stub) {
        case none: EXPECT_TRUE(a.no_function); break;
        // has_result is not checked here, so a void function passes with value still at its
        // initial 0.
        case nop:
            EXPECT_FALSE(a.no_function);
            EXPECT_EQ(a.value, 0);
            EXPECT_EQ(a.text, nullptr);
            break;
        case empty_text:
            ASSERT_TRUE(a.text_result);
            ASSERT_NE(a.text, nullptr);
            EXPECT_STREQ(a.text, "");
            break;
        default: {
            // zero and false answer 0, one and true 1, two 2, six 6, fail -1.
            static const int64_t kValues[] = {0, 0, 1, 2, 6, -1, 0, 1};
            EXPECT_TRUE(a.has_result);
            // Indexed by the enum's own order, so stub_t and kValues must change together: fail is
            // 5 and picks -1. The enumerators empty_text and none lie past the array's end and
            // need their own cases above.
            EXPECT_EQ(a.value, kValues[kDefaults[i].stub]);
        }
        }
    }
}

TEST(ServiceTable, DataCellsAndSlotNumbers) {
    // The table is shared by the tests, so each resets it and depends on no running order.
    svc_reset_defaults();
    // Where the game steps back to the menus, by game mode: the main menu, the online hub, the versus menu.
    EXPECT_EQ(svc_table.back_screen[0], &menu_main_screen);
    EXPECT_EQ(svc_table.back_screen[1], &olmenu_hub_screen);
    EXPECT_EQ(svc_table.back_screen[2], &menu_versus_screen);
    EXPECT_STREQ(svc_table.score_format, "%6d / %4d");
    EXPECT_STREQ(svc_table.sample_name[1], "WWWWWWWWWWWWWWWW");
    // Spot checks along the numbering: a slot inserted or removed ahead of one of these names
    // would shift its number.
    EXPECT_EQ(SVC_SLOT_OF(start), 6u);
    EXPECT_EQ(SVC_SLOT_OF(party_platform_invite), 63u);
    EXPECT_EQ(SVC_SLOT_OF(netplay_frame_advance), 109u);
    EXPECT_EQ(SVC_SLOT_OF(stats_count_result), 152u);
}

}  // namespace
