#pragma once
// The application window of the front end (class "KVguifeFrame", title "KV/COBOL") and its
// terminal view (class "TtyView", a child that shows the main screen in cells of the terminal
// font). It carries out the commands of the GuifeDll exports on its own thread, sent to it as
// WM_USER (a GuifeCommand), WM_USER + 1 (a message box) and WM_USER + 200 (properties
// changed), and hands the keys typed into it to the terminal.
#include <cstdint>
#include <string>

#include "include/zep/guife_exports.h"
#include "guife/terminal.h"
#include "platform/window/types.h"

namespace zep::guife {

inline constexpr const char* kFrameClass = "KVguifeFrame";
inline constexpr const char* kViewClass = "TtyView";
inline constexpr uint32_t kCommandMessage = 0x400;     // WM_USER
inline constexpr uint32_t kMessageBoxMessage = 0x401;  // WM_USER + 1
inline constexpr uint32_t kWindowGoneMessage = 0x464;  // WM_USER + 100, to the host window
inline constexpr uint32_t kUserBreakMessage = 0x465;   // WM_USER + 101, to the host window
inline constexpr uint32_t kPropertiesChanged = 0x4C8;  // WM_USER + 200

// The record every command is sent with.
struct GuifeCommand {
  const char* commandText = nullptr;
  const uint8_t* commandData = nullptr;
  GuifeCompletionRoutine completion = nullptr;
};

// What WM_USER + 1 carries: the caption and the text already formatted.
struct MessageBoxRequest {
  const char* caption = nullptr;
  const char* text = nullptr;
};

// The exported font record (96 bytes), rewritten whenever the terminal font changes.
struct GuifeFontInfo {
  uint8_t bytes[96];
};

// The process-wide records of the exports (exports.cpp).
GuifeFontInfo& FontInfoRecord();
void SetSystemMenuBias(int32_t bias);
// The window the exports send to: set once the window exists, 0 from its destruction on.
void SetApplicationWindow(window::HWND hwnd);

class GuifeView final : public TerminalHost {
 public:
  // Registers the window classes (once per process).
  static void RegisterClasses();
  explicit GuifeView(window::HWND hostWindow);
  ~GuifeView() override;

  window::HWND Frame() const { return frame_; }
  window::HWND View() const { return view_; }
  Terminal& Term() { return terminal_; }

  // Window procedures.
  window::LRESULT FrameMessage(window::UINT message, window::WPARAM wParam, window::LPARAM lParam);
  window::LRESULT ViewMessage(window::UINT message, window::WPARAM wParam, window::LPARAM lParam);

  // Client information (GuifeDllSetClientInfo).
  int32_t clientKind = 0;
  std::string clientName;
  uint32_t clientVersion = 0;
  uint32_t clientFlags = 0;
  int32_t fontWidthCorrection = 0;

  // TerminalHost
  void Beep() override {}
  bool StartEntryTimer(uint32_t ms) override;
  void StopEntryTimer() override;
  bool StartRefreshTimer(uint32_t ms) override;
  void StopRefreshTimer() override;
  bool RefreshTimerRunning() const override { return refreshTimer_; }
  void MainScreenCreated(TtyScreen& screen) override;
  void FlushPendingPaint() override;
  void CaretChanged() override;
  void SetTitle(const std::string& ansiTitle) override;
  std::string Title() const override { return title_; }
  void BringToForeground() override;
  void ShowBox(uint32_t flags, const std::string& caption, const std::string& text) override;
  void CloseApplication() override;
  void PostBreak() override;

 private:
  void MakeFont();
  void ApplyFontInfo(bool requested);
  void LoadColours();
  void Paint();
  void KeyDown(uint32_t vk);
  void Char(uint8_t character);
  void ShowCaretNow();
  uint32_t Colour(int index) const { return colours_[index]; }

  Terminal terminal_;
  window::HWND host_ = 0;
  window::HWND frame_ = 0;
  window::HWND view_ = 0;
  window::HFONT font_ = 0;
  window::HFONT underlineFont_ = 0;
  int32_t cellWidth_ = 8;
  int32_t cellHeight_ = 16;
  uint32_t colours_[20] = {};
  std::string title_ = "KV/COBOL";
  bool refreshTimer_ = false;
  bool entryTimer_ = false;
  bool suppressChar_ = false;
  bool caretMade_ = false;
  bool destroying_ = false;
};

}  // namespace zep::guife
