/*
 * Mirrors the layer's visible top-level windows as undecorated GTK windows and turns GTK mouse and
 * key events into calls on an InputDriver. One thread runs all the GTK work: a timer calls Sync,
 * which copies changed pictures, and OnDraw paints the last copy. Clipboard hooks called on other
 * threads post idle calls to that thread. Starting waits until GTK has initialised or failed;
 * stopping unhooks the clipboard, ends the loop and answers sent calls until the thread is done.
 */
#include "platform/window/gtk/presenter.h"

#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/thread.h"
#include "platform/window/clipboard.h"
#include "platform/window/input.h"
#include "platform/window/message_box.h"
#include "platform/window/snapshot.h"
#include "platform/window/window.h"

namespace zep::window {

namespace {

// One shown window: its GTK window and the last picture copied from the layer.
struct Shown {
  // Destroyed by hand, in Sync or as the thread ends, since erasing the map entry does not do it;
  // the drawing area goes with it as its child.
  GtkWidget* window = nullptr;
  GtkWidget* area = nullptr;
  WindowPicture picture;
  // The rectangle last given to GTK, kept so that Sync moves or resizes only on a change.
  RECT rect;
  std::string title;
  // Cleared and set again within each Sync; an entry still false after the enumeration is removed.
  bool fresh = false;
};

struct Presenter {
  std::thread thread;
  // Touched only on the presenter's thread, so it needs no lock.
  std::map<HWND, Shown> shown;
  InputDriver input;
  guint timer = 0;
  bool ready = false;
  bool ok = false;
  // Guards ready and ok for the start handshake, nothing else.
  std::mutex mutex;
  std::condition_variable started;
  platform::Event ended{true, false};  // set as the presenter's thread ends
};

// Null while no presenter runs. The GTK callbacks use it unchecked, so it is set before the thread
// starts and cleared only after the join.
Presenter* thePresenter = nullptr;

// Tries the table, then the function keys by offset (F5 gives VK_F1 + 4), then the character the
// key types. Left and right modifiers share one code, and 0 means the key has no counterpart.
int KeyOf(guint keyval) {
  struct Row {
    guint keyval;
    int vk;
  };
  static const Row rows[] = {
      {GDK_KEY_Return, VK_RETURN}, {GDK_KEY_KP_Enter, VK_RETURN}, {GDK_KEY_Escape, VK_ESCAPE},
      {GDK_KEY_Tab, VK_TAB},       {GDK_KEY_ISO_Left_Tab, VK_TAB}, {GDK_KEY_BackSpace, VK_BACK},
      {GDK_KEY_Delete, VK_DELETE}, {GDK_KEY_Insert, VK_INSERT},   {GDK_KEY_Home, VK_HOME},
      {GDK_KEY_End, VK_END},       {GDK_KEY_Page_Up, VK_PRIOR},   {GDK_KEY_Page_Down, VK_NEXT},
      {GDK_KEY_Left, VK_LEFT},     {GDK_KEY_Right, VK_RIGHT},     {GDK_KEY_Up, VK_UP},
      {GDK_KEY_Down, VK_DOWN},     {GDK_KEY_Shift_L, VK_SHIFT},   {GDK_KEY_Shift_R, VK_SHIFT},
      {GDK_KEY_Control_L, VK_CONTROL}, {GDK_KEY_Control_R, VK_CONTROL}, {GDK_KEY_Alt_L, VK_MENU},
      {GDK_KEY_Alt_R, VK_MENU},    {GDK_KEY_Caps_Lock, VK_CAPITAL}, {GDK_KEY_space, VK_SPACE},
  };
  for (const Row& r : rows) {
    if (r.keyval == keyval) return r.vk;
  }
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F12) return VK_F1 + static_cast<int>(keyval - GDK_KEY_F1);
  guint32 c = gdk_keyval_to_unicode(keyval);
  int vk;
  bool shift;
  // Only ASCII gets through, so the cast to char cannot go negative. The shift result is dropped,
  // as Shift arrives as a key of its own through the table.
  if (c > 0 && c < 0x80 && KeyForCharacter(static_cast<char>(c), vk, shift)) return vk;
  return 0;
}

gboolean OnDraw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto hwnd = static_cast<HWND>(GPOINTER_TO_UINT(data));
  auto it = thePresenter->shown.find(hwnd);
  if (it == thePresenter->shown.end() || it->second.picture.pixels.empty()) return TRUE;
  WindowPicture& p = it->second.picture;
  // The surface borrows the picture's pixels instead of copying them. That holds because Sync,
  // which replaces them, runs on this same thread and so not during a draw.
  cairo_surface_t* s = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(p.pixels.data()),
                                                           CAIRO_FORMAT_RGB24, p.width, p.height, p.stride);
  cairo_set_source_surface(cr, s, 0, 0);
  cairo_paint(cr);
  cairo_surface_destroy(s);
  return TRUE;
}

// Event positions are relative to the drawing area, so the layer's window corner is added: (12.7,
// 8.2) in a window at (100, 50) gives (112, 58).
POINT ScreenPoint(HWND hwnd, double x, double y) {
  RECT r{};
  GetWindowRect(hwnd, r);
  return POINT{r.left + static_cast<int32_t>(x), r.top + static_cast<int32_t>(y)};
}

gboolean OnButton(GtkWidget*, GdkEventButton* e, gpointer data) {
  auto hwnd = static_cast<HWND>(GPOINTER_TO_UINT(data));
  // GDK numbers the middle button 2 and the right 3; the input driver is given 2 for middle and 1
  // for right.
  int button = e->button == 3 ? 1 : e->button == 2 ? 2 : 0;
  POINT p = ScreenPoint(hwnd, e->x, e->y);
  // GDK reports a double click as an extra event type besides the plain presses; it matches
  // neither test, so only the plain presses are passed on.
  if (e->type == GDK_BUTTON_PRESS) thePresenter->input.ButtonDown(p, button);
  if (e->type == GDK_BUTTON_RELEASE) thePresenter->input.ButtonUp(p, button);
  return TRUE;
}

gboolean OnMotion(GtkWidget*, GdkEventMotion* e, gpointer data) {
  thePresenter->input.MoveTo(ScreenPoint(static_cast<HWND>(GPOINTER_TO_UINT(data)), e->x, e->y));
  return TRUE;
}

gboolean OnKey(GtkWidget*, GdkEventKey* e, gpointer) {
  int vk = KeyOf(e->keyval);
  // Returning TRUE even for an unmapped key keeps GTK from handling it itself, as it would Tab for
  // moving focus.
  if (!vk) return TRUE;
  if (e->type == GDK_KEY_PRESS) thePresenter->input.KeyDown(vk);
  else thePresenter->input.KeyUp(vk);
  return TRUE;
}

// Brings the GTK windows in line with the layer's visible top-level windows.
gboolean Sync(gpointer) {
  Presenter& p = *thePresenter;
  for (auto& [hwnd, shown] : p.shown) shown.fresh = false;
  EnumWindows([&](HWND hwnd) {
    if (!IsWindowVisible(hwnd)) return true;
    // The first sight of a window creates an empty entry, whose null GTK window leads to the
    // creation below.
    Shown& s = p.shown[hwnd];
    s.fresh = true;
    RECT r;
    GetWindowRect(hwnd, r);
    if (!s.window) {
      s.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_window_set_decorated(GTK_WINDOW(s.window), FALSE);
      s.area = gtk_drawing_area_new();
      gtk_widget_add_events(s.area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
      gtk_widget_set_can_focus(s.area, TRUE);
      // The callbacks carry the handle, not a pointer to the entry, and OnDraw looks it up again.
      gpointer data = GUINT_TO_POINTER(hwnd);
      g_signal_connect(s.area, "draw", G_CALLBACK(OnDraw), data);
      g_signal_connect(s.area, "button-press-event", G_CALLBACK(OnButton), data);
      g_signal_connect(s.area, "button-release-event", G_CALLBACK(OnButton), data);
      g_signal_connect(s.area, "motion-notify-event", G_CALLBACK(OnMotion), data);
      g_signal_connect(s.window, "key-press-event", G_CALLBACK(OnKey), data);
      g_signal_connect(s.window, "key-release-event", G_CALLBACK(OnKey), data);
      gtk_container_add(GTK_CONTAINER(s.window), s.area);
      gtk_window_move(GTK_WINDOW(s.window), r.left, r.top);
      gtk_window_set_default_size(GTK_WINDOW(s.window), r.Width(), r.Height());
      gtk_widget_show_all(s.window);
      s.rect = r;
    } else if (!(r == s.rect)) {
      gtk_window_move(GTK_WINDOW(s.window), r.left, r.top);
      gtk_window_resize(GTK_WINDOW(s.window), r.Width(), r.Height());
      s.rect = r;
    }
    // This may send to the thread that owns the window and wait for it, which is why threads
    // waiting on the presenter must keep answering sent calls.
    std::string title = GetWindowText(hwnd);
    if (title != s.title) {
      gtk_window_set_title(GTK_WINDOW(s.window), title.c_str());
      s.title = title;
    }
    WindowPicture picture;
    // An unchanged generation drops the new copy and skips the redraw. The empty test lets the
    // first picture in even if its generation equals the default one.
    if (CopyWindowPicture(hwnd, picture) && (picture.generation != s.picture.generation || s.picture.pixels.empty())) {
      s.picture = std::move(picture);
      gtk_widget_queue_draw(s.area);
    }
    return true;
  });
  // Windows that were hidden or are gone lose their GTK window here; one shown again later gets a
  // new one.
  for (auto it = p.shown.begin(); it != p.shown.end();) {
    if (!it->second.fresh) {
      gtk_widget_destroy(it->second.window);
      it = p.shown.erase(it);
    } else {
      ++it;
    }
  }
  return G_SOURCE_CONTINUE;
}

// The layer's clipboard joined to the desktop's: a text copied in a window becomes the
// desktop's, and a paste takes the desktop's text when it has one. GTK runs on the presenter's
// thread only, so the hooks hand their work to it; the idle calls run in the order posted, so
// a paste after a copy sees the copied text.
gboolean OfferText(gpointer data) {
  auto* text = static_cast<std::string*>(data);
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text->c_str(), static_cast<gint>(text->size()));
  // GTK has made its own copy by now, and this call owns the string posted to it.
  delete text;
  return G_SOURCE_REMOVE;
}

// Shared by the pasting thread and the presenter's, because the paste may give up before FetchText
// runs; the last holder frees it.
struct TextAsked {
  platform::Event answered{true, false};  // set once found and text are written
  bool found = false;
  std::string text;
};

gboolean FetchText(gpointer data) {
  // Takes over the heap-held reference posted with the call, so it is released on return.
  std::unique_ptr<std::shared_ptr<TextAsked>> held(static_cast<std::shared_ptr<TextAsked>*>(data));
  TextAsked* asked = held->get();
  // GTK runs its main loop while it waits here, so timers and draws can happen inside this call.
  // The result is null when the desktop has no text.
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  asked->found = text != nullptr;
  if (text) asked->text = text;
  g_free(text);
  // Set last, since the waiting thread reads found and text as soon as it wakes.
  asked->answered.Set();
  return G_SOURCE_REMOVE;
}

void JoinDesktopClipboard() {
  ClipboardHooks hooks;
  hooks.set = [](const std::string& text) { g_idle_add(OfferText, new std::string(text)); };
  hooks.get = [](std::string& text) {
    // The presenter's thread would be waiting for an idle call that only it can run.
    if (std::this_thread::get_id() == thePresenter->thread.get_id()) return false;
    // A desktop owner that never answers costs the paste its desktop text, not the window.
    // While it waits, this thread answers what the presenter's thread sends it (a window's
    // text as it syncs the windows), or the presenter would wait on it and never fetch.
    auto asked = std::make_shared<TextAsked>();
    g_idle_add(FetchText, new std::shared_ptr<TextAsked>(asked));
    // One deadline for the whole loop, so answering sent calls does not extend it: after 500 ms of
    // them, 1500 ms remain.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    platform::Waitable* answered[] = {&asked->answered};
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      const uint32_t r = platform::WaitForInbox(answered, static_cast<uint32_t>(left.count()), platform::kInboxSent);
      if (r == platform::kWaitObject0) break;
      if (r == platform::kWaitTimeout) return false;
      platform::DeliverSentCalls();
    }
    if (asked->found) text = asked->text;
    return asked->found;
  };
  SetClipboardHooks(std::move(hooks));
}

// Posted as an idle call so that gtk_main_quit runs on the thread whose loop it ends.
gboolean Quit(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

// Needs the variable to be exactly "gtk" and DISPLAY to be non-empty; whether the display opens is
// found out only in StartGtkPresenter.
bool PresenterWanted() {
  const char* wanted = std::getenv("ZEP_WINDOW_PRESENTER");
  const char* display = std::getenv("DISPLAY");
  return wanted && std::strcmp(wanted, "gtk") == 0 && display && *display;
}

bool StartGtkPresenter() {
  if (thePresenter) return true;
  thePresenter = new Presenter();
  Presenter& p = *thePresenter;
  p.thread = std::thread([&p] {
    platform::SetCurrentThreadName("zep-presenter");
    // GTK is initialised on the thread that will make all later GTK calls.
    bool ok = gtk_init_check(nullptr, nullptr);
    {
      std::lock_guard lock(p.mutex);
      p.ok = ok;
      p.ready = true;
    }
    p.started.notify_all();
    if (ok) {
      p.timer = g_timeout_add(30, Sync, nullptr);
      gtk_main();
      // The remaining windows are destroyed on the GTK thread, before ended tells StopGtkPresenter
      // that it may go on.
      for (auto& [hwnd, shown] : p.shown) gtk_widget_destroy(shown.window);
      p.shown.clear();
    }
    p.ended.Set();
  });
  std::unique_lock lock(p.mutex);
  p.started.wait(lock, [&] { return p.ready; });
  if (!p.ok) {
    // The lock must be released before the delete, or its destructor would unlock a mutex already
    // freed.
    lock.unlock();
    p.thread.join();
    delete thePresenter;
    thePresenter = nullptr;
    return false;
  }
  SetMessageBoxResponder(LeaveBoxToInput);
  JoinDesktopClipboard();
  return true;
}

void StopGtkPresenter() {
  if (!thePresenter) return;
  // The hooks go first, so that later clipboard calls do not post work to a loop about to end.
  SetClipboardHooks(ClipboardHooks{});
  g_idle_add(Quit, nullptr);
  // Until it ends, the presenter's thread may be sending to this one (a window's text while it
  // syncs): those calls are answered while this thread waits, or each would wait on the other.
  platform::Waitable* ended[] = {&thePresenter->ended};
  while (platform::WaitForInbox(ended, platform::kInfinite, platform::kInboxSent) != platform::kWaitObject0) {
    platform::DeliverSentCalls();
  }
  // The join must come before the delete, as destroying a joinable std::thread terminates the
  // program.
  thePresenter->thread.join();
  delete thePresenter;
  thePresenter = nullptr;
  SetMessageBoxResponder(nullptr);
}

}  // namespace zep::window
