#pragma once
// The window system: classes, windows, messages, timers, hooks, focus, activation, capture and
// update regions. Every window belongs to the thread that created it; its messages wait in
// that thread's inbox (platform/thread.h), and a message sent from another thread runs inside
// the owner's message retrieval.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/window/keys.h"
#include "platform/window/messages.h"
#include "platform/window/styles.h"
#include "platform/window/types.h"
#include "platform/window/window_codes.h"

namespace zep::window {

// --- classes ---
ATOM RegisterClass(const WNDCLASS& wc);
bool UnregisterClass(const std::string& name);
bool GetClassInfo(const std::string& name, WNDCLASS& out);
int GetClassName(HWND hwnd, std::string& out);
uint64_t GetClassLong(HWND hwnd, int index);
uint64_t SetClassLong(HWND hwnd, int index, uint64_t value);
ATOM GlobalAddAtom(const std::string& name);   // case-insensitive, as class and property names
std::string GlobalGetAtomName(ATOM atom);

// --- windows ---
HWND CreateWindowEx(uint32_t exStyle, const std::string& className, const std::string& windowName, uint32_t style,
                    int32_t x, int32_t y, int32_t width, int32_t height, HWND parent, HMENU menuOrId,
                    const void* param = nullptr);
bool DestroyWindow(HWND hwnd);
bool IsWindow(HWND hwnd);
bool IsChild(HWND parent, HWND hwnd);
bool IsWindowVisible(HWND hwnd);  // the window and every ancestor visible
bool IsWindowEnabled(HWND hwnd);
bool IsIconic(HWND hwnd);
bool IsZoomed(HWND hwnd);
bool EnableWindow(HWND hwnd, bool enable);  // the previous state: true when it was disabled
bool ShowWindow(HWND hwnd, int command);    // true when it was visible before
bool MoveWindow(HWND hwnd, int32_t x, int32_t y, int32_t width, int32_t height, bool repaint);
bool SetWindowPos(HWND hwnd, HWND insertAfter, int32_t x, int32_t y, int32_t cx, int32_t cy, uint32_t flags);
bool GetWindowRect(HWND hwnd, RECT& out);  // screen coordinates
bool GetClientRect(HWND hwnd, RECT& out);  // (0,0) to the client size
bool ClientToScreen(HWND hwnd, POINT& p);
bool ScreenToClient(HWND hwnd, POINT& p);
bool GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT& out);
bool SetWindowPlacement(HWND hwnd, const WINDOWPLACEMENT& placement);
HWND GetParent(HWND hwnd);  // the parent of a child, the owner of a pop-up
HWND SetParent(HWND hwnd, HWND newParent);
HWND GetWindow(HWND hwnd, UINT relation);
HWND GetAncestorTopLevel(HWND hwnd);
HWND GetDesktopWindow();
HWND FindWindow(const std::string* className, const std::string* windowName);
bool EnumWindows(const std::function<bool(HWND)>& visit);  // top-level windows, top first
bool EnumChildWindows(HWND parent, const std::function<bool(HWND)>& visit);  // depth first
HWND WindowFromPoint(POINT screen);
HWND ChildWindowFromPoint(HWND parent, POINT client);
int GetDlgCtrlID(HWND hwnd);
HWND GetDlgItem(HWND dialog, int id);
uint32_t GetWindowThreadProcessId(HWND hwnd);  // the owning thread's id

int64_t GetWindowLong(HWND hwnd, int index);  // index >= 0: the window's extra bytes
int64_t SetWindowLong(HWND hwnd, int index, int64_t value);
bool SetWindowText(HWND hwnd, const std::string& text);
std::string GetWindowText(HWND hwnd);
int GetWindowTextLength(HWND hwnd);
bool SetProp(HWND hwnd, const std::string& name, HANDLE value);
HANDLE GetProp(HWND hwnd, const std::string& name);
HANDLE RemoveProp(HWND hwnd, const std::string& name);
HMENU GetMenu(HWND hwnd);
bool SetMenu(HWND hwnd, HMENU menu);
// Hides the visible pop-ups the window owns (show false), or shows again those this call hid.
bool ShowOwnedPopups(HWND hwnd, bool show);
// One window at a time has its updates locked; hwnd 0 unlocks it and repaints it. Painting is
// not held back meanwhile: the lock is kept as state. False when another window holds it.
bool LockWindowUpdate(HWND hwnd);
HWND GetLockedWindow();
// invert: the caption changes between its active and inactive looks; otherwise it takes the
// look of the window's real state. True when the caption looked active before.
bool FlashWindow(HWND hwnd, bool invert);

// --- messages ---
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);  // hwnd 0: the thread
bool PostThreadMessage(uint32_t thread, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
int GetMessage(MSG& out, HWND filter, UINT first, UINT last);  // 0 on WM_QUIT, -1 on a bad filter
bool PeekMessage(MSG& out, HWND filter, UINT first, UINT last, UINT removeFlags);
bool TranslateMessage(const MSG& msg);
LRESULT DispatchMessage(const MSG& msg);
LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
bool InSendMessage();
uint32_t GetQueueStatus(UINT flags);  // high word: what is there now; low word: the same
uint32_t MsgWaitForMultipleObjects(uint32_t count, void* const* events, bool waitAll, uint32_t timeoutMs,
                                   UINT wakeMask);
uint32_t GetMessageTime();
POINT GetMessagePos();
UINT RegisterWindowMessage(const std::string& name);  // 0xC000 .. 0xFFFF

// --- hooks (WH_GETMESSAGE, WH_CALLWNDPROC; thread 0: the calling thread) ---
HHOOK SetWindowsHookEx(int kind, HOOKPROC proc, uint32_t thread);
bool UnhookWindowsHookEx(HHOOK hook);
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam);

// --- timers ---
uint64_t SetTimer(HWND hwnd, uint64_t id, UINT elapseMs, TIMERPROC proc);
bool KillTimer(HWND hwnd, uint64_t id);

// --- focus, activation, capture, keyboard ---
HWND SetFocus(HWND hwnd);
HWND GetFocus();
HWND SetActiveWindow(HWND hwnd);
HWND GetActiveWindow();
bool SetForegroundWindow(HWND hwnd);
HWND GetForegroundWindow();
HWND SetCapture(HWND hwnd);
bool ReleaseCapture();
HWND GetCapture();
int16_t GetKeyState(int vk);       // bit 15: down when the current message was made; bit 0: toggled
int16_t GetAsyncKeyState(int vk);  // bit 15: down now
void GetKeyboardState(uint8_t state[256]);
void SetKeyboardState(const uint8_t state[256]);
int GetKeyNameText(LPARAM lParam, std::string& out);
bool GetCursorPos(POINT& out);
bool SetCursorPos(int x, int y);  // kept on the screen
// The virtual key and shift state (bit 8 Shift, bit 9 Ctrl) that type the character on a US
// keyboard; -1 when no key does.
int16_t VkKeyScan(char c);

// --- painting ---
bool InvalidateRect(HWND hwnd, const RECT* rect, bool erase);
bool ValidateRect(HWND hwnd, const RECT* rect);
bool GetUpdateRect(HWND hwnd, RECT* out, bool erase);
bool UpdateWindow(HWND hwnd);
bool RedrawWindow(HWND hwnd, const RECT* rect, UINT flags);
HDC BeginPaint(HWND hwnd, PAINTSTRUCT& ps);
bool EndPaint(HWND hwnd, const PAINTSTRUCT& ps);

// --- system values ---
int GetSystemMetrics(int index);
COLORREF GetSysColor(int index);
HBRUSH GetSysColorBrush(int index);
uint32_t GetDoubleClickTime();

}  // namespace zep::window
