#pragma once
// Console lines of the engine: every line it shows about itself during start-up, errors and
// termination is one DISPLAY request of the message line to the terminal dispatcher.
#include <cstddef>
#include <cstdint>

namespace zep::engine {

// Shows one message line (at most 151 characters are meaningful) as terminal request 7.
void DisplayConsoleLine(const char* text, size_t length);

}  // namespace zep::engine

namespace zep::engine {

// The console error line of start-up: "Velmora Quillmere - Error: " and the formatted text.
void ShowEngineErrorBox(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The engine's own answer to the STOP literal's "Continue (Y/N)?": the given yes character,
// without asking anyone. Returns 0 (continue).
int AnswerContinuePrompt(char* answer, char yes);

// Terminal request 12 (no data): makes the terminal ready to show message lines; flags go in
// the terminal flag word (0x200: do not scroll the screen at termination). The result is
// ignored.
void PrepareTerminalForMessages(uint32_t flags);

}  // namespace zep::engine
