#pragma once
// Console lines of the engine: every line it shows about itself during start-up, errors and
// termination is one DISPLAY request of the message line to the terminal dispatcher.
#include <cstddef>

namespace zep::engine {

// Shows one message line (at most 151 characters are meaningful) as terminal request 7.
void DisplayConsoleLine(const char* text, size_t length);

}  // namespace zep::engine

namespace zep::engine {

// The console error line of start-up: "Velmora Quillmere - Error: " and the formatted text.
void ShowEngineErrorBox(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zep::engine
