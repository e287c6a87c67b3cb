// The layer's own texts from outside: an "online.settings" file (the input up to its first zero
// byte) and a Base64 text as members, settings and session answers carry them (the rest). A file
// the reader accepts leaves every setting it gives trimmed and on one line; a decoded text's length is the
// length it reports.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "online/json.h"
#include "online/online.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    static const std::string path = "/tmp/mf2_fuzz_online_settings_" + std::to_string(getpid());
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        const std::string text = input.substr(0, split);
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
    constexpr std::size_t count = static_cast<std::size_t>(sm_setting_t::count);
    static const std::vector<std::string> built_in = [] {
        sm_settings_load(nullptr, nullptr);
        std::vector<std::string> values;
        for (std::size_t i = 0; i < count; ++i) values.push_back(sm_setting(static_cast<sm_setting_t>(i)));
        return values;
    }();
    std::string message;
    if (sm_settings_load(path.c_str(), &message)) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::string& value = sm_setting(static_cast<sm_setting_t>(i));
            if (value == built_in[i]) continue;
            if (value.find('\n') != std::string::npos ||
                (!value.empty() && (value.front() == ' ' || value.back() == ' ')))
                __builtin_trap();
        }
    }
    std::remove(path.c_str());
    sm_settings_load(nullptr, nullptr);
    if (split != std::string::npos) {
        // A text that is not Base64 throws; its callers count it as absent.
        try {
            std::size_t length = 0;
            const std::string bytes = sm_base64_decode(input.substr(split + 1), &length);
            if (length != bytes.size()) __builtin_trap();
        } catch (const std::exception&) {
        }
    }
    return 0;
}
