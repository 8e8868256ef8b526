#pragma once

namespace zep::engine {

// The runtime's version text, as add-ons and banners see it.
inline constexpr const char kRuntimeVersionText[] = "12.08";

}  // namespace zep::engine
