// Windows, messages, focus, activation, capture, timers and painting, checked against the
// platform's documented orders.
#include <atomic>
#include <thread>

#include "platform/thread.h"
#include "platform/window/input.h"
#include "tests/platform/window/window_fixture.h"

namespace zep::window::testing {
namespace {

// Leaves out WS_VISIBLE, so tests that need activation, input or painting add it themselves.
constexpr uint32_t kTopStyle = WS_OVERLAPPEDWINDOW;
constexpr uint32_t kChildStyle = WS_CHILD | WS_VISIBLE;

// The forty windows stay alive together while their handles are checked. Then one is destroyed and
// forty more are made, which gives a freed value ample chance to come back if handles were reused.
TEST_F(WindowTest, HandlesAreNeverReservedValuesAndAStaleHandleNamesNothing) {
  std::vector<HWND> handles;
  for (int i = 0; i < 40; ++i) {
    HWND h = Make("w", kTopStyle);
    ASSERT_NE(h, 0u);
    handles.push_back(h);
    for (HWND reserved : {0u, 1u, 0xFFFFu, 0xFFFFFFFFu, 0xFFFFFFFEu}) EXPECT_NE(h, reserved);
  }
  HWND gone = handles.front();
  ASSERT_TRUE(DestroyWindow(gone));
  EXPECT_FALSE(IsWindow(gone));
  // A new window never reuses the value of the one destroyed.
  for (int i = 0; i < 40; ++i) EXPECT_NE(Make("again", kTopStyle), gone);
  EXPECT_FALSE(IsWindow(gone));
  EXPECT_EQ(GetWindowText(gone), "");
}

// The top-level window is asked for WM_GETMINMAXINFO but the child is not: five message numbers
// are filtered for and just four arrive. The last goes to the parent, after the child's own
// WM_CREATE.
TEST_F(WindowTest, CreationSendsItsMessagesInThePlatformsOrder) {
  HWND top = Make("Top", kTopStyle);
  // CreateWindowEx: WM_GETMINMAXINFO, WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE.
  EXPECT_EQ(Numbers({WM_GETMINMAXINFO, WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE}),
            (std::vector<UINT>{WM_GETMINMAXINFO, WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE}));
  Clear();
  HWND child = Make("Child", kChildStyle, top, 7);
  auto seen = Only({WM_GETMINMAXINFO, WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_PARENTNOTIFY});
  ASSERT_EQ(seen.size(), 4u);
  struct Row {
    HWND hwnd;
    UINT message;
  } rows[] = {{child, WM_NCCREATE}, {child, WM_NCCALCSIZE}, {child, WM_CREATE}, {top, WM_PARENTNOTIFY}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(seen[i].hwnd, rows[i].hwnd) << i;
    EXPECT_EQ(seen[i].message, rows[i].message) << i;
  }
  // WM_PARENTNOTIFY packs the event in the low word of wParam and the child's id, 7, in the high
  // word; lParam carries the child's handle.
  EXPECT_EQ(LOWORD(seen[3].wParam), WM_CREATE);
  EXPECT_EQ(HIWORD(seen[3].wParam), 7);
  EXPECT_EQ(static_cast<HWND>(seen[3].lParam), child);
  EXPECT_EQ(GetDlgItem(top, 7), child);
  EXPECT_EQ(GetDlgCtrlID(child), 7);
  EXPECT_EQ(GetParent(child), top);
  EXPECT_EQ(GetWindow(top, GW_CHILD), child);
}

// B is a child of A, which is a child of Top. Owned is a popup, so the same parent argument makes
// Top its owner and not its parent, and it goes through its whole destruction before Top hears
// anything.
TEST_F(WindowTest, DestructionSendsDestroyParentsFirstAndNcDestroyChildrenFirst) {
  HWND top = Make("Top", kTopStyle);
  HWND a = Make("A", kChildStyle, top, 1);
  HWND b = Make("B", kChildStyle, a, 2);
  HWND owned = Make("Owned", WS_POPUP, top);
  Clear();
  ASSERT_TRUE(DestroyWindow(top));
  auto seen = Only({WM_DESTROY, WM_NCDESTROY});
  struct Row {
    HWND hwnd;
    UINT message;
  } rows[] = {
      // The owned window goes first, whole; then WM_DESTROY from the top down (the children
      // still exist while it runs) and WM_NCDESTROY from the bottom up.
      {owned, WM_DESTROY}, {owned, WM_NCDESTROY}, {top, WM_DESTROY},   {a, WM_DESTROY},
      {b, WM_DESTROY},     {b, WM_NCDESTROY},     {a, WM_NCDESTROY},   {top, WM_NCDESTROY},
  };
  ASSERT_EQ(seen.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(seen[i].hwnd, rows[i].hwnd) << i;
    EXPECT_EQ(seen[i].message, rows[i].message) << i;
  }
  for (HWND h : {top, a, b, owned}) EXPECT_FALSE(IsWindow(h));
}

TEST_F(WindowTest, ClassesAreFoundWithoutRegardToCaseAndKeepTheirFields) {
  WNDCLASS wc;
  wc.lpszClassName = "MixedCase";
  wc.lpfnWndProc = DefWindowProc;
  // Eight extra bytes hold two 32-bit values, at offsets 0 and 4. Offset 4 is thus the last usable
  // one, and reading at 8 falls outside and gives 0. SetWindowLong answers the previous value,
  // which is 0 for fresh extra bytes.
  wc.cbWndExtra = 8;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  ATOM atom = RegisterClass(wc);
  ASSERT_NE(atom, 0);
  EXPECT_EQ(RegisterClass(wc), 0) << "registered twice";
  WNDCLASS got;
  ASSERT_TRUE(GetClassInfo("MIXEDCASE", got));
  EXPECT_EQ(got.cbWndExtra, 8);
  HWND w = CreateWindowEx(0, "mixedcase", "x", WS_POPUP, 0, 0, 10, 10, 0, 0);
  ASSERT_NE(w, 0u);
  EXPECT_EQ(GetClassLong(w, GCW_ATOM), atom);
  EXPECT_EQ(SetWindowLong(w, 4, 1234), 0);
  EXPECT_EQ(GetWindowLong(w, 4), 1234);
  EXPECT_EQ(GetWindowLong(w, 8), 0) << "past the extra bytes";
  // The class can be unregistered only after its last window is gone, so the same call is made on
  // both sides of DestroyWindow.
  EXPECT_FALSE(UnregisterClass("MixedCase")) << "a window of it still exists";
  DestroyWindow(w);
  EXPECT_TRUE(UnregisterClass("MixedCase"));
  EXPECT_FALSE(GetClassInfo("MixedCase", got));
}

// Property names are matched without regard to case: the value stored as "Record" is read as
// "RECORD" and removed as "record".
TEST_F(WindowTest, PropertiesTextAndTextBuffersAreBounded) {
  HWND w = Make("Caption text", kTopStyle);
  EXPECT_TRUE(SetProp(w, "Record", 0x1234));
  EXPECT_EQ(GetProp(w, "RECORD"), 0x1234u);
  EXPECT_EQ(RemoveProp(w, "record"), 0x1234u);
  EXPECT_EQ(GetProp(w, "Record"), 0u);
  // Five bytes leave room for four characters and the terminator, so "Caption text" is cut to
  // "Capt" and the answer is 4. A size of 0 has no room even for the terminator and copies
  // nothing.
  char small[5];
  // WM_GETTEXT copies at most the buffer less its terminator.
  EXPECT_EQ(SendMessage(w, WM_GETTEXT, sizeof small, reinterpret_cast<LPARAM>(small)), 4);
  EXPECT_STREQ(small, "Capt");
  EXPECT_EQ(SendMessage(w, WM_GETTEXT, 0, reinterpret_cast<LPARAM>(small)), 0);
  EXPECT_EQ(GetWindowTextLength(w), 12);
}

// The focus moves: the losing window hears WM_KILLFOCUS naming the gaining one, then the
// gaining window WM_SETFOCUS naming the losing one.
TEST_F(WindowTest, FocusChangesInThePlatformsOrder) {
  HWND first = Make("First", kTopStyle | WS_VISIBLE, 0, 0, {10, 10, 300, 200});
  HWND e1 = Make("e1", kChildStyle, first, 1, {5, 5, 100, 30});
  HWND e2 = Make("e2", kChildStyle, first, 2, {5, 40, 100, 65});
  HWND second = Make("Second", kTopStyle | WS_VISIBLE, 0, 0, {350, 10, 600, 200});
  HWND e3 = Make("e3", kChildStyle, second, 3, {5, 5, 100, 30});
  SetFocus(e1);
  struct Row {
    const char* what;
    HWND target;
    std::vector<std::tuple<HWND, UINT, WPARAM>> expected;
  } rows[] = {
      {"within a window", e2, {{e1, WM_KILLFOCUS, e2}, {e2, WM_SETFOCUS, e1}}},
      {"across windows",
       e3,
       {{first, WM_NCACTIVATE, 0},
        {first, WM_ACTIVATE, WA_INACTIVE},
        {second, WM_NCACTIVATE, 1},
        {second, WM_ACTIVATE, WA_ACTIVE},
        {e2, WM_KILLFOCUS, second},
        {second, WM_SETFOCUS, e2},
        {second, WM_KILLFOCUS, e3},
        {e3, WM_SETFOCUS, second}}},
  };
  for (const Row& row : rows) {
    Clear();
    SetFocus(row.target);
    // WM_ACTIVATEAPP is listed although no row expects it: one arriving would break the count,
    // which shows that moves within the application do not send it.
    auto seen = Only({WM_KILLFOCUS, WM_SETFOCUS, WM_ACTIVATE, WM_NCACTIVATE, WM_ACTIVATEAPP});
    ASSERT_EQ(seen.size(), row.expected.size()) << row.what;
    for (size_t i = 0; i < seen.size(); ++i) {
      auto [hwnd, message, wParam] = row.expected[i];
      EXPECT_EQ(seen[i].hwnd, hwnd) << row.what << " " << i;
      EXPECT_EQ(seen[i].message, message) << row.what << " " << i;
      // WM_ACTIVATE keeps the activation state in the low word of wParam and a minimized flag in
      // the high word; the other messages are compared whole.
      WPARAM got = message == WM_ACTIVATE ? LOWORD(seen[i].wParam) : seen[i].wParam;
      EXPECT_EQ(got, wParam) << row.what << " " << i << " " << MessageName(message);
    }
    EXPECT_EQ(GetFocus(), row.target) << row.what;
  }
  EXPECT_EQ(GetActiveWindow(), second);
}

// An application switch: the active window is deactivated, the application hears
// WM_ACTIVATEAPP(FALSE), and the focus goes with WM_KILLFOCUS naming no window; switching back
// reverses it.
TEST_F(WindowTest, AnApplicationSwitchDeactivatesAndComesBack) {
  HWND main = Make("Main", kTopStyle | WS_VISIBLE);
  HWND edit = Make("edit", kChildStyle, main, 1, {5, 5, 100, 30});
  SetFocus(edit);
  InputDriver input;
  Clear();
  input.SwitchAway();
  auto seen = Only({WM_KILLFOCUS, WM_SETFOCUS, WM_ACTIVATE, WM_NCACTIVATE, WM_ACTIVATEAPP});
  std::vector<std::tuple<HWND, UINT, WPARAM, LPARAM>> away = {
      {main, WM_NCACTIVATE, 0, 0}, {main, WM_ACTIVATE, WA_INACTIVE, 0}, {main, WM_ACTIVATEAPP, 0, 0}, {edit, WM_KILLFOCUS, 0, 0}};
  ASSERT_EQ(seen.size(), away.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].hwnd, std::get<0>(away[i])) << i;
    EXPECT_EQ(seen[i].message, std::get<1>(away[i])) << i;
    EXPECT_EQ(LOWORD(seen[i].wParam), std::get<2>(away[i])) << i;
    EXPECT_EQ(seen[i].lParam, std::get<3>(away[i])) << i;
  }
  EXPECT_EQ(GetActiveWindow(), 0u);
  EXPECT_EQ(GetFocus(), 0u);
  Clear();
  input.SwitchBack(main);
  // The application hears of its return before its window is activated, and the focus comes last.
  EXPECT_EQ(Numbers({WM_SETFOCUS, WM_ACTIVATE, WM_NCACTIVATE, WM_ACTIVATEAPP}),
            (std::vector<UINT>{WM_ACTIVATEAPP, WM_NCACTIVATE, WM_ACTIVATE, WM_SETFOCUS}));
  // The focus lands on the main window, not on the edit that had it before: DefWindowProc focuses
  // the window being activated, and nothing here restores the child.
  EXPECT_EQ(GetFocus(), main);
}

// A click into an inactive window asks it WM_MOUSEACTIVATE, activates it with WA_CLICKACTIVE and
// then delivers the button; MA_ACTIVATEANDEAT activates and drops the click.
TEST_F(WindowTest, AClickActivatesThroughMouseActivate) {
  HWND a = Make("A", kTopStyle | WS_VISIBLE, 0, 0, {10, 10, 300, 200});
  HWND b = Make("B", kTopStyle | WS_VISIBLE, 0, 0, {400, 10, 700, 200});
  // The window shown last is the active one, so the click on A has to take the activation away
  // from B.
  ASSERT_EQ(GetActiveWindow(), b);
  InputDriver input;
  Clear();
  input.Click(a, POINT{20, 20});
  Pump();
  auto seen = Only({WM_MOUSEACTIVATE, WM_ACTIVATE, WM_LBUTTONDOWN, WM_LBUTTONUP});
  // Five messages: the question, one WM_ACTIVATE for each window, and the button down and up. The
  // low word of the question's lParam is the hit test result and the high word the mouse message
  // that caused it.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].message, WM_MOUSEACTIVATE);
  EXPECT_EQ(seen[0].wParam, a);
  EXPECT_EQ(LOWORD(seen[0].lParam), HTCLIENT);
  EXPECT_EQ(HIWORD(seen[0].lParam), WM_LBUTTONDOWN);
  EXPECT_EQ(seen[1].hwnd, b);
  EXPECT_EQ(LOWORD(seen[1].wParam), WA_INACTIVE);
  EXPECT_EQ(seen[2].hwnd, a);
  EXPECT_EQ(LOWORD(seen[2].wParam), WA_CLICKACTIVE);
  EXPECT_EQ(seen[3].message, WM_LBUTTONDOWN);
  EXPECT_EQ(seen[3].lParam, MAKELPARAM(20, 20));
  EXPECT_EQ(seen[4].message, WM_LBUTTONUP);
}

TEST_F(WindowTest, CaptureSendsCaptureChangedToTheWindowThatLosesIt) {
  HWND a = Make("A", kTopStyle | WS_VISIBLE, 0, 0, {10, 10, 300, 200});
  HWND b = Make("B", kTopStyle | WS_VISIBLE, 0, 0, {400, 10, 700, 200});
  // SetCapture answers the previous holder: none here, and A when B takes it below.
  EXPECT_EQ(SetCapture(a), 0u);
  Clear();
  EXPECT_EQ(SetCapture(b), a);
  EXPECT_TRUE(ReleaseCapture());
  auto seen = Only({WM_CAPTURECHANGED});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].hwnd, a);
  EXPECT_EQ(static_cast<HWND>(seen[0].lParam), b);
  // A plain release takes the capture from B without a successor, so lParam names no window.
  EXPECT_EQ(seen[1].hwnd, b);
  EXPECT_EQ(seen[1].lParam, 0);
  // While a window holds the capture the mouse goes to it wherever the pointer is.
  SetCapture(a);
  InputDriver input;
  Clear();
  // The point (500, 100) lies within B, which spans 400 to 700 across, and outside A, which ends
  // at 300. Without the capture the move would go to B.
  input.MoveTo(POINT{500, 100});
  Pump();
  auto moves = Only({WM_MOUSEMOVE});
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].hwnd, a);
  ReleaseCapture();
}

// Sent messages cross threads: the receiver runs them inside its own retrieval, and the sender
// waits for the result.
TEST_F(WindowTest, AMessageSentFromAnotherThreadRunsOnTheOwnersThread) {
  // The window procedure is a lambda without captures, as a plain function pointer requires, so it
  // can report its thread only through a static. The static is atomic because another thread may
  // be involved.
  static std::atomic<platform::ThreadId> ranOn{0};
  WNDCLASS wc;
  wc.lpszClassName = "ZepCrossThread";
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_USER + 1) {
      ranOn = platform::CurrentThreadId();
      return static_cast<LRESULT>(w * 2);
    }
    return DefWindowProc(h, m, w, l);
  };
  RegisterClass(wc);
  HWND w = CreateWindowEx(0, "ZepCrossThread", "", WS_POPUP, 0, 0, 10, 10, 0, 0);
  made_.push_back(w);
  std::atomic<LRESULT> result{0};
  std::atomic<bool> done{false};
  // SendMessage blocks this thread until the owner retrieves messages, so the owner must run its
  // loop before it joins; joining first would leave both waiting. The flag is set before the post,
  // so it is already true when the loop sees WM_USER + 2.
  std::thread sender([&] {
    result = SendMessage(w, WM_USER + 1, 21, 0);
    done = true;
    PostMessage(w, WM_USER + 2, 0, 0);  // wakes the owner's GetMessage
  });
  MSG msg;
  while (GetMessage(msg, 0, 0, 0) > 0) {
    if (msg.message == WM_USER + 2) break;
  }
  sender.join();
  EXPECT_TRUE(done);
  // The procedure doubles wParam, so 21 comes back as 42 through the sender's result.
  EXPECT_EQ(result, 42);
  EXPECT_EQ(ranOn, platform::CurrentThreadId());
}

TEST_F(WindowTest, TimersComeDueOnTheInjectedClock) {
  HWND w = Make("T", kTopStyle);
  // With a period of 100, the timer is not due at 99 and is due at 100. The filter admits WM_TIMER
  // alone, so other waiting messages cannot affect the answers.
  ASSERT_EQ(SetTimer(w, 5, 100, nullptr), 5u);
  MSG msg;
  clock_.Advance(99);
  EXPECT_FALSE(PeekMessage(msg, 0, WM_TIMER, WM_TIMER, PM_REMOVE));
  clock_.Advance(1);
  ASSERT_TRUE(PeekMessage(msg, 0, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, w);
  EXPECT_EQ(msg.wParam, 5u);
  // Once taken it comes due again a period later, not at once.
  EXPECT_FALSE(PeekMessage(msg, 0, WM_TIMER, WM_TIMER, PM_REMOVE));
  clock_.Advance(100);
  EXPECT_TRUE(PeekMessage(msg, 0, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_TRUE(KillTimer(w, 5));
  // Ten periods pass, yet a killed timer yields nothing.
  clock_.Advance(1000);
  EXPECT_FALSE(PeekMessage(msg, 0, WM_TIMER, WM_TIMER, PM_REMOVE));
}

// Posted messages come before input, input before WM_PAINT, WM_PAINT before WM_TIMER.
TEST_F(WindowTest, RetrievalTakesPostedThenInputThenPaintThenTimers) {
  HWND w = Make("Order", kTopStyle | WS_VISIBLE);
  Pump();
  // The sources are readied roughly in reverse: timer, paint, key, then the posted message. An
  // order of arrival would therefore fail the check below.
  SetTimer(w, 1, 10, nullptr);
  clock_.Advance(10);
  InvalidateRect(w, nullptr, true);
  InputDriver input;
  input.KeyDown('A');
  PostMessage(w, WM_USER, 0, 0);
  std::vector<UINT> order;
  MSG msg;
  while (order.size() < 4 && PeekMessage(msg, 0, 0, 0, PM_REMOVE)) {
    order.push_back(msg.message);
    if (msg.message == WM_TIMER) KillTimer(w, 1);
    // Dispatching lets DefWindowProc validate the region; otherwise WM_PAINT would be retrieved
    // again and the timer never reached. TranslateMessage is left out on purpose of the order, as
    // it would post a WM_CHAR for the key.
    DispatchMessage(msg);
  }
  EXPECT_EQ(order, (std::vector<UINT>{WM_USER, WM_KEYDOWN, WM_PAINT, WM_TIMER}));
  input.KeyUp('A');
  Pump();
}

TEST_F(WindowTest, PaintingComesFromTheUpdateRegionAndErasesFirst) {
  HWND w = Make("Paint", kTopStyle | WS_VISIBLE);
  Pump();
  RECT none;
  EXPECT_FALSE(GetUpdateRect(w, &none, false));
  RECT r{10, 10, 50, 40};
  InvalidateRect(w, &r, true);
  RECT got;
  ASSERT_TRUE(GetUpdateRect(w, &got, false));
  EXPECT_EQ(got, r);
  Clear();
  Pump();
  // The erase comes second because it is sent from within the handling of WM_PAINT, when painting
  // begins.
  EXPECT_EQ(Numbers({WM_PAINT, WM_ERASEBKGND}), (std::vector<UINT>{WM_PAINT, WM_ERASEBKGND}));
  EXPECT_FALSE(GetUpdateRect(w, &got, false));
  // A validated region is not painted; WM_SETREDRAW(FALSE) stops invalidation.
  InvalidateRect(w, &r, false);
  ValidateRect(w, nullptr);
  Clear();
  Pump();
  EXPECT_TRUE(Numbers({WM_PAINT}).empty());
  // While redraw is off, InvalidateRect adds nothing to the update region. It is turned on again
  // before the next step, which needs an invalid region.
  SendMessage(w, WM_SETREDRAW, 0, 0);
  InvalidateRect(w, &r, false);
  EXPECT_FALSE(GetUpdateRect(w, &got, false));
  SendMessage(w, WM_SETREDRAW, 1, 0);
  // UpdateWindow paints at once, by a sent WM_PAINT.
  InvalidateRect(w, &r, false);
  Clear();
  // No Pump follows, so the WM_PAINT seen below can only have been sent by this call and not
  // retrieved from the queue.
  UpdateWindow(w);
  ASSERT_EQ(Only({WM_PAINT}).size(), 1u);
}

// Hooks: WH_CALLWNDPROC sees sent messages before the procedure, WH_GETMESSAGE sees every
// message the thread retrieves.
TEST_F(WindowTest, HooksSeeSentAndRetrievedMessages) {
  // The hook procedures capture nothing, so they reach the test's local vectors through these
  // static pointers. Both hooks must be removed before the vectors go out of scope, as TearDown
  // still destroys windows and retrieves messages.
  static std::vector<UINT>* calls;
  static std::vector<UINT>* gets;
  std::vector<UINT> c, g;
  calls = &c;
  gets = &g;
  HHOOK h1 = SetWindowsHookEx(WH_CALLWNDPROC, [](int code, WPARAM w, LPARAM l) -> LRESULT {
    calls->push_back(reinterpret_cast<CWPSTRUCT*>(l)->message);
    return 0;
  }, 0);
  HHOOK h2 = SetWindowsHookEx(WH_GETMESSAGE, [](int code, WPARAM w, LPARAM l) -> LRESULT {
    gets->push_back(reinterpret_cast<MSG*>(l)->message);
    return 0;
  }, 0);
  // Made after the hooks are set, so its creation messages, which are sent, are seen too.
  HWND w = Make("Hooked", kTopStyle);
  SendMessage(w, WM_USER + 5, 0, 0);
  PostMessage(w, WM_USER + 6, 0, 0);
  Pump();
  UnhookWindowsHookEx(h1);
  UnhookWindowsHookEx(h2);
  EXPECT_NE(std::find(c.begin(), c.end(), static_cast<UINT>(WM_USER + 5)), c.end());
  EXPECT_NE(std::find(c.begin(), c.end(), static_cast<UINT>(WM_NCCREATE)), c.end());
  EXPECT_EQ(std::find(c.begin(), c.end(), static_cast<UINT>(WM_USER + 6)), c.end()) << "posted, not sent";
  EXPECT_NE(std::find(g.begin(), g.end(), static_cast<UINT>(WM_USER + 6)), g.end());
}

// Typed text arrives as key messages that TranslateMessage turns into characters; the key
// state follows the messages retrieved, with the toggle bit of Caps Lock.
TEST_F(WindowTest, TypedTextBecomesCharactersAndKeyState) {
  HWND w = Make("Keys", kTopStyle | WS_VISIBLE);
  SetFocus(w);
  InputDriver input;
  Clear();
  input.Type("aB1!");
  Pump();
  std::string chars;
  for (const Seen& s : Only({WM_CHAR})) chars.push_back(static_cast<char>(s.wParam));
  EXPECT_EQ(chars, "aB1!");
  auto downs = Only({WM_KEYDOWN});
  ASSERT_FALSE(downs.empty());
  // WM_KEYDOWN carries the virtual key, which is 'A' for a small "a" as well; the character's case
  // appears only in WM_CHAR. Bits 16 to 23 of lParam hold the scan code.
  EXPECT_EQ(downs[0].wParam, static_cast<WPARAM>('A'));
  EXPECT_EQ((downs[0].lParam >> 16) & 0xFF, 0x1E) << "scan code of A";
  input.Press(VK_CAPITAL);
  Pump();
  // The low bit of the key state is the toggle, which stays set after the key is released, so the
  // "x" typed next becomes "X". A second press clears it for the steps that follow.
  EXPECT_EQ(GetKeyState(VK_CAPITAL) & 1, 1);
  Clear();
  input.Type("x");
  Pump();
  ASSERT_EQ(Only({WM_CHAR}).size(), 1u);
  EXPECT_EQ(Only({WM_CHAR})[0].wParam, static_cast<WPARAM>('X'));
  input.Press(VK_CAPITAL);
  Pump();
  EXPECT_EQ(GetKeyState(VK_CAPITAL) & 1, 0);
  // Alt and a key are system keys.
  Clear();
  input.KeyDown(VK_MENU);
  input.Press('F');
  input.KeyUp(VK_MENU);
  Pump();
  auto sys = Only({WM_SYSKEYDOWN});
  // Alt's own press is the first system key and F the second. Bit 29 of lParam tells that Alt was
  // held, and the key's name is found from the same lParam.
  ASSERT_EQ(sys.size(), 2u);
  EXPECT_TRUE(sys[1].lParam & (1 << 29)) << "context bit";
  std::string name;
  GetKeyNameText(sys[1].lParam, name);
  EXPECT_EQ(name, "F");
}

TEST_F(WindowTest, TheTreeDumpShowsEachWindowUnderItsParent) {
  HWND top = Make("Main", kTopStyle | WS_VISIBLE, 0, 0, {10, 20, 210, 170});
  HWND child = Make("Name field", kChildStyle, top, 42, {5, 6, 105, 30});
  Make("Hidden", WS_CHILD | WS_DISABLED, top, 43, {5, 40, 105, 60});
  SetFocus(child);
  std::string dump = DumpWindowTree(top);
  std::vector<std::string> lines;
  // Splits the dump at each newline. Text after the last newline would be dropped, so the count of
  // three also requires every window's line to be ended.
  for (size_t at = 0, end; (end = dump.find('\n', at)) != std::string::npos; at = end + 1) lines.push_back(dump.substr(at, end - at));
  ASSERT_EQ(lines.size(), 3u) << dump;
  // Giving the child the focus activates its top-level window, hence "active" here and "focus" on
  // the child's line.
  EXPECT_NE(lines[0].find(std::string(kClass) + " id=0 \"Main\" (10,20)-(210,170) visible active"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1].rfind("  ", 0), 0u) << "a child is indented under its parent";
  EXPECT_NE(lines[1].find("id=42 \"Name field\""), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("visible focus"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("id=43 \"Hidden\""), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find(" disabled"), std::string::npos) << lines[2];
  EXPECT_EQ(lines[2].find("visible"), std::string::npos) << lines[2];
}

// The fixture's class has CS_DBLCLKS, so the second press within the time arrives as
// WM_LBUTTONDBLCLK in place of WM_LBUTTONDOWN.
TEST_F(WindowTest, ADoubleClickNeedsTheClassStyleAndTheTime) {
  HWND w = Make("Clicks", kTopStyle | WS_VISIBLE);
  InputDriver input;
  POINT p{40, 40};
  ClientToScreen(w, p);
  Clear();
  input.DoubleClick(p);
  Pump();
  EXPECT_EQ(Numbers({WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK}),
            (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}));
  Clear();
  // No time has passed since the double click, yet this press is expected as a plain one: a
  // finished double click does not count as the first half of another. The next press comes one
  // millisecond past the limit and is plain too.
  input.Click(p);
  clock_.Advance(GetDoubleClickTime() + 1);
  input.Click(p);
  Pump();
  EXPECT_EQ(Numbers({WM_LBUTTONDOWN, WM_LBUTTONDBLCLK}), (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONDOWN}));
}

}  // namespace
}  // namespace zep::window::testing
