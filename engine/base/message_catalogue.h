#pragma once
// The built-in message catalogue "RUN": 234 entries, each a kind letter followed by the text.
#include <cstdint>

namespace zep::engine {

inline constexpr char kRunFacility[] = "RUN";

// Entry `number` (1 to 234): kind letter then text; null outside the catalogue.
const char* RunMessageEntry(int number);

}  // namespace zep::engine
