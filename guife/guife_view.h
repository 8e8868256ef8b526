#pragma once
// The application window of the front end (class "KVguifeFrame", title "KV/COBOL") and its
// terminal view (class "TtyView", a child that shows the main screen in cells of the terminal
// font). It carries out the commands of the GuifeDll exports on its own thread, sent to it as
// WM_USER (a GuifeCommand), WM_USER + 1 (a message box) and WM_USER + 200 (properties
// changed), and hands the keys typed into it to the terminal.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "include/zep/guife_exports.h"
#include "guife/font_scaling.h"
#include "guife/line_draw.h"
#include "guife/menu_definitions.h"
#include "guife/panel_engine.h"
#include "guife/selection.h"
#include "guife/terminal.h"
#include "guife/toolbar.h"
#include "platform/window/gdi.h"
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
  uint32_t dataLength = 0;  // the data's length when the sender gave it (panel requests), else 0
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

// The fixed items of the window's pop-up menu, in this order (an empty label is a separator).
inline constexpr uint32_t kCopyCommand = 0x101;
inline constexpr uint32_t kCopyTableCommand = 0x102;
inline constexpr uint32_t kPasteCommand = 0x103;
inline constexpr uint32_t kPropertiesCommand = 0x104;
inline constexpr uint32_t kMenuBarFirstId = 0x2000;
inline constexpr uint32_t kMouseMenuFirstId = 0x3000;
inline constexpr uint32_t kToolbarFirstId = 0x4000;
inline constexpr int32_t kStatusBarHeight = 32;
inline constexpr uint32_t kSystemMenuBias = 4;  // added to the window menu's commands

class GuifeView final : public TerminalHost, public PanelHost {
 public:
  // Registers the window classes (once per process).
  static void RegisterClasses();
  explicit GuifeView(window::HWND hostWindow);
  ~GuifeView() override;

  window::HWND Frame() const { return frame_; }
  window::HWND View() const { return view_; }
  Terminal& Term() { return terminal_; }
  window::HWND Toolbar() const { return toolbar_; }
  window::HWND StatusBar() const { return statusBar_; }
  int32_t CellWidth() const { return cellWidth_; }
  int32_t CellHeight() const { return cellHeight_; }

  // The action text of a menu item or toolbar button, carried out as typed keys, a program
  // started, or the window closed.
  void RunActionText(const std::string& text);
  // The fixed commands.
  void CopyCommand(bool asTable);
  void PasteCommand();
  // Brings the window's furniture in line with the properties; force replaces what the
  // program itself set.
  void ApplyProperties(bool force);
  // Sizes the frame around a terminal grid of that many pixels and lays it out.
  void FitFrame(int32_t gridWidth, int32_t gridHeight);

  // The pointer over the toolbar (button 0: over its strip or the terminal): the button's
  // tooltip and its prompt in the status bar.
  void ToolbarPointer(window::HWND button, window::UINT message, window::WPARAM wParam, window::LPARAM lParam);
  // Puts the text (an empty one for null) into the status bar when there is one.
  void Prompt(const char* text);

  // Window procedures.
  window::LRESULT FrameMessage(window::UINT message, window::WPARAM wParam, window::LPARAM lParam);
  window::LRESULT ViewMessage(window::HWND hwnd, window::UINT message, window::WPARAM wParam, window::LPARAM lParam);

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
  void PopupOpened(PopupWindow& popup) override;
  void PopupClosing(PopupWindow& popup) override;
  int32_t TitleRows() const override;
  void ClearSelection() override;
  void FieldEntryStarting() override {
    if (panel_) panel_->ForgetFocusField();
  }
  void FurnitureText(char kind, const std::string& text) override;
  void PropertiesLoaded(bool force) override { ApplyProperties(force); }
  void MenuStatesChanged() override;

  // A screen-panel request ("KV$PN"): the panel engine's answer.
  int32_t PanelCommand(uint8_t* data, size_t size);
  PanelObject* Panel() { return panel_.get(); }

  // PanelHost
  window::HWND PanelFrame() override { return frame_; }
  GuifeProperties& PanelProperties() override { return terminal_.Properties(); }
  const TermInfo& PanelTermInfo() override { return terminal_.Info(); }
  bool PanelFontIsOem() override;
  int32_t PanelFontWidthCorrection() override { return fontWidthCorrection; }
  void PanelCharacterInput(uint32_t keyCode, uint8_t character) override { terminal_.CharacterInput(keyCode, character); }
  void PanelBeep() override { Beep(); }

 private:
  window::LOGFONT TerminalFont(int32_t points) const;
  CellSize MeasureFont(window::HFONT font) const;
  CellSize MeasureCell(int32_t points) const;
  void MakeFont();
  void ApplyFontInfo(bool requested);
  void LoadColours();
  // A terminal view: the main screen's or a pop-up's window and its selection.
  struct ViewWindow {
    window::HWND hwnd = 0;
    TtyScreen* screen = nullptr;
    CellSelection selection;
  };
  ViewWindow* FindView(window::HWND hwnd);
  ViewWindow* ActiveView() { return views_.empty() ? nullptr : &views_.back(); }
  void Paint(ViewWindow& view);
  void FlushView(ViewWindow& view);
  void ClearSelectionOf(ViewWindow& view);
  void MouseDown(ViewWindow& view, int x, int y);
  void MouseMove(ViewWindow& view, int x, int y, bool buttonDown);
  void MouseUp(ViewWindow& view, int x, int y);
  bool DoubleClick(ViewWindow& view, int x, int y);
  bool MouseMenu(int x, int y);
  void SendKeys(const std::vector<ActionKey>& keys);
  void Command(uint32_t id);
  void BuildMenuBar();
  void BuildMouseMenu();
  void ShowToolbar(bool show);
  void ShowStatusBar(bool show);
  // CloseEnable greys the window menu's Close; PropertiesEnable its Properties item.
  void SetCloseEnable(bool enable);
  void SetPropertiesEnable(bool enable);
  void SetStatusText(const std::string& text);
  void ShowLogo(const std::string& file);
  void RemoveLogo();
  void Resized(int32_t width, int32_t height);
  void PlaceViews();
  // The model row shown at the top of a view: the main screen's moves with its scroll bar.
  int32_t ShownTop(const ViewWindow& view) const;
  void SetScrollBars(int32_t columns, int32_t rows);
  void HideScrollBars();
  void Scrolled(bool vertical, int code, int thumb);
  int32_t ScaledFontSize(int32_t width, int32_t height, int32_t start, char mode);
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

  std::vector<ViewWindow> views_;  // the main view first, then the pop-ups bottom to top
  window::HWND selectionOwner_ = 0;
  LineDraw lineDraw_;
  window::HMENU popupMenu_ = 0;
  int32_t propertiesId_ = -1;  // the window menu's Properties command, once found
  std::unique_ptr<MenuBuilder> menuBar_;
  std::unique_ptr<MenuBuilder> mouseMenu_;
  // The furniture's texts and whether the program set them (then properties leave them).
  std::string toolbarText_, menuBarText_, mouseMenuText_, statusText_;
  bool toolbarSet_ = false, menuBarSet_ = false, mouseMenuSet_ = false, statusSet_ = false;
  window::HWND toolbar_ = 0;
  window::HWND statusBar_ = 0;
  window::HWND logo_ = 0;
  window::HBITMAP logoBitmap_ = 0;
  int32_t toolbarHeight_ = 0;
  std::vector<ToolbarEntry> toolbarEntries_;
  std::vector<window::HWND> toolbarButtons_;
  std::vector<std::string> toolbarStatus_;  // each entry's status-bar text
  window::HWND tooltip_ = 0;
  window::HWND promptButton_ = 0;  // the button whose prompt the status bar shows
  std::vector<window::HBITMAP> toolbarBitmaps_;
  std::vector<ToolbarPicture> pictures_;
  // Resizing and font scaling.
  bool resizing_ = false;
  int32_t sizeKind_ = 0;
  int32_t sizingEdge_ = 0;
  bool maximised_ = false;
  int32_t sizeBeforeMaximise_ = 0;
  // AutoScale off: how many rows and columns the window shows, and how far the main screen
  // is scrolled (rows from its top row, negative into the scroll buffer; columns).
  int32_t shownRows_ = 0;
  int32_t shownColumns_ = 0;
  int32_t vOffset_ = 0;
  int32_t hOffset_ = 0;
  int32_t barTopRow_ = 0;  // the top row the vertical bar was set up for
  std::unique_ptr<PanelObject> panel_;
};

}  // namespace zep::guife
