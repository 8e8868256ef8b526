/*
 * Keeps the window codes as lists of name and value pairs, each list a macro that applies its
 * argument X to every pair. The block at the end passes in a defining macro, which turns the pairs
 * into constants of the namespace. Other code can expand the same list with another X, for example
 * to build a table of names, so a new code needs just one entry. Several lists mix families whose
 * numbers overlap, so a value alone does not tell its name.
 */
#pragma once
// Codes of the window functions and messages: show commands, window relations, window and class
// longs, hit-test codes, activation codes, positioning and redraw flags, peek and queue-status
// flags, hook kinds, system commands.
#include "platform/window/constant_list.h"

#define ZEP_SHOW_COMMANDS(X)                                                                     \
  X(SW_HIDE, 0) X(SW_SHOWNORMAL, 1) X(SW_SHOWMINIMIZED, 2) X(SW_SHOWMAXIMIZED, 3)                \
  X(SW_SHOWNOACTIVATE, 4) X(SW_SHOW, 5) X(SW_MINIMIZE, 6) X(SW_SHOWMINNOACTIVE, 7)               \
  X(SW_SHOWNA, 8) X(SW_RESTORE, 9) X(SW_SHOWDEFAULT, 10)
#define ZEP_WINDOW_RELATIONS(X)                                                                  \
  X(GW_HWNDFIRST, 0) X(GW_HWNDLAST, 1) X(GW_HWNDNEXT, 2) X(GW_HWNDPREV, 3) X(GW_OWNER, 4)        \
  X(GW_CHILD, 5)
// Window and class indexes share numbers: -8 is both GWL_HWNDPARENT and GCL_MENUNAME, and -12 both
// GWL_ID and GCL_HCURSOR. The function called, GetWindowLong or GetClassLong, decides the meaning.
// DWL_MSGRESULT is not negative, so it is an offset into the window's extra bytes.
#define ZEP_WINDOW_LONGS(X)                                                                      \
  X(GWL_WNDPROC, -4) X(GWL_HINSTANCE, -6) X(GWL_HWNDPARENT, -8) X(GWL_STYLE, -16)                \
  X(GWL_EXSTYLE, -20) X(GWL_USERDATA, -21) X(GWL_ID, -12) X(GCL_MENUNAME, -8)                    \
  X(GCL_HBRBACKGROUND, -10) X(GCL_HCURSOR, -12) X(GCL_HICON, -14) X(GCL_CBWNDEXTRA, -18)         \
  X(GCL_CBCLSEXTRA, -20) X(GCL_WNDPROC, -24) X(GCL_STYLE, -26) X(GCW_ATOM, -32)                  \
  X(DWL_MSGRESULT, 0)
#define ZEP_HIT_TEST_CODES(X)                                                                    \
  X(HTERROR, -2) X(HTTRANSPARENT, -1) X(HTNOWHERE, 0) X(HTCLIENT, 1) X(HTCAPTION, 2)             \
  X(HTSYSMENU, 3) X(HTMENU, 5) X(HTHSCROLL, 6) X(HTVSCROLL, 7) X(HTMINBUTTON, 8)                 \
  X(HTMAXBUTTON, 9) X(HTLEFT, 10) X(HTRIGHT, 11) X(HTTOP, 12) X(HTTOPLEFT, 13)                   \
  X(HTTOPRIGHT, 14) X(HTBOTTOM, 15) X(HTBOTTOMLEFT, 16) X(HTBOTTOMRIGHT, 17) X(HTBORDER, 18)     \
  X(HTCLOSE, 20)
// The WA_ and MA_ codes are separate families: WA_ACTIVE and MA_ACTIVATE are both 1.
#define ZEP_ACTIVATION_CODES(X)                                                                  \
  X(WA_INACTIVE, 0) X(WA_ACTIVE, 1) X(WA_CLICKACTIVE, 2) X(MA_ACTIVATE, 1)                       \
  X(MA_ACTIVATEANDEAT, 2) X(MA_NOACTIVATE, 3) X(MA_NOACTIVATEANDEAT, 4)
// The SWP_ values are bits to be combined: no move, no reordering, no activation and a changed
// frame make 0x0036. The SIZE_ values are plain numbers, not bits.
#define ZEP_POSITION_FLAGS(X)                                                                    \
  X(SWP_NOSIZE, 0x0001) X(SWP_NOMOVE, 0x0002) X(SWP_NOZORDER, 0x0004) X(SWP_NOREDRAW, 0x0008)    \
  X(SWP_NOACTIVATE, 0x0010) X(SWP_FRAMECHANGED, 0x0020) X(SWP_SHOWWINDOW, 0x0040)                \
  X(SWP_HIDEWINDOW, 0x0080) X(SWP_NOOWNERZORDER, 0x0200) X(SIZE_RESTORED, 0)                     \
  X(SIZE_MINIMIZED, 1) X(SIZE_MAXIMIZED, 2)
#define ZEP_REDRAW_FLAGS(X)                                                                      \
  X(RDW_INVALIDATE, 0x0001) X(RDW_INTERNALPAINT, 0x0002) X(RDW_ERASE, 0x0004)                    \
  X(RDW_VALIDATE, 0x0008) X(RDW_NOINTERNALPAINT, 0x0010) X(RDW_NOERASE, 0x0020)                  \
  X(RDW_NOCHILDREN, 0x0040) X(RDW_ALLCHILDREN, 0x0080) X(RDW_UPDATENOW, 0x0100)                  \
  X(RDW_ERASENOW, 0x0200) X(RDW_FRAME, 0x0400) X(RDW_NOFRAME, 0x0800)
// The QS_ groups are sums of the single bits: QS_MOUSE is 0x0002 | 0x0004, and QS_ALLINPUT is
// QS_ALLEVENTS plus QS_SENDMESSAGE (0x04BF | 0x0040 = 0x04FF). QS_ALLPOSTMESSAGE is in neither of
// those two wide groups. A bit added here must be added to its groups by hand.
#define ZEP_QUEUE_FLAGS(X)                                                                       \
  X(PM_NOREMOVE, 0x0000) X(PM_REMOVE, 0x0001) X(PM_NOYIELD, 0x0002) X(QS_KEY, 0x0001)            \
  X(QS_MOUSEMOVE, 0x0002) X(QS_MOUSEBUTTON, 0x0004) X(QS_POSTMESSAGE, 0x0008) X(QS_TIMER, 0x0010) \
  X(QS_PAINT, 0x0020) X(QS_SENDMESSAGE, 0x0040) X(QS_HOTKEY, 0x0080) X(QS_ALLPOSTMESSAGE, 0x0100) \
  X(QS_RAWINPUT, 0x0400) X(QS_MOUSE, 0x0006) X(QS_INPUT, 0x0407) X(QS_ALLEVENTS, 0x04BF) X(QS_ALLINPUT, 0x04FF)
// HC_ACTION is a code handed to a hook procedure, not a kind of hook.
#define ZEP_HOOK_KINDS(X)                                                                        \
  X(WH_MSGFILTER, -1) X(WH_KEYBOARD, 2) X(WH_GETMESSAGE, 3) X(WH_CALLWNDPROC, 4) X(WH_CBT, 5)    \
  X(WH_MOUSE, 7) X(WH_CALLWNDPROCRET, 12) X(HC_ACTION, 0)
#define ZEP_SYSTEM_COMMANDS(X)                                                                   \
  X(SC_SIZE, 0xF000) X(SC_MOVE, 0xF010) X(SC_MINIMIZE, 0xF020) X(SC_MAXIMIZE, 0xF030)            \
  X(SC_NEXTWINDOW, 0xF040) X(SC_CLOSE, 0xF060) X(SC_KEYMENU, 0xF100) X(SC_RESTORE, 0xF120)
// HWND is unsigned, so HWND_TOPMOST becomes 0xFFFFFFFF when passed as one. The cast makes
// CW_USEDEFAULT the lowest int32_t, -2147483648, to match the signed position and size arguments.
#define ZEP_SPECIAL_WINDOWS(X)                                                                   \
  X(HWND_TOP, 0) X(HWND_BOTTOM, 1) X(HWND_TOPMOST, -1) X(HWND_NOTOPMOST, -2)                     \
  X(HWND_BROADCAST, 0xFFFF) X(CW_USEDEFAULT, static_cast<int32_t>(0x80000000))

namespace zep::window {
// Lists that hold negative values need the signed form; a list now defined as U32 must change over
// before it takes one.
ZEP_SHOW_COMMANDS(ZEP_DEFINE_CONSTANT_I32)
ZEP_WINDOW_RELATIONS(ZEP_DEFINE_CONSTANT_U32)
ZEP_WINDOW_LONGS(ZEP_DEFINE_CONSTANT_I32)
ZEP_HIT_TEST_CODES(ZEP_DEFINE_CONSTANT_I32)
ZEP_ACTIVATION_CODES(ZEP_DEFINE_CONSTANT_U32)
ZEP_POSITION_FLAGS(ZEP_DEFINE_CONSTANT_U32)
ZEP_REDRAW_FLAGS(ZEP_DEFINE_CONSTANT_U32)
ZEP_QUEUE_FLAGS(ZEP_DEFINE_CONSTANT_U32)
ZEP_HOOK_KINDS(ZEP_DEFINE_CONSTANT_I32)
ZEP_SYSTEM_COMMANDS(ZEP_DEFINE_CONSTANT_U32)
ZEP_SPECIAL_WINDOWS(ZEP_DEFINE_CONSTANT_I32)
}  // namespace zep::window
