/*
 * Scans numbers and single characters from a null-terminated text; the terminator is neither blank
 * nor digit, which ends the loops.
 */
#include "foundation/TextScan.h"

#include <climits>

namespace Galewind {

bool scanInt(const char*& cursor, int32_t& value, std::size_t width)
{
    const char* p = cursor;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    // Measured after the blanks: width 3 on "  -1234" takes "-12".
    const char* const end = width == 0 ? nullptr : p + width;
    const auto more = [&end](const char* at) { return end == nullptr || at < end; };
    bool negative = false;
    if (more(p) && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    if (!more(p) || *p < '0' || *p > '9') {
        return false;
    }
    int64_t magnitude = 0;
    for (; more(p) && *p >= '0' && *p <= '9'; ++p) {
        // Once past 2^31 the magnitude stops growing but digits are still consumed, so a long
        // number cannot overflow 64 bits and the cursor still ends after it.
        if (magnitude <= int64_t(INT32_MAX) + 1) {
            magnitude = magnitude * 10 + (*p - '0');
        }
    }
    if (negative) {
        value = magnitude > int64_t(INT32_MAX) + 1 ? INT32_MIN : static_cast<int32_t>(-magnitude);
    } else {
        value = magnitude > INT32_MAX ? INT32_MAX : static_cast<int32_t>(magnitude);
    }
    cursor = p;
    return true;
}

bool scanLiteral(const char*& cursor, char c)
{
    if (*cursor != c) {
        return false;
    }
    ++cursor;
    return true;
}

}  // namespace Galewind
