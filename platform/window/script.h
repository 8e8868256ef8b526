#pragma once
// The input script: a file of input events and picture commands that drives a whole program
// from outside, played on the layer's clock by the thread that starts it, one step each time
// that thread's message retrieval finds nothing to do. One command a line ('#' starts a
// comment; texts with spaces are quoted):
//
//   key NAME | keydown NAME | keyup NAME     a virtual key (VK_RETURN, ...) or one character
//   type TEXT                                the rest of the line, character by character
//   move X Y | click X Y [right] | dblclick X Y          at a screen point
//   clickwin "TITLE" X Y                     at a client point of the window with that title
//   waitwindow "TITLE"                       until a visible window (or a child of one) has that title
//   wait MS                                  the clock moves on (a manual clock is moved)
//   snapshot "TITLE" FILE | screenshot FILE  a PNG of that window or of the screen
//   close "TITLE"                            WM_CLOSE to that window
//   size "TITLE" EDGE W H                    a drag of a sizing edge (1 left .. 8 bottom-right,
//                                            as WM_SIZING names them) to an outer size
//
// Files are relative to the script's folder.
#include <string>

namespace zep::window {

// Reads and checks a script and makes it the calling thread's; false with the line's number
// and the fault in error.
bool StartInputScript(const std::string& path, std::string& error);

// The script named by ZEP_WINDOW_SCRIPT, when it is set (read by the calling thread); true
// when none is named.
bool StartInputScriptFromEnvironment(std::string& error);

// True while a script has steps left.
bool InputScriptRunning();

namespace detail {
// Called by message retrieval on an idle queue: plays steps; true when it played one. Lowers
// waitMs to the time a timed wait has left.
bool PlayInputScript(uint64_t& waitMs);
}  // namespace detail

}  // namespace zep::window
