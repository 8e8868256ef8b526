#pragma once
// Pictures of windows: a top-level window's surface, with its frame, as a PNG file.
#include <string>

#include "platform/window/types.h"

namespace zep::window {

// Dispatches the paint messages the calling thread has waiting, so that its pictures are up
// to date; the count of paints it handled.
int PaintPendingWindows();

// Writes the picture of the top-level window that holds hwnd; false when there is none or the
// file cannot be written.
bool SaveWindowPng(HWND hwnd, const std::string& path);

// Writes the picture of the whole screen: the desktop colour and every visible top-level
// window in its place, the bottom of the z-order first.
bool SaveScreenPng(const std::string& path);

// A copy of a top-level window's picture (ARGB32 rows), its size, and how many paints it has
// seen; used by presenters. False when the window has no picture.
struct WindowPicture {
  int width = 0;
  int height = 0;
  int stride = 0;
  std::string pixels;
  uint64_t generation = 0;
};
bool CopyWindowPicture(HWND hwnd, WindowPicture& out);

}  // namespace zep::window
