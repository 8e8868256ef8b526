// The message box window: its text, icon and buttons, the keys that answer it, and its loop.
#include "platform/window/message_box.h"

#include <algorithm>
#include <mutex>

#include "platform/window/gdi.h"
#include "platform/window/metrics.h"
#include "platform/window/window.h"

namespace zep::window {

namespace {

constexpr const char* kBoxClass = "#32770";
constexpr const char* kButtonClass = "ZepBoxButton";
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr int kMargin = 12;

std::mutex responderMutex;
MessageBoxResponder theResponder;

struct BoxState {
  uint32_t style = 0;
  std::string text;
  int answer = 0;
  bool done = false;
  int defaultId = 0;
  std::vector<HWND> buttons;
};

const char* ButtonLabel(int id) {
  switch (id) {
    case platform::IDOK: return "OK";
    case platform::IDCANCEL: return "Cancel";
    case platform::IDABORT: return "&Abort";
    case platform::IDRETRY: return "&Retry";
    case platform::IDIGNORE: return "&Ignore";
    case platform::IDYES: return "&Yes";
    case platform::IDNO: return "&No";
    case platform::IDTRYAGAIN: return "&Try Again";
    case platform::IDCONTINUE: return "&Continue";
    default: return "";
  }
}

HFONT MessageFont() {
  static HFONT font = [] {
    LOGFONT lf;
    lf.lfFaceName = "MS Sans Serif";
    lf.lfHeight = -11;
    return CreateFontIndirect(lf);
  }();
  return font;
}

BoxState* StateOf(HWND box) { return reinterpret_cast<BoxState*>(GetWindowLong(box, GWL_USERDATA)); }

void Answer(HWND box, int id) {
  if (BoxState* s = StateOf(box)) {
    s->answer = id;
    s->done = true;
  }
}

bool HasButton(const BoxState& s, int id) {
  for (HWND b : s.buttons) {
    if (GetDlgCtrlID(b) == id) return true;
  }
  return false;
}

LRESULT ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, ps);
      RECT r;
      GetClientRect(hwnd, r);
      FillRect(dc, r, GetSysColorBrush(COLOR_BTNFACE));
      bool isDefault = GetWindowLong(hwnd, 0) != 0;
      HBRUSH dark = GetSysColorBrush(COLOR_3DDKSHADOW);
      if (isDefault) FrameRect(dc, r, dark);
      RECT in = isDefault ? RECT{1, 1, r.right - 1, r.bottom - 1} : r;
      HPEN light = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNHIGHLIGHT));
      HPEN shadow = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_3DDKSHADOW));
      HGDIOBJ old = SelectObject(dc, light);
      MoveToEx(dc, in.left, in.bottom - 1, nullptr);
      LineTo(dc, in.left, in.top);
      LineTo(dc, in.right - 1, in.top);
      SelectObject(dc, shadow);
      LineTo(dc, in.right - 1, in.bottom - 1);
      LineTo(dc, in.left - 1, in.bottom - 1);
      SelectObject(dc, old);
      DeleteObject(light);
      DeleteObject(shadow);
      SelectObject(dc, MessageFont());
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
      std::string label = GetWindowText(hwnd);
      DrawText(dc, label, r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      if (GetFocus() == hwnd) {
        RECT f{4, 4, r.right - 4, r.bottom - 4};
        FrameRect(dc, f, GetSysColorBrush(COLOR_BTNSHADOW));
      }
      EndPaint(hwnd, ps);
      return 0;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      InvalidateRect(hwnd, nullptr, true);
      return 0;
    case WM_LBUTTONUP: {
      RECT r;
      GetClientRect(hwnd, r);
      if (r.Contains(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)})) {
        SendMessage(GetParent(hwnd), WM_COMMAND, static_cast<WPARAM>(GetDlgCtrlID(hwnd)), hwnd);
      }
      return 0;
    }
    case WM_KEYDOWN:
      if (wParam == VK_SPACE) SendMessage(GetParent(hwnd), WM_COMMAND, static_cast<WPARAM>(GetDlgCtrlID(hwnd)), hwnd);
      return 0;
    default: return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

void DrawIcon(HDC dc, uint32_t style, int x, int y) {
  uint32_t icon = style & 0xF0;
  if (!icon) return;
  COLORREF colour = icon == platform::MB_ICONERROR ? RGB(200, 0, 0)
                    : icon == platform::MB_ICONWARNING ? RGB(230, 180, 0) : RGB(0, 64, 200);
  const char* mark = icon == platform::MB_ICONERROR ? "X" : icon == platform::MB_ICONWARNING ? "!"
                     : icon == platform::MB_ICONQUESTION ? "?" : "i";
  HBRUSH b = CreateSolidBrush(colour);
  HPEN p = CreatePen(PS_SOLID, 1, colour);
  HGDIOBJ ob = SelectObject(dc, b), op = SelectObject(dc, p);
  Ellipse(dc, x, y, x + 32, y + 32);
  SelectObject(dc, ob);
  SelectObject(dc, op);
  DeleteObject(b);
  DeleteObject(p);
  LOGFONT lf;
  lf.lfFaceName = "Arial";
  lf.lfHeight = -20;
  lf.lfWeight = FW_BOLD;
  HFONT f = CreateFontIndirect(lf);
  HGDIOBJ of = SelectObject(dc, f);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(255, 255, 255));
  RECT r{x, y, x + 32, y + 32};
  DrawText(dc, mark, r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(dc, of);
  DeleteObject(f);
}

LRESULT BoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  BoxState* s = StateOf(hwnd);
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, ps);
      if (s) {
        int x = kMargin;
        if (s->style & 0xF0) {
          DrawIcon(dc, s->style, kMargin, kMargin);
          x += 32 + kMargin;
        }
        RECT client;
        GetClientRect(hwnd, client);
        SelectObject(dc, MessageFont());
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        RECT text{x, kMargin, client.right - kMargin, client.bottom - kButtonHeight - 2 * kMargin};
        DrawText(dc, s->text, text, DT_WORDBREAK | DT_NOPREFIX);
      }
      EndPaint(hwnd, ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      RECT client;
      GetClientRect(hwnd, client);
      FillRect(static_cast<HDC>(wParam), client, GetSysColorBrush(COLOR_BTNFACE));
      return 1;
    }
    case WM_ACTIVATE:
      if (LOWORD(wParam) != WA_INACTIVE && s && s->defaultId) {
        // The focus goes to the default button.
        for (HWND b : s->buttons) {
          if (GetDlgCtrlID(b) == s->defaultId) SetFocus(b);
        }
        return 0;
      }
      return DefWindowProc(hwnd, message, wParam, lParam);
    case WM_COMMAND:
      if (s && HasButton(*s, static_cast<int>(LOWORD(wParam)))) Answer(hwnd, LOWORD(wParam));
      return 0;
    case WM_CLOSE:
      // Closing answers Cancel where there is one, OK for a box with only OK; other boxes stay.
      if (s && HasButton(*s, platform::IDCANCEL)) Answer(hwnd, platform::IDCANCEL);
      else if (s && s->buttons.size() == 1 && HasButton(*s, platform::IDOK)) Answer(hwnd, platform::IDOK);
      return 0;
    default: return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

void RegisterBoxClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASS box;
    box.lpszClassName = kBoxClass;
    box.lpfnWndProc = BoxProc;
    RegisterClass(box);
    WNDCLASS button;
    button.lpszClassName = kButtonClass;
    button.lpfnWndProc = ButtonProc;
    button.cbWndExtra = 4;
    RegisterClass(button);
  });
}

// The keys of the box's loop: Enter presses the focused (or default) button, Escape closes,
// Tab and the arrows move between buttons, a button's letter presses it.
bool BoxKey(HWND box, BoxState& s, const MSG& msg) {
  if (msg.message == WM_CHAR || msg.message == WM_SYSCHAR) {
    char c = static_cast<char>(std::toupper(static_cast<int>(msg.wParam)));
    for (HWND b : s.buttons) {
      std::string label = GetWindowText(b);
      auto amp = label.find('&');
      if (amp != std::string::npos && amp + 1 < label.size() && std::toupper(label[amp + 1]) == c) {
        SendMessage(box, WM_COMMAND, static_cast<WPARAM>(GetDlgCtrlID(b)), b);
        return true;
      }
    }
    return msg.message == WM_CHAR;
  }
  if (msg.message != WM_KEYDOWN) return false;
  HWND focus = GetFocus();
  auto at = std::find(s.buttons.begin(), s.buttons.end(), focus);
  switch (msg.wParam) {
    case VK_RETURN:
      SendMessage(box, WM_COMMAND, static_cast<WPARAM>(at != s.buttons.end() ? GetDlgCtrlID(*at) : s.defaultId), 0);
      return true;
    case VK_ESCAPE: SendMessage(box, WM_CLOSE, 0, 0); return true;
    case VK_TAB:
    case VK_RIGHT:
    case VK_LEFT: {
      if (s.buttons.empty()) return true;
      size_t i = at == s.buttons.end() ? 0 : static_cast<size_t>(at - s.buttons.begin());
      bool back = msg.wParam == VK_LEFT || (msg.wParam == VK_TAB && (GetKeyState(VK_SHIFT) & 0x8000));
      i = back ? (i + s.buttons.size() - 1) % s.buttons.size() : (i + 1) % s.buttons.size();
      SetFocus(s.buttons[i]);
      return true;
    }
    default: return false;
  }
}

}  // namespace

std::vector<int> MessageBoxButtons(uint32_t style) {
  using namespace platform;
  switch (style & 0x0F) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    case MB_CANCELTRYCONTINUE: return {IDCANCEL, IDTRYAGAIN, IDCONTINUE};
    default: return {IDOK};
  }
}

void SetMessageBoxResponder(MessageBoxResponder responder) {
  std::lock_guard lock(responderMutex);
  theResponder = std::move(responder);
}

int LeaveBoxToInput(const MessageBoxCall&) { return 0; }

int MessageBox(HWND owner, const std::string& text, const std::string& caption, uint32_t style) {
  RegisterBoxClasses();
  if (owner) owner = GetAncestorTopLevel(owner);
  std::vector<int> ids = MessageBoxButtons(style);
  size_t defaultIndex = std::min<size_t>((style >> 8) & 0x3, ids.size() - 1);
  BoxState state;
  state.style = style;
  state.text = text;
  state.defaultId = ids[defaultIndex];

  // The size: the text wrapped at a width that keeps the box below two thirds of the screen.
  HDC ic = CreateIC();
  SelectObject(ic, MessageFont());
  int iconWidth = (style & 0xF0) ? 32 + kMargin : 0;
  int buttonsWidth = static_cast<int>(ids.size()) * (kButtonWidth + 6) - 6;
  RECT measure{0, 0, GetSystemMetrics(SM_CXSCREEN) * 2 / 3 - iconWidth - 2 * kMargin, 0};
  DrawText(ic, text, measure, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
  DeleteDC(ic);
  int clientWidth = std::max(iconWidth + measure.Width(), buttonsWidth) + 2 * kMargin;
  int clientHeight = std::max(measure.Height(), (style & 0xF0) ? 32 : 0) + kButtonHeight + 3 * kMargin;
  uint32_t boxStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  RECT insets{};
  {
    int frame = GetSystemMetrics(SM_CXDLGFRAME);
    insets = RECT{frame, frame + GetSystemMetrics(SM_CYCAPTION), frame, frame};
  }
  int width = clientWidth + insets.left + insets.right, height = clientHeight + insets.top + insets.bottom;
  RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (owner) GetWindowRect(owner, area);
  int x = area.left + (area.Width() - width) / 2, y = area.top + (area.Height() - height) / 2;

  bool ownerWasEnabled = owner && IsWindowEnabled(owner);
  HWND box = CreateWindowEx(WS_EX_DLGMODALFRAME, kBoxClass, caption, boxStyle, x, y, width, height, owner, 0);
  if (!box) return 0;
  SetWindowLong(box, GWL_USERDATA, reinterpret_cast<int64_t>(&state));
  int bx = (clientWidth - buttonsWidth) / 2, by = clientHeight - kMargin - kButtonHeight;
  for (int id : ids) {
    HWND b = CreateWindowEx(0, kButtonClass, ButtonLabel(id), WS_CHILD | WS_VISIBLE | WS_TABSTOP, bx, by, kButtonWidth,
                            kButtonHeight, box, static_cast<HMENU>(id));
    SetWindowLong(b, 0, id == state.defaultId ? 1 : 0);
    state.buttons.push_back(b);
    bx += kButtonWidth + 6;
  }
  // The box takes the activation and the focus first, then the owner is disabled: the
  // owner's control hands its focus to the box's default button.
  ShowWindow(box, SW_SHOW);
  if (ownerWasEnabled) EnableWindow(owner, false);

  MessageBoxCall call{box, owner, caption, text, style, platform::DefaultMessageBoxAnswer(style)};
  MessageBoxResponder responder;
  {
    std::lock_guard lock(responderMutex);
    responder = theResponder;
  }
  int answer = responder ? responder(call) : platform::ShowMessageBox(style, caption, text);
  if (answer != 0 || !responder) {
    state.answer = answer;
    state.done = true;
  }
  MSG msg;
  bool quit = false;
  while (!state.done && IsWindow(box)) {
    if (GetMessage(msg, 0, 0, 0) <= 0) {
      quit = true;
      break;
    }
    bool forBox = msg.hwnd == box || IsChild(box, msg.hwnd);
    if (forBox && BoxKey(box, state, msg)) continue;
    TranslateMessage(msg);
    DispatchMessage(msg);
  }
  // The owner is enabled again before the box goes, so that the activation returns to it.
  if (ownerWasEnabled) EnableWindow(owner, true);
  if (IsWindow(box)) {
    SetWindowLong(box, GWL_USERDATA, 0);
    DestroyWindow(box);
  }
  if (owner && IsWindow(owner)) SetActiveWindow(owner);
  if (quit) PostQuitMessage(static_cast<int>(msg.wParam));
  return state.answer;
}

}  // namespace zep::window
