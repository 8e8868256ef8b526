/*
 * Shows a small modal window that asks for one line of text. DoModal places and creates the
 * pop-up, and the window procedure, reaching the box through theCurrentBox, builds the children
 * while the creation call is still running. DoModal then fills in the texts, disables the owner
 * and runs its own message loop, where Enter, Escape and Tab are handled. A button click is posted
 * back as the matching key, so both take one path. Destroying the pop-up enables the owner again
 * and posts the quit message that ends the loop.
 */
#include "windowing/input_box.h"

#include <algorithm>

#include "platform/window/controls.h"
#include "platform/window/gdi.h"
#include "windowing/runtime_app.h"

namespace zep::kaz {

namespace {

// The box being made or shown; its window procedure fills in the children.
CKazInputBox* theCurrentBox = nullptr;

window::HFONT MakeFont() {
  window::LOGFONT lf;
  lf.lfHeight = 16;
  lf.lfWeight = 400;
  lf.lfCharSet = 1;
  lf.lfFaceName = "Arial";
  return window::CreateFontIndirect(lf);
}

}  // namespace

CKazInputBox::CKazInputBox(window::HWND ownerWindow) : owner(ownerWindow) {}

CKazInputBox::~CKazInputBox() {
  CKazRuntimeApp& app = App();
  if (popup != 0 && window::IsWindow(popup)) window::DestroyWindow(popup);
  if (app.inputBox == popup) app.inputBox = 0;
  // Cleared only after DestroyWindow, because the WM_DESTROY handler reaches the font and the
  // owner through this pointer.
  if (theCurrentBox == this) theCurrentBox = nullptr;
}

CKazInputBox::Placement CKazInputBox::Place(const std::string& prompt, int32_t x, int32_t y, int32_t width,
                                            int32_t height) {
  window::RECT desktop;
  window::GetWindowRect(window::GetDesktopWindow(), desktop);
  if (!prompt.empty() && width == -1) {
    // The pop-up does not exist yet, so the prompt is measured in a memory device context with the
    // font its controls will use. The old font is selected back first, since a font must not be
    // deleted while selected.
    window::HDC dc = window::CreateCompatibleDC(0);
    window::HFONT font = MakeFont();
    window::HGDIOBJ old = window::SelectObject(dc, font);
    window::SIZE size;
    window::GetTextExtentPoint32(dc, prompt, size);
    window::SelectObject(dc, old);
    window::DeleteObject(font);
    window::DeleteDC(dc);
    // The 110 is the strip that WM_CREATE leaves free beside the prompt for the buttons: a prompt
    // 200 wide gives 310, one 450 wide is held to 500.
    width = std::min(size.cx + 110, 500);
  }
  // The lower limits also settle a size not given: a height of -1 becomes 125, and a width of -1
  // with an empty prompt becomes 150.
  width = std::max(width, 150);
  height = std::max(height, 125);
  int32_t right = x != -1 ? x + width : desktop.right;
  int32_t bottom = y != -1 ? y + height : desktop.bottom;
  return Placement{(right - width) / 2, (bottom - height) / 2, width, height};
}

int CKazInputBox::DoModal(const std::string& title, const std::string& prompt, const std::string& defaultText,
                          const std::string* okCaption, const std::string* cancelCaption, int32_t xValue,
                          int32_t yValue, int32_t widthValue, int32_t heightValue) {
  CKazRuntimeApp& app = App();
  x = xValue;
  y = yValue;
  Placement p = Place(prompt, xValue, yValue, widthValue, heightValue);
  width = p.width;
  height = p.height;
  // Set before CreateWindowEx, which sends WM_CREATE before it returns; without the pointer no
  // child would be made.
  theCurrentBox = this;
  popup = window::CreateWindowEx(window::WS_EX_TOOLWINDOW, "KazInputBox", title,
                                 window::WS_POPUP | window::WS_CAPTION | window::WS_SYSMENU | window::WS_MAXIMIZEBOX,
                                 p.left, p.top, p.width, p.height, owner, 0);
  if (popup == 0) {
    theCurrentBox = nullptr;
    return 0;
  }
  app.inputBox = popup;
  // WM_DESTROY tests this mark before it deletes the font and enables the owner.
  window::SetProp(popup, PropertyName(kInputBoxData), 1);
  window::SetWindowText(promptWindow, prompt);
  window::SetWindowText(edit, defaultText);
  if (okCaption != nullptr) window::SetWindowText(ok, *okCaption);
  if (cancelCaption != nullptr) window::SetWindowText(cancel, *cancelCaption);
  window::SetForegroundWindow(popup);
  if (owner != 0) window::EnableWindow(owner, false);
  window::ShowWindow(popup, window::SW_SHOW);
  window::UpdateWindow(popup);
  window::SetFocus(edit);

  // Stays 0 when the pop-up is closed from its system menu, where DefWindowProc answers WM_CLOSE
  // by destroying the window.
  int confirmed = 0;
  window::MSG msg;
  while (window::GetMessage(msg, 0, 0, 0) > 0) {
    if (msg.message == window::WM_KEYDOWN && window::IsWindow(popup) &&
        (msg.hwnd == popup || window::IsChild(popup, msg.hwnd))) {
      if (msg.wParam == window::VK_ESCAPE) {
        confirmed = 0;
        window::DestroyWindow(popup);
      } else if (msg.wParam == window::VK_RETURN) {
        // The text is read before DestroyWindow, which takes the edit field down with the pop-up.
        result_ = window::GetWindowText(edit);
        confirmed = 1;
        window::DestroyWindow(popup);
      } else if (msg.wParam == window::VK_TAB) {
        window::HWND focus = window::GetFocus();
        // Tab goes round edit, OK, Cancel and back to edit; from elsewhere it goes to edit. Shift
        // is not looked at.
        window::SetFocus(focus == edit ? ok : focus == ok ? cancel : edit);
      }
    }
    window::TranslateMessage(msg);
    window::DispatchMessage(msg);
  }
  popup = 0;
  theCurrentBox = nullptr;
  return confirmed;
}

window::LRESULT InputBoxWndProc(window::HWND hwnd, window::UINT message, window::WPARAM wParam,
                                window::LPARAM lParam) {
  CKazRuntimeApp& app = App();
  CKazInputBox* box = theCurrentBox;
  switch (message) {
    case window::WM_CREATE: {
      if (box == nullptr) break;
      window::RECT r;
      window::GetWindowRect(hwnd, r);
      int w = r.right - r.left, h = r.bottom - r.top;
      box->popup = hwnd;
      box->font = MakeFont();
      auto child = [&](const char* cls, const char* text, uint32_t style, uint32_t ex, int cx, int cy, int cw, int ch) {
        window::HWND c = window::CreateWindowEx(ex, cls, text, window::WS_CHILD | window::WS_VISIBLE | style, cx, cy, cw,
                                                ch, hwnd, 0);
        window::SendMessage(c, window::WM_SETFONT, box->font, 0);
        return c;
      };
      box->edit = child("Edit", "", window::WS_TABSTOP | window::ES_AUTOHSCROLL, window::WS_EX_STATICEDGE, 5, h - 50,
                        w - 16, 20);
      box->ok = child("Button", "OK", window::WS_TABSTOP | window::BS_DEFPUSHBUTTON, 0, w - 100, 10, 90, 25);
      box->cancel = child("Button", "Cancel", window::WS_TABSTOP, 0, w - 100, 40, 90, 25);
      box->promptWindow = child("Static", "", 0, 0, 5, 10, w - 110, h - 70);
      window::SetFocus(box->edit);
      return 0;
    }
    case window::WM_COMMAND:
      // A high word of 0 is a button click; the edit field's notifications carry other codes and
      // are dropped here.
      if (box != nullptr && (wParam >> 16) == 0) {
        auto from = static_cast<window::HWND>(lParam);
        // Posted to the pop-up itself, so that DoModal's loop meets it as msg.hwnd == popup and
        // reads the text or cancels as for the real key.
        if (from == box->ok) window::PostMessage(hwnd, window::WM_KEYDOWN, window::VK_RETURN, 0);
        if (from == box->cancel) window::PostMessage(hwnd, window::WM_KEYDOWN, window::VK_ESCAPE, 0);
      }
      return 0;
    case window::WM_DESTROY:
      if (window::GetProp(hwnd, PropertyName(kInputBoxData)) != 0 && box != nullptr) {
        if (box->font != 0) window::DeleteObject(box->font);
        box->font = 0;
        if (box->owner != 0) {
          window::EnableWindow(box->owner, true);
          window::SetForegroundWindow(box->owner);
        }
      }
      window::RemoveProp(hwnd, PropertyName(kInputBoxData));
      if (app.inputBox == hwnd) app.inputBox = 0;
      // Ends DoModal's loop, whichever way the pop-up was destroyed.
      window::PostQuitMessage(0);
      return 0;
    default: break;
  }
  return window::DefWindowProc(hwnd, message, wParam, lParam);
}

}  // namespace zep::kaz
