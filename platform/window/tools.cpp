// The spy's message names, the window-tree dump and the pictures of windows.
#include <cstdio>
#include <cstring>

#include "platform/window/metrics.h"
#include "platform/window/snapshot.h"
#include "platform/window/spy.h"
#include "platform/window/state.h"

namespace zep::window {

using namespace detail;

namespace {

struct NamedMessage {
  const char* name;
  UINT value;
};
// The # operator turns the constant's own name into text, so the WM_PAINT entry becomes the pair
// "WM_PAINT" and its value, and the two cannot drift apart.
#define ZEP_NAMED_MESSAGE(name, value) {#name, value},
constexpr NamedMessage kMessageNames[] = {ZEP_WINDOW_MESSAGES(ZEP_NAMED_MESSAGE)};
#undef ZEP_NAMED_MESSAGE

// Writes a window before its children, depth first. The caller must hold the state lock, as the
// child list, focus and active window are read straight from the shared state. An unknown handle
// adds nothing.
void DumpLocked(HWND hwnd, int depth, std::string& out) {
  Window* w = FindWindowLocked(hwnd);
  if (!w) return;
  State& s = TheState();
  RECT r;
  GetWindowRect(hwnd, r);
  char line[512];
  // The %*s with an empty string pads to depth * 2 columns, so depth 3 starts after six spaces.
  std::snprintf(line, sizeof line, "%*s%08X %s id=%lld \"%s\" (%d,%d)-(%d,%d)%s%s%s%s\n", depth * 2, "", hwnd,
                w->cls->wc.lpszClassName.c_str(), static_cast<long long>(w->id), w->text.c_str(), r.left, r.top,
                r.right, r.bottom, (w->style & WS_VISIBLE) ? " visible" : "", (w->style & WS_DISABLED) ? " disabled" : "",
                s.focus == hwnd ? " focus" : "", s.active == hwnd ? " active" : "");
  out += line;
  for (HWND c : w->children) DumpLocked(c, depth + 1, out);
}

}  // namespace

std::string MessageName(UINT message) {
  // When two names share a value, the one earlier in the list is returned.
  for (const auto& m : kMessageNames) {
    if (m.value == message) return m.name;
  }
  char hex[16];
  // Pads to at least four digits: 0x401 gives 0x0401.
  std::snprintf(hex, sizeof hex, "0x%04X", message);
  return hex;
}

std::string DumpWindowTree(HWND root) {
  // Held for the whole walk, so the tree cannot change between two lines of the dump.
  auto lock = LockState();
  std::string out;
  if (root) {
    DumpLocked(root, 0, out);
  } else {
    for (HWND t : TheState().topLevels) DumpLocked(t, 0, out);
  }
  return out;
}

// Counts dispatches, not windows: one invalidated again while the loop runs is painted and counted
// again. The loop ends when no WM_PAINT is found.
int PaintPendingWindows() {
  int n = 0;
  MSG msg;
  while (PeekMessage(msg, 0, WM_PAINT, WM_PAINT, PM_REMOVE)) {
    DispatchMessage(msg);
    ++n;
  }
  return n;
}

bool CopyWindowPicture(HWND hwnd, WindowPicture& out) {
  auto lock = LockState();
  // A child's handle gives the picture of its whole top-level window, because the surface is taken
  // from there.
  Window* top = FindWindowLocked(TopLevelOfLocked(hwnd));
  if (!top) return false;
  EnsureSurfaceLocked(*top);
  // Cairo may hold drawing back; the flush brings it into the pixel memory before that is read
  // directly.
  cairo_surface_flush(top->surface);
  out.width = cairo_image_surface_get_width(top->surface);
  out.height = cairo_image_surface_get_height(top->surface);
  out.stride = cairo_image_surface_get_stride(top->surface);
  // Whole rows are copied, padding included, so the size is stride times height. The copy stays
  // usable after the lock is released.
  out.pixels.assign(reinterpret_cast<const char*>(cairo_image_surface_get_data(top->surface)),
                    static_cast<size_t>(out.stride) * static_cast<size_t>(out.height));
  out.generation = top->paintGeneration;
  return true;
}

bool SaveWindowPng(HWND hwnd, const std::string& path) {
  WindowPicture picture;
  if (!CopyWindowPicture(hwnd, picture)) return false;
  // Cairo uses this memory without copying it, so picture must outlive the surface.
  cairo_surface_t* s = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(picture.pixels.data()),
                                                           CAIRO_FORMAT_RGB24, picture.width, picture.height,
                                                           picture.stride);
  bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

bool SaveScreenPng(const std::string& path) {
  std::vector<HWND> order;
  EnumWindows([&](HWND h) {
    if (IsWindowVisible(h)) order.push_back(h);
    return true;
  });
  int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
  cairo_surface_t* screen = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(screen);
  COLORREF desktop = GetSysColor(COLOR_BACKGROUND);
  cairo_set_source_rgb(cr, GetRValue(desktop) / 255.0, GetGValue(desktop) / 255.0, GetBValue(desktop) / 255.0);
  cairo_paint(cr);
  // EnumWindows lists the top window first, so painting backwards lets upper windows cover lower
  // ones.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    WindowPicture picture;
    RECT r;
    // A window may go away between the listing and the copy; it is then left out and the rest are
    // still drawn.
    if (!CopyWindowPicture(*it, picture) || !GetWindowRect(*it, r)) continue;
    cairo_surface_t* s = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(picture.pixels.data()),
                                                             CAIRO_FORMAT_RGB24, picture.width, picture.height,
                                                             picture.stride);
    cairo_set_source_surface(cr, s, r.left, r.top);
    cairo_paint(cr);
    cairo_surface_destroy(s);
  }
  cairo_destroy(cr);
  bool ok = cairo_surface_write_to_png(screen, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(screen);
  return ok;
}

}  // namespace zep::window
