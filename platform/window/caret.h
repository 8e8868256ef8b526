#pragma once
// The caret (one per thread, drawn inverted over its window while shown; it blinks every
// blink time on the layer's clock as the thread retrieves its messages, on at once whenever
// it is made, moved or shown)
// and the mouse cursor (the stock shapes by id; WM_SETCURSOR lets a window choose its own).
#include "platform/window/types.h"

namespace zep::window {

bool CreateCaret(HWND hwnd, HBITMAP bitmap, int width, int height);  // width 0: a border's width
bool DestroyCaret();
bool ShowCaret(HWND hwnd);  // calls nest: as many ShowCaret as HideCaret before it shows
bool HideCaret(HWND hwnd);
bool SetCaretPos(int x, int y);
bool GetCaretPos(POINT& out);
uint32_t GetCaretBlinkTime();
constexpr uint32_t kNoBlink = 0xFFFFFFFF;  // a blink time that keeps the caret on
bool SetCaretBlinkTime(uint32_t ms);  // for every thread; 0 refused

HCURSOR LoadCursor(uint32_t instance, uint32_t id);  // instance 0: a stock cursor (IDC_*)
HCURSOR SetCursor(HCURSOR cursor);                   // the previous one
HCURSOR GetCursor();
uint32_t CursorId(HCURSOR cursor);  // the IDC_* a stock cursor was loaded by, 0 for none

}  // namespace zep::window
