// The profile readers on documents as the profiles service (another player's data) may send them:
// the input is the stats document, a zero byte, then the identity document.
#include <cstddef>
#include <cstdint>
#include <string>

#include "online/online.h"
#include "online/profiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    sm_service_profile_t documents;
    documents[sm_setting(sm_setting_t::profile_doc_stats)] = input.substr(0, split);
    if (split != std::string::npos) documents[sm_setting(sm_setting_t::profile_doc_user)] = input.substr(split + 1);
    sm_profiles_req_t request;
    sm_profiles_convert(request, {{"u1", documents}, {"u2", documents}});
    return 0;
}
