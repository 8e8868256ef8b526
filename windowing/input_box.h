#pragma once
// The InputBox: a small modal pop-up of class "KazInputBox" with a prompt, an edit field and
// OK and Cancel buttons, run by the InputBox entry function. At most one is open at a time.
#include <string>

#include "platform/window/types.h"

namespace zep::kaz {

class CKazInputBox {
 public:
  explicit CKazInputBox(window::HWND owner);
  ~CKazInputBox();
  CKazInputBox(const CKazInputBox&) = delete;
  CKazInputBox& operator=(const CKazInputBox&) = delete;

  // 1 when the user confirmed (result() holds the text), 0 when cancelled or when the pop-up
  // cannot be made. x, y, width and height of -1 are not given; okCaption and cancelCaption
  // null keep "OK" and "Cancel".
  int DoModal(const std::string& title, const std::string& prompt, const std::string& defaultText,
              const std::string* okCaption, const std::string* cancelCaption, int32_t x, int32_t y, int32_t width,
              int32_t height);
  const std::string& result() const { return result_; }

  // The pop-up's size and place as DoModal decides them (for the box's callers and tests).
  struct Placement {
    int32_t left = 0, top = 0, width = 0, height = 0;
  };
  static Placement Place(const std::string& prompt, int32_t x, int32_t y, int32_t width, int32_t height);

  int32_t width = 0, height = 0, x = -1, y = -1;
  window::HFONT font = 0;
  window::HWND popup = 0, owner = 0, edit = 0, ok = 0, cancel = 0, promptWindow = 0;

 private:
  std::string result_;
};

// The window procedure of class "KazInputBox".
window::LRESULT InputBoxWndProc(window::HWND hwnd, window::UINT message, window::WPARAM wParam,
                                window::LPARAM lParam);

}  // namespace zep::kaz
