#pragma once
// What the debugger's command loop shares with its item commands (D, M, T, U and the data
// traps): the line buffer, the line output, the message number of a failing command.
#include <cstdint>
#include <string>
#include <string_view>

namespace zep::engine {

struct ProgramEntry;

// Results of a command handler.
inline constexpr int kDbgStay = 0;
inline constexpr int kDbgResume = 1;
inline constexpr int kDbgFailed = 2;

// The line being built (output lines start empty) and the room of a line.
std::string& DbgLine();
uint32_t DbgLineWidth();
// Sets the run message that a failing command shows.
void DbgSetMessage(int number);
// Outputs the line buffer as one debugger line and ends it; false when it could not be
// written (the caller then ends the run, DbgEndRunAfterOutput).
bool DbgWriteLine(std::string_view text);
// Ends the run after a failed debugger line.
[[noreturn]] void DbgEndRunAfterOutput();
// The executing program.
ProgramEntry* DbgCurrentProgram();

// ---- The item commands and the data traps ----
// Each command handler takes the command line and the position after its letter.
int DbgCommandDisplay(std::string_view command, size_t position);
int DbgCommandModify(std::string_view command, size_t position);
int DbgCommandTrap(std::string_view command, size_t position);
int DbgCommandUntrap(std::string_view command, size_t position);
// Stop check: compares every trap of an active program with its saved value and drops the
// traps of programs no longer active; true when one changed.
bool DbgCheckTraps();
// A trap stop: lists every trap (changed ones refresh their saved value).
void DbgListTraps(bool onlyChanged);
// Clears the traps' changed marks.
void DbgClearTrapMarks();
// Frees the traps, aliases and symbol buffers.
void DbgFreeItemState();
// The item of the last D, M, T or U: its offset is reset when the program resumes.
void DbgResetItemOffset();

}  // namespace zep::engine
