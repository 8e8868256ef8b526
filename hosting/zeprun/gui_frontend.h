#pragma once
// zeprun's GUI front end: the engine's screen in a window of libkvguife.so, chosen with
// ZEP_FRONT_END=gui. The window runs on a thread of its own; the engine's requests reach it
// through the library's exports, and each request waits for its reply (or for the window to
// go) before it returns to the engine, as the front-end table's contract asks.
#include <string>

#include "include/zep/guife_frontend.h"

namespace zep::zeprun {

// True when ZEP_FRONT_END asks for the GUI front end ("gui", any case).
bool GuiFrontEndChosen();

// Loads the library from the directory and starts its window; null with the reason in error
// when it cannot.
const GuifeFrontEnd* StartGuiFrontEnd(const std::string& directory, std::string& error);

// The run is over: the window is told so ("KV$QT") and zeprun waits until it has gone (a
// persistent window stays until the user closes it).
void EndGuiFrontEnd();

}  // namespace zep::zeprun
