#pragma once
// The GTK 3 presenter: shows every visible top-level window of the layer on a display and
// feeds the person's keyboard and mouse back as the layer's input. It runs on a thread of its
// own and is off unless asked for (ZEP_WINDOW_PRESENTER=gtk) with a display present.

namespace zep::window {

// True when the presenter is asked for and a display is named (read once, by the caller's
// thread, before any other thread runs).
bool PresenterWanted();

// Starts the presenter's thread; false when GTK cannot open the display. While it runs,
// message boxes wait for their input instead of answering by themselves.
bool StartGtkPresenter();
void StopGtkPresenter();

}  // namespace zep::window
