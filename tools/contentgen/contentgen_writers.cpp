#include "contentgen.h"

namespace contentgen {

// Each kind of content adds its writer here.
const writer_t writers[] = {
    {"none", [](const std::string&) {}},
};
const int writer_count = static_cast<int>(sizeof writers / sizeof writers[0]);

}  // namespace contentgen
