// The audio stand-in's bank reader: round trip, and truncated, oversized and corrupt files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "support/test_support.h"

namespace {

// Builds two tiny banks in memory, one of buses and events and one of path names, serialises them
// and gives the bytes to the bank reader whole, cut short or with one field spoiled. The spoiling
// writes at fixed offsets, so the contents built here and those offsets must change together. The
// last test does the same through files and a sound system, where an event is looked up by path
// and needs its name in the strings bank.
au_bank_data_t small_master() {
    au_bank_data_t b;
    b.strings = false;
    b.bus_ids = {au_path_id("bus:/"), au_path_id("bus:/SFX")};
    for (int i = 0; i < 2; ++i) {
        au_bank_event_t e;
        e.id = au_path_id(i ? "event:/b" : "event:/a");
        e.bus = static_cast<uint8_t>(i);
        e.flags = static_cast<uint8_t>(i);
        e.volume = 0.5f;
        e.params = 1;
        // At this rate ten seconds are 80000 samples, the limit that the sample count cases below
        // are measured against.
        e.rate = 8000;
        e.samples = {1, -2, 300, -32768, 32767};
        b.events.push_back(e);
    }
    return b;
}

// Names event:/a but not event:/b, which small_master() does hold; the load test relies on that
// gap.
au_bank_data_t small_strings() {
    au_bank_data_t b;
    b.strings = true;
    // The + 1 keeps each path's terminating zero as part of the stored name.
    for (const char* p : {"bus:/", "event:/a"}) b.names.emplace_back(au_path_id(p), std::vector<char>(p, p + std::strlen(p) + 1));
    return b;
}

bool parses(const std::vector<uint8_t>& bytes) {
    au_bank_data_t out;
    return au_bank_parse(bytes.data(), bytes.size(), &out);
}

// Offsets in small_master()'s bytes.
enum { BUS_COUNT = 8, EVENT_COUNT = 20, EV0 = 24, EV0_BUS = EV0 + 4, EV0_VOLUME = EV0 + 6, EV0_PARAMS = EV0 + 10,
       // The event count follows the bus count and two four-byte bus ids: 8 + 4 + 2 * 4 = 20. One
       // more bus in small_master() would move it and everything after it by 4.
       EV0_RATE = EV0 + 11, EV0_COUNT = EV0 + 15 };

// Copies with memcpy because fields are packed: EV0_RATE is 35, no multiple of 4. The four bytes
// from `at` must already exist.
void bank_put_u32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }

TEST(AudioBank, RoundTripKeepsEverything) {
    for (const au_bank_data_t& in : {small_master(), small_strings()}) {
        auto bytes = au_bank_serialise(in);
        au_bank_data_t out;
        ASSERT_TRUE(au_bank_parse(bytes.data(), bytes.size(), &out));
        // Comparing serialised bytes covers the fields at once, but a field the serialiser itself
        // dropped would go unnoticed, so the samples are also compared directly below.
        EXPECT_EQ(au_bank_serialise(out), bytes);
        EXPECT_EQ(out.strings, in.strings);
    }
    au_bank_data_t out;
    auto bytes = au_bank_serialise(small_master());
    au_bank_parse(bytes.data(), bytes.size(), &out);
    EXPECT_EQ(out.events[0].samples, (std::vector<int16_t>{1, -2, 300, -32768, 32767}));
}

TEST(AudioBank, EveryTruncationIsRejected) {
    for (const au_bank_data_t& in : {small_master(), small_strings()}) {
        auto bytes = au_bank_serialise(in);
        // Starts at 0, so an empty input must be refused too.
        for (size_t n = 0; n < bytes.size(); ++n) {
            std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(n));
            EXPECT_FALSE(parses(cut)) << n;
        }
    }
}

TEST(AudioBank, CorruptFieldsAreRejected) {
    const auto good = au_bank_serialise(small_master());
    // Guards the offsets: if the layout shifts, this stops the test before the cases spoil the
    // wrong bytes.
    ASSERT_EQ(good[EV0_PARAMS], 1);
    const float nan = std::nanf("");
    uint32_t nan_bits;
    std::memcpy(&nan_bits, &nan, 4);
    const struct {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> spoil;
    } cases[] = {
        {"magic", [](auto& b) { b[0] = 'X'; }},
        {"version", [](auto& b) { bank_put_u32(b, 4, 2); }},
        {"bus count huge", [](auto& b) { bank_put_u32(b, BUS_COUNT, 0xFFFFFFFF); }},
        {"event count huge", [](auto& b) { bank_put_u32(b, EVENT_COUNT, 0x7FFFFFFF); }},
        {"event count one more", [](auto& b) { bank_put_u32(b, EVENT_COUNT, 3); }},
        {"bus index out of range", [](auto& b) { b[EV0_BUS] = 2; }},
        {"volume not a number", [&](auto& b) { bank_put_u32(b, EV0_VOLUME, nan_bits); }},
        {"nine parameters", [](auto& b) { b[EV0_PARAMS] = 9; }},
        {"rate zero", [](auto& b) { bank_put_u32(b, EV0_RATE, 0); }},
        {"more than ten seconds", [](auto& b) { bank_put_u32(b, EV0_COUNT, 80001); }},
        {"sample count past the end", [](auto& b) { bank_put_u32(b, EV0_COUNT, 70000); }},
        {"trailing byte", [](auto& b) { b.push_back(0); }},
    };
    // Each case spoils a fresh copy, so a rejection comes from that one fault. For instance, bus
    // index 2 is the first invalid one with two buses, and 70000 samples are within ten seconds
    // but need 140000 bytes.
    for (const auto& c : cases) {
        auto bytes = good;
        c.spoil(bytes);
        EXPECT_FALSE(parses(bytes)) << c.what;
    }
    auto strings = au_bank_serialise(small_strings());
    const struct {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> spoil;
    } string_cases[] = {
        {"id does not match the path", [](auto& b) { b[12] ^= 1; }},
        {"empty path", [](auto& b) { b[16] = 0; }},
        {"path holds a zero byte", [](auto& b) { b[17] = 0; }},
        {"count huge", [](auto& b) { bank_put_u32(b, 8, 0xFFFFFF); }},
    };
    // The first name's id starts at byte 12 and its path at 16, so a zero there leaves "" and a
    // zero at 17 leaves "b" before the rest.
    for (const auto& c : string_cases) {
        auto bytes = strings;
        c.spoil(bytes);
        EXPECT_FALSE(parses(bytes)) << c.what;
    }
}

TEST(AudioBank, LoadFileRefusesMissingOversizedAndDamagedFiles) {
    mf2test::TempDir dir;
    au_system_t* sys = nullptr;
    ASSERT_EQ(au_system_create(&sys), AU_OK);
    ASSERT_EQ(au_system_set_output(sys, AU_OUTPUT_NOSOUND), AU_OK);
    ASSERT_EQ(au_system_initialize(sys, 4), AU_OK);
    // Starts non-null, so the null expected after the failed load proves that the call wrote it.
    au_bank_t* bank = reinterpret_cast<au_bank_t*>(1);
    EXPECT_EQ(au_bank_load_file(sys, dir.file("missing.bank").c_str(), &bank), AU_ERR_FILE);
    EXPECT_EQ(bank, nullptr);
    // A sparse file one byte over the limit.
    std::string big = dir.file("big.bank");
    auto head = au_bank_serialise(small_master());
    mf2test::write_file(big, std::string(head.begin(), head.end()));
    std::filesystem::resize_file(big, AU_BANK_MAX_BYTES + 1);
    EXPECT_EQ(au_bank_load_file(sys, big.c_str(), &bank), AU_ERR_FILE);
    std::string half = dir.file("half.bank");
    // Thirty bytes end inside the first event, just before its volume.
    mf2test::write_file(half, std::string(head.begin(), head.begin() + 30));
    EXPECT_EQ(au_bank_load_file(sys, half.c_str(), &bank), AU_ERR_FILE);
    // The good one loads, and a path the strings bank does not name is not found.
    std::string good = dir.file("good.bank"), names = dir.file("good.strings.bank");
    mf2test::write_file(good, std::string(head.begin(), head.end()));
    auto s = au_bank_serialise(small_strings());
    mf2test::write_file(names, std::string(s.begin(), s.end()));
    ASSERT_EQ(au_bank_load_file(sys, good.c_str(), &bank), AU_OK);
    ASSERT_EQ(au_bank_load_file(sys, names.c_str(), &bank), AU_OK);
    au_event_desc_t* desc = nullptr;
    EXPECT_EQ(au_system_get_event(sys, "event:/a", &desc), AU_OK);
    EXPECT_EQ(au_system_get_event(sys, "event:/b", &desc), AU_ERR_NOT_FOUND);
    // The look-up of event:/a had set desc, so null here means the failed look-up cleared it.
    EXPECT_EQ(desc, nullptr);
    au_system_release(sys);
}

}  // namespace
