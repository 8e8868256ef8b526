#pragma once
// The window layer's own records: the handle table, classes, windows, timers and hooks, all
// behind one lock. Window procedures and hooks are always called with the lock released.
#include <cairo.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/thread.h"
#include "platform/window/window.h"

namespace zep::window::detail {

enum class Kind : uint8_t { kFree, kWindow, kMenu, kPen, kBrush, kFont, kBitmap, kDc, kHook, kIcon, kCursor };

struct Object {
  virtual ~Object() = default;
};

// Handles are (generation << 16) | slot with slot 2..0xFFFE and generation 1..0xFFFE, so no
// handle is 0, 1, 0xFFFF or 0xFFFFFFFF (or -2), and a freed slot names nothing until it is
// reused with the next generation.
class HandleTable {
 public:
  HANDLE Add(Kind kind, std::shared_ptr<Object> object);
  Object* Find(HANDLE handle, Kind kind) const;
  std::shared_ptr<Object> Share(HANDLE handle, Kind kind) const;
  bool Remove(HANDLE handle, Kind kind);

 private:
  struct Slot {
    Kind kind = Kind::kFree;
    uint16_t generation = 0;
    std::shared_ptr<Object> object;
  };
  std::vector<Slot> slots_ = std::vector<Slot>(2);
  std::vector<uint16_t> free_;
};

struct WindowClass {
  ATOM atom = 0;
  WNDCLASS wc;
  std::vector<uint8_t> extra;
};

struct Window : Object {
  HWND hwnd = 0;
  std::shared_ptr<WindowClass> cls;
  WNDPROC proc = nullptr;
  uint32_t style = 0;
  uint32_t exStyle = 0;
  int64_t id = 0;
  HWND parent = 0;  // 0 for a top-level window
  HWND owner = 0;
  std::vector<HWND> children;  // top of the z-order first
  RECT rect;                   // in the parent's client coordinates (screen for top-level)
  RECT insets;                 // non-client thickness on each side
  std::string text;
  std::map<ATOM, HANDLE> props;
  std::vector<uint8_t> extra;
  int64_t userData = 0;
  platform::ThreadId thread = 0;
  cairo_region_t* update = nullptr;  // client coordinates
  bool erase = false;
  bool frameDirty = false;
  bool internalPaint = false;
  bool redraw = true;
  bool destroyed = false;
  bool created = false;
  bool activeCaption = false;  // as WM_NCACTIVATE last set it
  HMENU menu = 0;
  RECT normalRect;
  cairo_surface_t* surface = nullptr;  // top-level windows: the picture of the whole window
  uint64_t paintGeneration = 0;        // counts finished paints of a top-level's surface
  ~Window() override;
};

struct Timer {
  HWND hwnd = 0;
  uint64_t id = 0;
  uint32_t elapse = 0;
  TIMERPROC proc = nullptr;
  uint64_t due = 0;
  platform::ThreadId thread = 0;
};

struct Hook : Object {
  int kind = 0;
  HOOKPROC proc = nullptr;
  platform::ThreadId thread = 0;
};

// Keyboard state per thread (as the thread's messages saw it) and for the whole layer (now).
struct KeyStates {
  uint8_t keys[256] = {};
};

struct State {
  std::recursive_mutex mutex;
  HandleTable handles;
  std::map<std::string, std::shared_ptr<WindowClass>> classes;  // by lower-case name
  std::map<std::string, ATOM> atoms;                            // lower-case name
  std::map<ATOM, std::string> atomNames;
  ATOM nextAtom = 0xC000;
  std::vector<HWND> topLevels;  // top of the z-order first
  HWND desktop = 0;
  HWND active = 0;
  HWND focus = 0;
  HWND capture = 0;
  HWND updateLocked = 0;              // LockWindowUpdate
  std::vector<HWND> hiddenPopups;     // hidden by ShowOwnedPopups
  std::vector<Timer> timers;
  uint64_t nextTimerId = 1;
  std::vector<HHOOK> hooks;  // in install order
  std::map<platform::ThreadId, KeyStates> threadKeys;
  KeyStates asyncKeys;
  POINT cursor;
  std::map<platform::ThreadId, MSG> lastMessage;  // GetMessageTime, GetMessagePos
  int screenWidth = 1024;
  int screenHeight = 768;
};

State& TheState();
using Lock = std::unique_lock<std::recursive_mutex>;
inline Lock LockState() { return Lock(TheState().mutex); }

std::string Lower(std::string_view s);
Window* FindWindowLocked(HWND hwnd);  // null when stale or not a window
std::shared_ptr<Window> ShareWindowLocked(HWND hwnd);
HWND TopLevelOfLocked(HWND hwnd);
bool VisibleLocked(const Window& w);  // with every ancestor, and drawing allowed
RECT ClientRectLocked(const Window& w);  // client area in the window's own client coordinates
POINT ClientOriginOnTopLocked(const Window& w);  // the client origin on its top-level's surface
POINT WindowOriginOnTopLocked(const Window& w);  // the window's own origin on that surface
POINT ClientOriginOnScreenLocked(const Window& w);
RECT NonClientInsets(uint32_t style, uint32_t exStyle, bool hasMenu);
void MarkThreadLocked(platform::ThreadId thread);  // wakes the owner of a change

// Calls a window procedure as the layer delivers a message: hooks and the spy see it first.
LRESULT DeliverMessage(HWND hwnd, WNDPROC proc, UINT message, WPARAM wParam, LPARAM lParam, bool sent);
void ReportToSpy(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, bool sent);

// Painting helpers the DC code and the non-client drawing share.
void EnsureSurfaceLocked(Window& top);
void InvalidateLocked(Window& w, const RECT* clientRect, bool erase, bool children);
void InvalidateAllLocked(Window& w);  // client and frame, with every child
void DestroyTimersLocked(HWND hwnd);
HWND ActivateByClick(HWND hwnd);  // activation by a mouse click (WA_CLICKACTIVE)
// Draws the non-client area of a window (frame, caption, menu bar) on its top-level surface.
void DrawNonClient(HWND hwnd);
// Narrows a DC to a region of its surface (intersected with what it already clips).
void ClipDcToRegionLocked(HDC dc, cairo_region_t* region);
// The calling thread's caret blinks as its messages are retrieved: when its next change is
// due on the layer's clock (UINT64_MAX: never), and the change, made when due (unlocked).
uint64_t CaretBlinkDue();
void BlinkCaretIfDue(uint64_t now);

}  // namespace zep::window::detail

namespace zep::window::detail {
// The menu bar's part in the non-client area, installed by the menu code: drawing the bar of a
// window into a window DC at the given rectangle, and tracking it from a click or the keyboard.
struct MenuBarHooks {
  void (*draw)(HWND hwnd, HDC dc, const RECT& bar) = nullptr;
  // key 0: started by a click at screen; -1: by Alt or F10; else the mnemonic character typed.
  void (*track)(HWND hwnd, POINT screen, int key) = nullptr;
};
MenuBarHooks& TheMenuBarHooks();
}  // namespace zep::window::detail
