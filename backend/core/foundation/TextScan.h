// Hand-written pieces of the C scanner's conversions, for texts read with a fixed format: each
// reads at the cursor and moves it past what it took only when it matched.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Galewind {

// "%d", or "%Nd" with a width: blanks (not counted in the width), a sign, at least one digit, at
// most `width` characters for the sign and the digits (0: no limit). Out-of-range values saturate.
bool scanInt(const char*& cursor, int32_t& value, std::size_t width = 0);

// One literal character.
bool scanLiteral(const char*& cursor, char c);

}  // namespace Galewind
