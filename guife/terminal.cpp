/*
 * Executes the commands of a terminal front end: Execute stores the completion routine and hands
 * the command to TerminalRequest or TwoLetterCommand. The register reg_ is the shared state of a
 * request: it is filled from the data, changed while a field is placed and read, and sent back by
 * Reply. A display or read-back replies at once, but a field entry stays open until keys or a
 * timeout lead to FinishFieldEntry, which replies. Keys that arrive while no entry is open wait in
 * a ring for the next StartFieldEntry.
 */
#include "guife/terminal.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "guife/code_pages.h"

namespace zep::guife {

namespace {

using prop::Prop;

// First flags word.
constexpr uint32_t kFieldImage = 0x1;
// Opens a field for typing instead of displaying text; FieldRequest tests kReadBack before it.
constexpr uint32_t kEntry = 0x2;
// PromptChar is then the fill character that marks the unused cells of a field.
constexpr uint32_t kPrompt = 0x4;
// Keeps the entry open when the cursor passes the last cell, and lets a field of length 0 wait for
// a key.
constexpr uint32_t kNoAutoEnd = 0x400;
constexpr uint32_t kBeepFlag = 0x4000;
constexpr uint32_t kUpdate = 0x8000;
constexpr uint32_t kLimitedPlacement = 0x200000;
constexpr uint32_t kExceptionFlag = 0x1000000;
// Value32 then limits the wait for the first key; without this bit no entry timer is started.
constexpr uint32_t kTimeoutGiven = 0x40000000;
constexpr uint32_t kExitCodeMode = 0x80000000;
// Second flags word.
constexpr uint32_t kReadBack = 0x1000;
constexpr uint32_t kInitialFromScreen = 0x2000;
// EditField sets this bit in ExtFlags for action 25, and the sender finds it in the reply.
constexpr uint32_t kAction25 = 0x40;

constexpr const char* kInternalErrorCaption = "KV/COBOL Internal Error";
constexpr const char* kInternalErrorText = "An internal error 3 occurred in the KV/COBOL GUI Front end.";
constexpr uint32_t kStopIcon = 0x10;

// The length is in host byte order, unlike the words of the extension, which are high byte first.
// It is copied because the block need not be aligned, and a null block counts as length 0.
uint16_t HeadLength(const uint8_t* data) {
  uint16_t n = 0;
  if (data != nullptr) std::memcpy(&n, data, 2);
  return n;
}

// Rows and columns of the terminal, within what a screen can hold.
int32_t Bounded(int32_t value, int32_t fallback) { return value >= 1 && value <= 255 ? value : fallback; }

}  // namespace

std::vector<uint8_t> BuildLvioReply(const engine::LvioReg& reg, const uint8_t extension[16], uint16_t result,
                                    const char* text, size_t textLength) {
  // Layout: head length at 0, register at 2, extension at 134, result at 150, text from 154. Bytes
  // 152 and 153 stay zero, and the last byte is a NUL after the text, so a reply without text has
  // 155 bytes.
  std::vector<uint8_t> block(155 + textLength, 0);
  const uint16_t head = kLvioReplyHead;
  std::memcpy(block.data(), &head, 2);
  std::memcpy(block.data() + 2, &reg, kLvioRegSize);
  std::memcpy(block.data() + 134, extension, kLvioExtensionSize);
  std::memcpy(block.data() + 150, &result, 2);
  if (textLength != 0) std::memcpy(block.data() + 154, text, textLength);
  return block;
}

std::vector<uint8_t> BuildStringCommandData(const char* text, size_t* length) {
  std::vector<uint8_t> block(1027, 0);
  // The count includes the NUL and stops at 1025. A text of 2000 characters is cut to 1024, since
  // its 1025th byte is overwritten with the NUL below; a null text gives length 1. The two head
  // bytes stay zero, and the length goes back through the pointer.
  const size_t n = std::min<size_t>((text != nullptr ? std::strlen(text) : 0) + 1, 1025);
  if (text != nullptr) std::memcpy(block.data() + 2, text, n);
  block[2 + 1024] = 0;
  if (length != nullptr) *length = n;
  return block;
}

Terminal::Terminal(TerminalHost& host) : host_(host) {
  engine::ClearLvioReg(reg_);
  properties_.Load("", "", 0);
}

Terminal::~Terminal() = default;

// Builds the attribute word from the register: the low byte comes from the flags of this request
// alone, while the colours in the high byte start from defaultAttr_ and are replaced where the
// request names one. The result's colours are stored back, so a second call with the same register
// gives the same word, and later requests without colours inherit them.
uint16_t Terminal::RequestAttribute() {
  uint16_t a = defaultAttr_;
  const uint32_t f = reg_.Flags;
  uint16_t low = static_cast<uint16_t>((f >> 12) & 3);
  if (f & 0x20) low |= 0x20;
  if (f & 0x40) low |= 0x10;
  if (f & 0x08000000) low |= 0x40;
  if (reg_.ColorFlags & 0x8000) low |= 0x80;
  a = static_cast<uint16_t>(a | low);
  const uint8_t fg = static_cast<uint8_t>(reg_.ColorFlags & 0xFF);
  const uint8_t bg = static_cast<uint8_t>(reg_.ColorFlags >> 24);
  // Colours in the register count from 1, because 0 means that none is given. A foreground of 8
  // thus stores index 7, which turns a remembered 0x1F00 into 0x1700.
  if (fg != 0) a = static_cast<uint16_t>((a & ~0x0F00) | (((fg - 1) & 15) << 8));
  if (bg != 0) a = static_cast<uint16_t>((a & ~0xF000) | (((bg - 1) & 15) << 12));
  // The style bits are dropped here, otherwise an underlined field would underline the ones after
  // it.
  defaultAttr_ = a & 0xFF00;
  return a;
}

void Terminal::Reply(uint16_t result, const char* text, size_t length) {
  // A pending break replaces the result of whichever reply goes out next, and of that one only.
  if (breakPending_) {
    result = kResultBreak;
    breakPending_ = false;
  }
  if (completion_ == nullptr) return;
  const std::vector<uint8_t> block = BuildLvioReply(reg_, extension_, result, text, length);
  completion_("lvio", block.data(), static_cast<uint32_t>(block.size()));
}

void Terminal::CompleteLvioRequest(uint16_t result) { Reply(result, nullptr, 0); }

void Terminal::Execute(const char* command, const uint8_t* data, GuifeCompletionRoutine completion) {
  // Stored before the checks and kept after the return, since the reply to a field entry is sent
  // later, from a key or a timer.
  completion_ = completion;
  if (command == nullptr || std::strncmp(command, "KV$", 3) != 0) {
    host_.ShowBox(kStopIcon, kInternalErrorCaption, kInternalErrorText);
    host_.CloseApplication();
    return;
  }
  if (command[3] == 'l') {
    // The low four bits of the character give the number: '5' is 0x35 and gives 5, and ':' is 0x3A
    // and gives 10.
    TerminalRequest(static_cast<uint32_t>(command[4]) & 0x0F, data);
    return;
  }
  TwoLetterCommand(command, data);
}

void Terminal::EnsureMainScreen() {
  // Created on first need, so the tables and properties sent beforehand decide its size. Once it
  // exists, a later attribute table does not resize it.
  if (main_) return;
  const int32_t rows = Bounded(term_.Rows(), 25);
  const int32_t columns = Bounded(term_.Columns(), 80);
  const int32_t scrollBack = std::clamp(properties_.Value(Prop::kScrollBufferSize), 0, 9999);
  main_ = std::make_unique<TtyScreen>(rows, columns, scrollBack);
  main_->defaultForeground = term_.ForegroundIndex();
  main_->defaultBackground = term_.BackgroundIndex();
  main_->ClearScreen(defaultAttr_);
  host_.MainScreenCreated(*main_);
}

void Terminal::TerminalRequest(uint32_t sub, const uint8_t* data) {
  if (sub < 1 || sub > 12) return;
  const uint16_t head = HeadLength(data);
  if (data != nullptr) {
    // A shorter head than the register leaves its rest clear; senders send it whole.
    engine::ClearLvioReg(reg_);
    std::memcpy(&reg_, data + 2, std::min<size_t>(head, kLvioRegSize));
    // A request without an extension leaves the earlier one in place, and that one is sent back in
    // the reply.
    if (head > kLvioRegSize) std::memcpy(extension_, data + 2 + kLvioRegSize, kLvioExtensionSize);
  }
  static const char kEmpty[1] = {0};
  const char* text = data != nullptr ? reinterpret_cast<const char*>(data + 2 + head) : kEmpty;
  switch (sub) {
    case 1:
      EnsureMainScreen();
      FieldRequest(text);
      return;
    case 2:
    case 3:
      EnsureMainScreen();
      CompleteLvioRequest(PopupWindowRequest(sub, text));
      return;
    case 4:
      CompleteLvioRequest(0);
      return;
    case 5:
    case 7:
      EnsureMainScreen();
      // Inside block mode the text goes to the position in the register; outside it the screen
      // scrolls and the text appears at the bottom.
      if (blockMode_) {
        FieldRequest(text);
      } else {
        ScrollingDisplay(text);
      }
      return;
    case 6:
      EnsureMainScreen();
      ++blockDepth_;
      // Only the outermost start resets the position; a nested one just raises the depth.
      if (!blockMode_) {
        reg_.Line = 0;
        reg_.Column = 0;
        blockMode_ = true;
      }
      CompleteLvioRequest(0);
      return;
    case 8: {
      EnsureMainScreen();
      const int32_t n = Active()->Columns();
      if (n != 0) {
        const int32_t l = reg_.Length;
        // Moves the position to the last cell of the field. With column 79, length 5 and 80
        // columns, p is 78 + 4 = 82, which gives column 3 on the next line.
        const int32_t p = reg_.Column - 1 + (l > 0 ? l - 1 : 0);
        reg_.Column = static_cast<uint16_t>(p % n + 1);
        reg_.Line = static_cast<uint16_t>(reg_.Line + p / n);
      }
      CompleteLvioRequest(0);
      return;
    }
    case 9:
      CompleteLvioRequest(0);
      return;
    case 10:
      EnsureMainScreen();
      reg_.Line = static_cast<uint16_t>(Active()->Rows());
      reg_.Column = static_cast<uint16_t>(Active()->Columns());
      CompleteLvioRequest(0);
      return;
    case 11:
      // Ends block mode at once, whatever the depth, while sub-request 12 takes back a single
      // level.
      host_.FlushPendingPaint();
      blockMode_ = false;
      blockDepth_ = 0;
      CompleteLvioRequest(0);
      return;
    case 12:
      host_.FlushPendingPaint();
      // Block mode ends with the outermost level; a surplus end leaves the depth at 0, so the next
      // start counts correctly.
      if (--blockDepth_ <= 0) {
        blockDepth_ = 0;
        blockMode_ = false;
      }
      CompleteLvioRequest(0);
      return;
  }
}

uint16_t PopupGeometryResult(int32_t row, int32_t column, int32_t rows, int32_t columns, int32_t mainRows,
                             int32_t mainColumns) {
  // The far edges are tested first: row 20 with 6 rows on a 25-row screen is past the edge, and so
  // is a window that also has a negative column. The second test is left with windows that start
  // above or left of the screen. The result is a report only, as PopupWindowRequest opens the
  // window all the same.
  if (row + rows > mainRows || column + columns > mainColumns) return kPopupPastEdge;
  if (row < 0 || column < 0 || rows > mainRows || columns > mainColumns) return kPopupOutside;
  return 0;
}

// Sub-request 3 closes the newest popup, and 2 opens one. The extension holds 16-bit words for the
// identifier at 0, the rows at 2, the columns at 4 and the title length at 14, with single letters
// and the fill character between them. The new identifier goes back in bytes 0 and 1.
uint16_t Terminal::PopupWindowRequest(uint32_t sub, const char* text) {
  auto word = [&](int at) { return static_cast<int32_t>((extension_[at] << 8) | extension_[at + 1]); };
  // Taken before RequestAttribute overwrites defaultAttr_, so that closing the popup can bring
  // back the colours in use before it.
  const uint16_t before = defaultAttr_;
  uint16_t attribute = RequestAttribute();
  int32_t row0 = reg_.Line - 1;
  int32_t col0 = reg_.Column - 1;
  const int32_t rows = std::clamp(word(2), 1, std::max(main_->Rows(), 1));
  const int32_t columns = std::clamp(word(4), 1, std::max(main_->Columns(), 1));
  const int32_t titleLength = std::min(word(14), main_->Columns());
  const bool traditional = properties_.Value(Prop::kPopupPos) == 1;
  // In this position mode a title takes a row of its own, so the window moves up by one to make
  // place for it.
  if (titleLength > 0 && traditional) --row0;
  const bool fill = extension_[10] == 'Y' || extension_[10] == 'y';
  if (fill) {
    attribute &= static_cast<uint16_t>(~kAttrKeepText);
  } else {
    attribute |= kAttrKeepText;
  }
  // The title ends at its length or at a NUL, whichever comes first.
  std::string title(text, strnlen(text, static_cast<size_t>(std::max(titleLength, 0))));
  host_.ClearSelection();
  if (sub == 3) {
    if (popups_.empty()) return kPopupNoneOpen;
    // The host gets a reference to the entry, so it is told before the entry is removed.
    host_.PopupClosing(popups_.back());
    reg_.Line = popups_.back().savedLine;
    reg_.Column = popups_.back().savedColumn;
    defaultAttr_ = popups_.back().savedAttribute;
    popups_.pop_back();
    extension_[0] = extension_[1] = 0;
    host_.CaretChanged();
    return 0;
  }
  // Opening needs identifier 0; a request that names a window is refused before anything is
  // created.
  if (word(0) != 0) return kPopupIdentifier;
  // With the relative flag the place counts from the active window's origin.
  if ((extension_[6] == 'W' || extension_[6] == 'w') && !popups_.empty()) {
    row0 += popups_.back().row;
    col0 += popups_.back().column;
  }
  PopupWindow p;
  p.screen = std::make_unique<TtyScreen>(rows, columns, 0);
  p.row = row0;
  p.column = col0;
  p.rows = rows;
  p.columns = columns;
  p.border = extension_[7] == 'Y' || extension_[7] == 'y';
  if ((term_.ConversionFlags() & kConvertOemToAnsi) && properties_.Value(Prop::kFullOemToAnsiConversions) != 0) {
    OemToAnsi(title.data(), title.data(), title.size());
  }
  p.title = title;
  // Line and column must be saved before they are set to the popup's own position further down;
  // closing copies them back into the register.
  p.savedLine = reg_.Line;
  p.savedColumn = reg_.Column;
  p.savedAttribute = before;
  p.screen->defaultForeground = (attribute >> 8) & 15;
  p.screen->defaultBackground = (attribute >> 12) & 15;
  // Any non-zero identifier unique among the open windows serves.
  for (;;) {
    // Skips 0, which would read as no identifier, and then the identifiers still in use after the
    // counter has wrapped.
    if (nextPopupId_ == 0) nextPopupId_ = 1;
    bool used = false;
    for (const PopupWindow& w : popups_) used = used || w.id == nextPopupId_;
    if (!used) break;
    ++nextPopupId_;
  }
  p.id = nextPopupId_++;
  const uint16_t result = PopupGeometryResult(row0, col0, rows, columns, main_->Rows(), main_->Columns());
  extension_[0] = static_cast<uint8_t>(p.id >> 8);
  extension_[1] = static_cast<uint8_t>(p.id);
  reg_.Line = static_cast<uint16_t>(rows - 1);
  reg_.Column = 1;
  if (reg_.Flags & kBeepFlag) host_.Beep();
  p.screen->FillArea(0, 0, columns, rows, static_cast<uint8_t>(extension_[11]), attribute);
  popups_.push_back(std::move(p));
  // p has been moved from and its screen belongs to the stored entry, so the steps below work on
  // that one.
  PopupWindow& opened = popups_.back();
  // The window shows what lies beneath only when it was not filled and neither erase bit (0x180)
  // asks for a blank area.
  if ((attribute & kAttrKeepText) && (reg_.Flags & 0x180) == 0) ShowThroughPopup(opened, titleLength > 0);
  host_.PopupOpened(opened);
  return result;
}

// Copies into the new popup the cells it covers, in main-screen coordinates: first the main
// screen, then the other popups in the order they were opened. The cells are a snapshot, so a
// later change beneath does not reach them.
void Terminal::ShowThroughPopup(PopupWindow& p, bool hasTitle) {
  const bool traditional = properties_.Value(Prop::kPopupPos) == 1;
  auto titleRows = [&](bool titled) { return traditional && titled ? host_.TitleRows() : 0; };
  const int32_t top = p.row + titleRows(hasTitle);
  const int32_t left = p.column;
  // Bottom first, so that later windows overwrite earlier ones.
  auto copyFrom = [&](const TtyMap& map, int32_t mapTop, int32_t wRow, int32_t wColumn, int32_t wRows,
                      int32_t wColumns) {
    // The loops run over the overlap of both windows. If the popup starts at row 5 and the window
    // beneath at row 8, the first shared row 8 is row 3 of the popup and row 0 of that window,
    // plus mapTop, which skips the scrolled-back rows of the main screen.
    const int32_t r0 = std::max(top, wRow), r1 = std::min(top + p.rows, wRow + wRows);
    const int32_t c0 = std::max(left, wColumn), c1 = std::min(left + p.columns, wColumn + wColumns);
    TtyMap& into = const_cast<TtyMap&>(p.screen->Map());
    for (int32_t r = r0; r < r1; ++r) {
      for (int32_t c = c0; c < c1; ++c) {
        const int32_t fromRow = mapTop + r - wRow, fromColumn = c - wColumn;
        const int32_t toRow = r - top, toColumn = c - left;
        if (fromRow < 0 || fromRow >= map.Rows() || toRow < 0 || toRow >= into.Rows()) continue;
        const size_t to = static_cast<size_t>(toRow) * static_cast<size_t>(into.Columns()) + static_cast<size_t>(toColumn);
        into.Characters()[to] = map.CharAt(fromRow, fromColumn);
        into.Attributes()[to] = map.AttrAt(fromRow, fromColumn);
      }
    }
  };
  copyFrom(main_->Map(), main_->TopRow(), 0, 0, main_->Rows(), main_->Columns());
  const bool borders = properties_.Value(Prop::kShowThruBorders) != 0;
  const CellBox view{left, top, left + p.columns, top + p.rows};
  for (const PopupWindow& w : popups_) {
    // The new popup is already in the list and must not be copied onto itself.
    if (&w == &p) continue;
    const int32_t wTop = w.row + titleRows(!w.title.empty());
    const CellBox box{w.column, wTop, w.column + w.columns, wTop + w.rows};
    // Right and bottom are exclusive here, so windows that only touch do not meet.
    const bool meets = box.left < view.right && view.left < box.right && box.top < view.bottom && view.top < box.bottom;
    if (!meets) continue;
    // The frame of a window beneath shows through too, in its own colours.
    if (borders && w.border) {
      const uint16_t colours =
          static_cast<uint16_t>((w.screen->defaultForeground & 15) << 8 | (w.screen->defaultBackground & 15) << 12);
      p.screen->DrawBorder(box, view, colours, w.title);
    }
    copyFrom(w.screen->Map(), 0, wTop, w.column, w.rows, w.columns);
  }
}

void Terminal::TwoLetterCommand(const char* command, const uint8_t* data) {
  const uint16_t head = HeadLength(data);
  const char* bodyText = data != nullptr ? reinterpret_cast<const char*>(data + 2) : "";
  // At most two letters decide the command; the third letter of a PI command is read from the name
  // itself. Most branches reply with 0, but BT, QT and PN send no reply.
  const std::string code(command + 3, std::min<size_t>(std::strlen(command + 3), 2));
  auto is = [&](const char* two) { return code == two; };
  if (is("BT")) {
    host_.BringToForeground();
    return;
  }
  if (is("QT")) {
    quit_ = true;
    if (properties_.Value(Prop::kPersistent) != 0) {
      // A persistent window stays readable after the session has ended, marked by its title and by
      // inactive_.
      host_.SetTitle(host_.Title() + " (Inactive)");
      host_.FlushPendingPaint();
      inactive_ = true;
    } else {
      host_.CloseApplication();
    }
    return;
  }
  if (is("TA")) {
    if (data != nullptr) term_.LoadAttributeTable(data + 2, head);
    CompleteLvioRequest(0);
    return;
  }
  if (is("TI")) {
    if (data != nullptr) term_.LoadKeyTable(data + 2, head);
    CompleteLvioRequest(0);
    // The colours come from the attribute table, so TA has to arrive before TI for its colours to
    // count. Background 8 and foreground 9 give 0x8900.
    defaultAttr_ =
        static_cast<uint16_t>((((term_.BackgroundIndex() & 15) * 16) | (term_.ForegroundIndex() & 15)) * 256);
    return;
  }
  if (is("WT")) {
    std::string title = data != nullptr ? bodyText : "";
    if ((term_.ConversionFlags() & kConvertOemToAnsi) && properties_.Value(Prop::kFullOemToAnsiConversions) != 0) {
      OemToAnsi(title.data(), title.data(), title.size());
    }
    host_.SetTitle(title);
    CompleteLvioRequest(0);
    return;
  }
  if (code.size() == 2 && code[0] == 'P' && code[1] == 'I') {
    const char letter = command[5];
    // A letter other than C and Y counts as a runtime program.
    const int32_t type = letter == 'C' ? prop::kCompiler : letter == 'Y' ? prop::kRecovery : prop::kRuntime;
    std::string program;
    std::string product;
    if (data != nullptr) {
      // The program name lies within the head's length, and the product is a second NUL-ended text
      // right after it.
      program.assign(bodyText, strnlen(bodyText, head));
      product = reinterpret_cast<const char*>(data + 2 + head);
    }
    properties_.Load(program, product, type);
    CompleteLvioRequest(0);
    host_.SetTitle(properties_.Text(Prop::kTitle));
    host_.PropertiesLoaded(true);
    return;
  }
  if (is("GC")) {
    CompleteLvioRequest(0);
    // Pairs of NUL-ended name and value texts, ended by an empty name.
    const char* at = bodyText;
    const char* end = bodyText + head;
    while (data != nullptr && at < end && *at != '\0') {
      std::string name;
      // Blanks within the name are left out of the comparison, so "Auto Paste" is read as
      // "AutoPaste".
      for (const char* c = at; *c != '\0'; ++c) {
        if (*c != ' ') name.push_back(*c);
      }
      const char* value = at + std::strlen(at) + 1;
      // A name whose value would start beyond the head's length ends the list.
      if (value >= end) break;
      // A value that does not begin with TRUE, in either case, switches the property off.
      const int32_t flag = strncasecmp(value, "TRUE", 4) == 0 ? 1 : 0;
      struct Keyword {
        const char* name;
        Prop prop;
      };
      static const Keyword kFlags[] = {{"AutoPaste", Prop::kAutoPaste},
                                       {"AutoScale", Prop::kAutoScale},
                                       {"EnableClose", Prop::kCloseEnable},
                                       {"EnablePropertiesDialog", Prop::kPropertiesEnable},
                                       {"FULLOEMToANSIConversions", Prop::kFullOemToAnsiConversions},
                                       {"MarkAlphanumeric", Prop::kMarkAlphanumeric},
                                       {"PasteTermination", Prop::kPasteTermination},
                                       {"Persistent", Prop::kPersistent},
                                       {"RemoveTrailingBlanks", Prop::kRemoveTrailingBlanks},
                                       {"ScreenReadLineDraw", Prop::kScreenReadLineDraw}};
      bool stop = false;
      for (const Keyword& k : kFlags) {
        if (strcasecmp(name.c_str(), k.name) != 0) continue;
        properties_.Set(k.prop, flag);
        // These two properties decide which menu entries are enabled, so the host has to update
        // the menu.
        if (k.prop == Prop::kCloseEnable || k.prop == Prop::kPropertiesEnable) host_.MenuStatesChanged();
      }
      if (strcasecmp(name.c_str(), "IconFile") == 0) properties_.SetText(Prop::kIconFile, value);
      if (strcasecmp(name.c_str(), "SizingPriority") == 0) {
        properties_.Set(Prop::kPriority, strncasecmp(value, "WIDTH", 5) == 0 ? 0 : 1);
      }
      if (strcasecmp(name.c_str(), "UpdateTimeout") == 0) {
        properties_.Set(Prop::kUpdateTimeout, static_cast<int32_t>(std::strtol(value, nullptr, 10)));
      }
      if (strcasecmp(name.c_str(), "ToolbarPrompt") == 0) {
        static const char* kChoices[] = {"None",         "StatusBar",  "ToolTip",     "Both",
                                         "SplitNewline", "SplitColon", "SplitVertBar"};
        int32_t choice = -1;
        for (int32_t i = 0; i < 7 && choice < 0; ++i) {
          // Only the length of the choice is compared, so a value may have more text after it; the
          // first match is taken.
          if (strncasecmp(value, kChoices[i], std::strlen(kChoices[i])) == 0) choice = i;
        }
        // An unknown choice leaves the property alone and gives up the remaining pairs; the pairs
        // before it stay in effect.
        if (choice < 0) stop = true;
        if (choice >= 0) properties_.Set(Prop::kToolbarPrompt, choice);
      }
      if (strncasecmp(name.c_str(), "Curso", 5) == 0) {
        static const char* kShapes[] = {"HorzLine", "HalfBox", "FullBox", "VertLine"};
        const Prop prop = strcasecmp(name.c_str(), "CursorOvertype") == 0    ? Prop::kCursorOvertype
                          : strcasecmp(name.c_str(), "CursorInsert") == 0    ? Prop::kCursorInsert
                          : strcasecmp(name.c_str(), "CursorFullField") == 0 ? Prop::kCursorFullField
                                                                             : Prop::kCount;
        if (prop != Prop::kCount) {
          int32_t shape = -1;
          for (int32_t i = 0; i < 4 && shape < 0; ++i) {
            if (strncasecmp(value, kShapes[i], std::strlen(kShapes[i])) == 0) shape = i;
          }
          if (shape < 0) stop = true;
          if (shape >= 0) {
            properties_.Set(prop, shape);
            host_.CaretChanged();
          }
        }
      }
      if (stop) break;
      at = value + std::strlen(value) + 1;
    }
    return;
  }
  if (is("LB") || is("MB") || is("RB") || is("SB") || is("TB") || is("TE") || is("TS")) {
    // Counted texts (MB, RB, TB, TE, TS) are the head's bytes; LB and SB are NUL-ended texts.
    std::string text;
    if (data != nullptr) {
      text = is("LB") || is("SB") ? std::string(bodyText) : std::string(bodyText, head);
    }
    // LB, TE and TS texts are passed on without conversion even when it is switched on.
    if (!is("LB") && !is("TE") && !is("TS") && (term_.ConversionFlags() & kConvertOemToAnsi) &&
        properties_.Value(Prop::kFullOemToAnsiConversions) != 0) {
      OemToAnsi(text.data(), text.data(), text.size());
    }
    CompleteLvioRequest(0);
    const char kind = is("LB") ? 'L' : is("MB") ? 'M' : is("RB") ? 'R' : is("SB") ? 'S' : is("TB") ? 'T' : is("TE") ? 'E' : 'A';
    host_.FurnitureText(kind, text);
    return;
  }
  if (is("PN")) return;  // screen panels: no panel engine, no answer
  // An unknown command is still answered, so the sender is not left waiting.
  host_.ShowBox(0, "Note", std::string(command) + " not implemented yet!");
  CompleteLvioRequest(0);
}

// --- field requests ---

void Terminal::FieldRequest(const char* text) {
  // Read-back is tested first, so a request that has both bits set reads the screen and opens no
  // entry.
  if (reg_.ExtFlags & kReadBack) {
    ReadBackField();
  } else if (reg_.Flags & kEntry) {
    StartFieldEntry(text);
  } else {
    DisplayField(text);
  }
}

void Terminal::ScrollUp(int32_t lines, uint16_t attribute) { Active()->ScrollScreen(lines, attribute); }

// Resolves the register to a position on the screen, scrolling when the field would end below the
// last row, and then erases as asked. AuxCount and ReturnColumn serve as the current position on
// entry and receive the resolved one, which also goes into Line and Column. It must run before
// those two are used to draw, as they may still be 0 or lie beyond the row.
int Terminal::PositionField() {
  TtyScreen& v = *Active();
  const uint16_t attr = RequestAttribute();
  v.defaultForeground = (attr >> 8) & 15;
  v.defaultBackground = (attr >> 12) & 15;
  const uint32_t f = reg_.Flags;
  // With limited placement the position counts only for an update with a field image or for an
  // entry that is not an update; otherwise the register stays as sent.
  if (f & kLimitedPlacement) {
    const bool update = (f & kUpdate) != 0;
    if (!((update && (f & kFieldImage)) || (!update && (f & kEntry)))) return 0;
  }
  const int32_t rows = v.Rows();
  const int32_t columns = v.Columns();
  int32_t curRow = reg_.AuxCount;
  int32_t curColumn = reg_.ReturnColumn;
  // Without a current position the last row but one and column 1 are used.
  if (curRow == 0) curRow = rows - 1;
  if (curColumn == 0) curColumn = 1;
  int32_t row = reg_.Line;
  int32_t column = reg_.Column;
  // 0 erases nothing, 1 the whole screen, 2 from the field to the end of its row, and 3 also the
  // rows below.
  const int erase = static_cast<int>((f >> 7) & 3);
  // Row 0 means relative to the current position. From row 5, column 10, a request for 0, 0
  // continues at 5, 10, while 0, 3 goes to the next row at 6, 3. When the whole screen is erased,
  // the place is row 1 instead.
  if (row == 0) {
    if (erase == 1) {
      row = 1;
      if (column == 0) column = 1;
    } else {
      row = curRow;
      if (column == 0) {
        column = curColumn;
      } else {
        row = curRow + 1;
      }
    }
  } else if (column == 0) {
    column = curColumn;
  }
  // A column beyond the row runs on into the following ones: column 85 of 80 becomes column 5 one
  // row down.
  if (column > columns) {
    row += (column - 1) / columns;
    column = (column - 1) % columns + 1;
  }
  if (row > rows) {
    ScrollUp(1, attr);
    row = rows;
  }
  const int32_t length = reg_.Length;
  // The row of the field's last cell: from column 79, a length of 2 ends in the same row (79 / 80
  // = 0) and a length of 5 in the next one (82 / 80 = 1). The screen scrolls by what is missing,
  // and the field moves up with it.
  const int32_t lastRow = length == 0 ? row : row + (column + length - 2) / columns;
  if (lastRow > rows) {
    ScrollUp(lastRow - rows, attr);
    row -= lastRow - rows;
  }
  reg_.AuxCount = static_cast<uint16_t>(row);
  reg_.ReturnColumn = static_cast<uint16_t>(column);
  reg_.Line = static_cast<uint16_t>(row);
  reg_.Column = static_cast<uint16_t>(column);
  // Bit 0x10 is reverse video; without this step the erased area would become a solid block in a
  // reverse field.
  const uint16_t eraseAttr = attr & static_cast<uint16_t>(~0x10);
  if (erase == 1) {
    v.ClearScreen(eraseAttr);
  } else if (erase >= 2) {
    v.ClearRect(column - 1, row - 1, columns - (column - 1), 1, eraseAttr);
    if (erase == 3 && row < rows) v.ClearRect(0, row, columns, rows - row, eraseAttr);
  }
  return 0;
}

void Terminal::DisplayField(const char* text) {
  TtyScreen& v = *Active();
  const int32_t columns = v.Columns();
  int32_t length = reg_.Length;
  {
    // A text too long for the screen loses whole rows from its front, so its end is what shows and
    // its columns keep their alignment. On 25 rows of 80 from column 1 there is room for 2000, and
    // 2100 characters shrink to 1940. This precedes PositionField, which scrolls by reg_.Length.
    int32_t startColumn = reg_.Column != 0 ? reg_.Column : reg_.ReturnColumn;
    startColumn = std::clamp(startColumn, 1, columns);
    const int32_t room = v.Rows() * columns - startColumn + 1;
    while (length > room) {
      text += columns;
      length -= columns;
    }
    reg_.Length = static_cast<uint16_t>(length);
  }
  PositionField();
  if (reg_.Flags & kBeepFlag) host_.Beep();
  const uint16_t attr = RequestAttribute();
  std::string shown(text, static_cast<size_t>(length));
  if ((reg_.Flags & kFieldImage) && length != 0) {
    if (reg_.Flags & kPrompt) {
      // The fill character is remembered for a later entry into this field that names none. With
      // '_', "AB" and three blanks show as "AB___", and Reserved116 becomes 2, the length
      // StartFieldEntry uses to limit the cursor.
      fill_ = reg_.PromptChar;
      fillKnown_ = true;
      size_t end = shown.find_last_not_of(' ');
      end = end == std::string::npos ? 0 : end + 1;
      reg_.Reserved116 = static_cast<uint16_t>(end);
      for (size_t i = end; i < shown.size(); ++i) shown[i] = static_cast<char>(fill_);
    } else {
      reg_.Reserved116 = static_cast<uint16_t>(length);
    }
  }
  if (length != 0) {
    // WriteText gets a NUL-ended text, so a NUL inside would cut the field short.
    std::replace(shown.begin(), shown.end(), '\0', ' ');
    v.WriteText(shown.c_str(), reg_.Line - 1, reg_.Column - 1, attr);
  }
  if (!(reg_.Flags & kFieldImage)) {
    // Moves the return position behind the text. From column 79, length 5 gives p = 83, so the row
    // grows by 1 and the column becomes 3, then 4. A text that ends in column 80 leaves 81, which
    // PositionField wraps for the next field.
    const int32_t p = reg_.ReturnColumn + length - 1;
    if (p >= 1) {
      reg_.AuxCount = static_cast<uint16_t>(reg_.AuxCount + (p - 1) / columns);
      reg_.ReturnColumn = static_cast<uint16_t>((p - 1) % columns + 1);
    }
    reg_.ReturnColumn = static_cast<uint16_t>(reg_.ReturnColumn + 1);
  }
  StartRefreshTimer();
  CompleteLvioRequest(0);
}

void Terminal::StartRefreshTimer() {
  // A timer that runs is left alone, so a series of displays shares one refresh instead of
  // postponing it.
  if (host_.RefreshTimerRunning()) return;
  const int32_t ms = std::clamp(properties_.Value(Prop::kUpdateTimeout), 0, 65535);
  host_.StartRefreshTimer(static_cast<uint32_t>(ms));
}

void Terminal::ScrollingDisplay(const char* text) {
  if (reg_.Flags & kEntry) {
    StartFieldEntry(text);
    return;
  }
  // A scrolling line starts from the colours of the attribute table, not from those the last
  // request left behind.
  defaultAttr_ = static_cast<uint16_t>(((term_.BackgroundIndex() & 15) * 16 + (term_.ForegroundIndex() & 15)) * 256);
  const uint16_t attr = RequestAttribute();
  TtyScreen& v = *Active();
  const int32_t columns = v.Columns();
  const int32_t length = reg_.Length;
  // The rows needed, rounded up: 100 characters on 80 columns take 2. An empty text still scrolls
  // one line, and a text longer than the screen is cut to it below.
  const int32_t n = std::clamp((length + columns - 1) / columns, 1, v.Rows());
  v.defaultForeground = (attr >> 8) & 15;
  v.defaultBackground = (attr >> 12) & 15;
  v.ScrollScreen(n, attr);
  if (length > 0) {
    std::string shown(text, static_cast<size_t>(std::min(length, n * columns)));
    std::replace(shown.begin(), shown.end(), '\0', ' ');
    v.WriteText(shown.c_str(), v.Rows() - n, 0, attr);
  }
  StartRefreshTimer();
  CompleteLvioRequest(0);
}

// The request's own prompt character comes first, then the one remembered from a displayed field;
// 0 means that there is none.
uint8_t Terminal::FillCharacter() const {
  if (reg_.Flags & kPrompt) return reg_.PromptChar;
  if (fillKnown_) return fill_;
  return 0;
}

void Terminal::ReadFieldText(char* buffer, int32_t length) {
  if (length <= 0) return;
  Active()->ReadScreen(reg_.Column - 1, reg_.Line - 1, length, buffer, properties_.Value(Prop::kScreenReadLineDraw) != 0);
  const uint8_t fill = FillCharacter();
  // Read-back returns the cells as they are. For an entry, the trailing fill characters are not
  // input: they become NULs, and Reserved116 takes the length that is left.
  if ((reg_.ExtFlags & kReadBack) || fill == 0) return;
  int32_t n = length;
  while (n > 0 && static_cast<uint8_t>(buffer[n - 1]) == fill) buffer[--n] = '\0';
  reg_.Reserved116 = static_cast<uint16_t>(n);
}

void Terminal::FillField(uint8_t character, int32_t row, int32_t column, int32_t length) {
  std::string run(static_cast<size_t>(length), static_cast<char>(character));
  Active()->WriteText(run.c_str(), row - 1, column - 1, RequestAttribute());
}

void Terminal::ReadBackField() {
  TtyScreen& v = *Active();
  const int32_t rows = v.Rows();
  const int32_t columns = v.Columns();
  if (rows == 0 || columns == 0) {
    CompleteLvioRequest(0);
    return;
  }
  int32_t row = std::min<int32_t>(reg_.Line, rows);
  int32_t column = reg_.Column;
  if (column > columns) {
    row += (column - 1) / columns;
    column = (column - 1) % columns + 1;
  }
  if (row > rows) {
    CompleteLvioRequest(0);
    return;
  }
  reg_.Line = static_cast<uint16_t>(std::max(row, 1));
  reg_.Column = static_cast<uint16_t>(std::max(column, 1));
  if (reg_.AuxCount > rows) {
    reg_.AuxCount = static_cast<uint16_t>(rows);
    reg_.ReturnColumn = static_cast<uint16_t>(columns);
  }
  const int32_t length = reg_.Length;
  std::string text(static_cast<size_t>(length), ' ');
  ReadFieldText(text.data(), length);
  reg_.InputLength = static_cast<uint16_t>(length);
  Reply(0, text.data(), text.size());
}

// --- field entry ---

int32_t Terminal::FieldLength() const { return std::min<int32_t>(reg_.Length, kEditBufferSize); }

// Opens a field: places it, loads its first text into edit_, finds the starting cursor, arms the
// timeout and plays back the keys typed ahead. The entry is usually still open when this returns,
// and the reply comes from FinishFieldEntry. PositionField has to run first, because the field's
// origin is taken from the Line and Column it resolves.
void Terminal::StartFieldEntry(const char* text) {
  host_.FieldEntryStarting();
  PositionField();
  TtyScreen& v = *Active();
  const int32_t columns = v.Columns();
  entryAttr_ = RequestAttribute();
  fieldRow_ = reg_.Line - 1;
  fieldColumn_ = reg_.Column - 1;
  pos_ = 0;
  active_ = true;
  // Each entry starts in the locked insert mode, if one is set; a temporary insert from the field
  // before does not carry over.
  insert_ = insertLock_;
  caretMode_ = insertLock_ ? 1 : 0;
  std::memset(edit_, 0, sizeof edit_);
  const uint32_t f = reg_.Flags;
  const int32_t length = reg_.Length;
  const int32_t l = FieldLength();
  // Trailing blanks are removed from the sender's text, but not those before the requested cursor:
  // with CursorOffset 5, "AB" followed by blanks keeps 4 characters.
  const int32_t startBound = reg_.CursorOffset != 0 ? reg_.CursorOffset - 1 : 0;
  if (f & (kUpdate | kExitCodeMode)) {
    std::memcpy(edit_, text, static_cast<size_t>(l));
    int32_t n = static_cast<int32_t>(strnlen(edit_, kEditBufferSize));
    while (n > startBound && edit_[n - 1] == ' ') edit_[--n] = '\0';
  }
  reg_.ReturnColumn = reg_.Column;
  if (length != 0) {
    if (f & kPrompt) {
      FillField(reg_.PromptChar, reg_.Line, reg_.Column, std::min(length, 256));
    } else if (reg_.ExtFlags & kInitialFromScreen) {
      ReadFieldText(edit_, l);
      int32_t n = static_cast<int32_t>(strnlen(edit_, kEditBufferSize));
      while (n > 1 && edit_[n - 1] == ' ') edit_[--n] = '\0';
    }
  }
  if (f & kExitCodeMode) {
    // Trailing NULs, blanks and fill characters do not count as content. The length without them
    // goes to Reserved116 to limit the cursor, and the text is then cut the same way, though one
    // character is kept.
    const uint8_t fill = (f & kPrompt) ? reg_.PromptChar : fillKnown_ ? fill_ : 0;
    int32_t shown = l;
    auto trailing = [&](int32_t i) {
      const uint8_t c = static_cast<uint8_t>(edit_[i]);
      return c == 0 || c == ' ' || (fill != 0 && c == fill);
    };
    while (shown > 0 && trailing(shown - 1)) --shown;
    reg_.Reserved116 = static_cast<uint16_t>(shown);
    int32_t n = static_cast<int32_t>(strnlen(edit_, kEditBufferSize));
    while (n > 1 && (edit_[n - 1] == ' ' || (fill != 0 && static_cast<uint8_t>(edit_[n - 1]) == fill))) {
      edit_[--n] = '\0';
    }
  }
  const int32_t shown = reg_.Reserved116;
  int32_t start = 0;
  // A cursor beyond the content moves back to its end: offset 10 with 4 characters in a field of 8
  // starts at 4, and with all 8 used at 7. Offset 0 starts at the first cell.
  if (reg_.CursorOffset != 0) {
    if (reg_.CursorOffset <= shown) {
      start = reg_.CursorOffset - 1;
    } else {
      start = shown < length ? shown : length - 1;
    }
  }
  start = std::clamp(start, 0, std::max(l - 1, 0));
  // A field without cells ends at once unless automatic ending is switched off. Code 0 leaves the
  // exception code and flag as they were.
  if (length == 0 && !(f & kNoAutoEnd)) {
    FinishFieldEntry(0, true);
    return;
  }
  reg_.Flags &= ~kExceptionFlag;
  // A NUL before the cursor would end the text there, and what is typed behind it would be missing
  // from the reply.
  for (int32_t i = 0; i < start; ++i) {
    if (edit_[i] == '\0') edit_[i] = ' ';
  }
  pos_ = start;
  {
    // The return position follows the cursor: from column 79, a start of 5 gives p = 83, which is
    // column 4 one row further down.
    const int32_t p = reg_.ReturnColumn - 1 + start;
    reg_.AuxCount = static_cast<uint16_t>(reg_.AuxCount + p / columns);
    reg_.ReturnColumn = static_cast<uint16_t>(p % columns + 1);
  }
  host_.StopRefreshTimer();
  if (f & kTimeoutGiven) {
    // A timeout of 0 only asks whether a key is waiting: with an empty ring the entry ends as
    // timed out.
    if (reg_.Value32 == 0 && TypeAheadCount() == 0) {
      host_.FlushPendingPaint();
      if (f & kBeepFlag) host_.Beep();
      FinishFieldEntry(-1, false);
      return;
    }
    timeoutLeft_ = reg_.Value32;
    host_.StopEntryTimer();
    // The host's timer runs for one slice at most, and EntryTimeout counts down the rest. An entry
    // whose timer cannot be started ends as timed out, since it could otherwise wait without
    // limit.
    if (!host_.StartEntryTimer(std::min(timeoutLeft_, kTimeoutSlice) * 10)) {
      FinishFieldEntry(-1, false);
      host_.StopEntryTimer();
      return;
    }
  }
  PlaceCaret();
  // A key may end the field, so active_ is tested each time; keys that are left stay in the ring
  // for the next entry. The key is taken out before it is handled, so it is not played back again.
  while (TypeAheadCount() != 0 && active_) {
    const TypeAhead key = ring_[read_];
    read_ = (read_ + 1) % kTypeAheadSize;
    TypedKey(key.keyCode, key.character);
  }
  host_.FlushPendingPaint();
  if (active_ && (f & kBeepFlag)) host_.Beep();
}

void Terminal::FinishFieldEntry(int code, bool exception) {
  host_.StopEntryTimer();
  fillKnown_ = false;
  // Cleared before Reply calls the completion routine, so keys that arrive from here on go to the
  // ring and not into the finished field.
  active_ = false;
  insert_ = insertLock_;
  caretMode_ = insertLock_ ? 1 : 0;
  if (TtyScreen* active = Active()) active->RemoveCaret();
  host_.CaretChanged();
  // Code 0 leaves both fields alone, -1 is a timeout and is stored as 99 with the exception flag,
  // and other codes set or clear the flag by the second argument.
  if (code != 0) {
    reg_.ExceptionCode = static_cast<uint8_t>(code == -1 ? 99 : code);
    if (exception || code == -1) {
      reg_.Flags |= kExceptionFlag;
    } else {
      reg_.Flags &= ~kExceptionFlag;
    }
  }
  const int32_t l = FieldLength();
  // Measured before the padding: "AB" in a field of 5 is sent as five characters with InputLength
  // 2.
  const int32_t textLength = static_cast<int32_t>(strnlen(edit_, kEditBufferSize));
  reg_.InputLength = static_cast<uint16_t>(textLength);
  for (int32_t i = textLength; i < l; ++i) edit_[i] = ' ';
  if (reg_.Length != 0) {
    reg_.CursorOffset = static_cast<uint16_t>(pos_ + 1);
    reg_.ReturnColumn = static_cast<uint16_t>(reg_.ReturnColumn + reg_.Length - reg_.CursorOffset + 1);
  }
  Reply(0, edit_, static_cast<size_t>(std::max(l, textLength)));
}

void Terminal::EntryTimeout() {
  host_.StopEntryTimer();
  if (!active_) return;
  // Each expired slice is taken off and a new one started while more than a slice remains. If the
  // timer does not start again, the entry ends here as timed out.
  if (timeoutLeft_ > kTimeoutSlice) {
    timeoutLeft_ -= kTimeoutSlice;
    if (host_.StartEntryTimer(std::min(timeoutLeft_, kTimeoutSlice) * 10)) return;
  }
  FinishFieldEntry(-1, false);
}

void Terminal::CharacterInput(uint32_t keyCode, uint8_t character) {
  // Converted here and not in TypedKey, because the ring already holds converted characters, which
  // StartFieldEntry passes to TypedKey directly.
  if (term_.ConversionFlags() & kConvertOemToAnsi) character = AnsiToOemByte(character);
  TypedKey(keyCode, character);
}

// Sorts a key by its table entry: break is handled first, whether or not a field is open; without
// an open field the key is stored; otherwise it edits the field, ends it, or does both in that
// order.
void Terminal::TypedKey(uint32_t keyCode, uint8_t character) {
  // The ring needs the key as it came, since TranslateKey may replace the character and its
  // playback translates it again.
  const uint32_t original = keyCode;
  const uint8_t originalCharacter = character;
  // A key with low byte 0x87 is looked up as 0x70, with its higher bits unchanged.
  if ((keyCode & 0xFF) == 0x87) keyCode = (keyCode & ~0xFFu) | 0x70;
  uint16_t code = static_cast<uint16_t>(keyCode);
  uint8_t kind = 0;
  uint8_t valueA = 0;
  uint8_t valueB = 0;
  const bool known = term_.TranslateKey(code, character, kind, valueA, valueB);
  if (known && (kind & kKeyAction) && valueA == 1) {
    // Must be set before the entry is finished, because Reply turns it into the break result.
    // Without an open entry it waits for the next reply.
    breakPending_ = true;
    if (active_) {
      FinishFieldEntry(0, false);
    } else {
      host_.PostBreak();
    }
    return;
  }
  if (known && (kind & kKeyAction) && valueA == 23) return;  // Copy: no selection in this window
  if (!active_) {
    ring_[write_] = {original, originalCharacter};
    write_ = (write_ + 1) % kTypeAheadSize;
    // If the new key would make write_ equal to read_, a full ring would look empty, so write_
    // steps back and the newest key is dropped. One slot thus stays unused.
    if (write_ == read_) write_ = (write_ + kTypeAheadSize - 1) % kTypeAheadSize;
    return;
  }
  // The timeout covers the wait for the first key only, and an unknown key ends it too.
  host_.StopEntryTimer();
  if (!known) return;
  if (kind & (kKeyData | kKeyAction)) {
    // EditField may finish the entry when the field is full, and it clears the ending bits in kind
    // when a cursor key could still move inside the field. Both must be known before the test
    // below.
    EditField(character, kind, valueA, valueB);
    if (!active_) return;
  }
  if (kind & (kKeyTerminate | kKeyException)) {
    // A terminating key without a value gives 256, which is not 0, so the exception flag is
    // updated, while the stored byte becomes 0.
    const int terminator = valueB != 0 ? valueB : ((kind & kKeyTerminate) ? 256 : 0);
    FinishFieldEntry(terminator, (kind & kKeyException) != 0);
  }
}

void Terminal::RedrawFrom(int32_t p) {
  const int32_t columns = Active()->Columns();
  std::string text(edit_ + p, strnlen(edit_ + p, kEditBufferSize - static_cast<size_t>(p)));
  // Only the picture is masked; edit_ keeps the real characters for the reply.
  if (reg_.SecureChar != 0) text.assign(text.size(), static_cast<char>(reg_.SecureChar));
  if (text.empty()) return;
  // Cells count from the start of the field's first row: with fieldColumn_ 78 and p 5 on 80
  // columns, cell 83 is column 3 of the next row.
  const int32_t cell = fieldColumn_ + p;
  Active()->WriteText(text.c_str(), fieldRow_ + cell / columns, cell % columns, entryAttr_);
}

void Terminal::ShowFillAt(int32_t p, int32_t count) {
  if (count <= 0) return;
  const int32_t columns = Active()->Columns();
  // Without a fill character the freed cells become blanks, so deleted text still disappears.
  const uint8_t fill = FillCharacter() != 0 ? FillCharacter() : ' ';
  std::string run(static_cast<size_t>(count), static_cast<char>(fill));
  const int32_t cell = fieldColumn_ + p;
  Active()->WriteText(run.c_str(), fieldRow_ + cell / columns, cell % columns, entryAttr_);
}

void Terminal::PlaceCaret() {
  const int32_t columns = Active()->Columns();
  const int32_t l = FieldLength();
  // Behind the last character there is no cell, so the caret stays on the last one and takes shape
  // 2 to show that the field is full.
  const bool full = pos_ >= l && l > 0;
  const int32_t p = full ? l - 1 : pos_;
  const int32_t cell = fieldColumn_ + p;
  Active()->SetCaret(cell % columns, fieldRow_ + cell / columns, full ? 2 : caretMode_);
  host_.CaretChanged();
}

void Terminal::InsertEnds() {
  // A temporary insert lasts until the next editing or cursor action that calls this; a locked one
  // survives.
  if (insertLock_) return;
  insert_ = false;
  caretMode_ = 0;
}

// True means that the entry is over and the reply sent, so the caller must not touch the field or
// its caret afterwards.
bool Terminal::FieldFullCheck() {
  if (pos_ >= FieldLength() && !(reg_.Flags & kNoAutoEnd)) {
    FinishFieldEntry(0, false);
    return true;
  }
  return false;
}

// Applies one key to edit_ and the screen: without the action bit the character is typed,
// otherwise valueA selects the action. A key that has done its work inside the field loses its
// ending bits in kind, so one key can move the cursor and leave the field only at its edge. The
// paths that reach the end check for a full field where needed and then place the caret.
void Terminal::EditField(uint8_t character, uint8_t& kind, uint8_t valueA, uint8_t valueB) {
  const int32_t l = FieldLength();
  const int32_t textEnd = static_cast<int32_t>(strnlen(edit_, kEditBufferSize));
  const bool update = (reg_.Flags & kUpdate) != 0;
  const uint8_t fill = FillCharacter();
  const bool blankFill = fill == 0 || fill == ' ';
  auto beepUnlessB = [&] {
    if (valueB == 0) host_.Beep();
  };
  auto blankOrNul = [&](int32_t i) { return edit_[i] == '\0' || edit_[i] == ' '; };
  // Closes the gap at pos_: the text moves left by one, its new end is NUL (a blank in update
  // mode with a blank fill), and the freed cell shows the fill character.
  auto closeGap = [&] {
    if (pos_ >= textEnd) return;
    // The bytes moved include the one after the text: with "ABCD" and pos_ 1, three bytes move and
    // leave "ACD" and a NUL. The fill goes to the old last cell before the shorter text is drawn.
    std::memmove(edit_ + pos_, edit_ + pos_ + 1, static_cast<size_t>(textEnd - pos_));
    if (update && fill == ' ') edit_[textEnd - 1] = ' ';
    ShowFillAt(textEnd - 1, 1);
    RedrawFrom(pos_);
  };
  bool checkFull = false;
  if (!(kind & kKeyAction)) {
    // Inserting needs a free last cell, as the character there would otherwise be pushed out of
    // the field; overtyping only needs a cell under the cursor.
    if (pos_ >= l || (insert_ && !blankOrNul(l - 1))) {
      host_.Beep();
      return;
    }
    // Typing X before "AB" in a field of 4 moves three bytes and gives "XAB"; the free last cell
    // is what drops out.
    if (insert_) std::memmove(edit_ + pos_ + 1, edit_ + pos_, static_cast<size_t>(l - pos_ - 1));
    edit_[pos_] = static_cast<char>(character);
    const int32_t old = pos_;
    ++pos_;
    RedrawFrom(old);
    checkFull = true;
  } else {
    switch (valueA) {
      case 0:
        if (pos_ == 0) {
          // At the field's start the ending bits stay set, so the key may leave the field; with a
          // valueB it does so without a beep.
          beepUnlessB();
          break;
        }
        kind &= static_cast<uint8_t>(~(kKeyTerminate | kKeyException));
        --pos_;
        closeGap();
        InsertEnds();
        checkFull = true;
        break;
      case 2:
        if (pos_ < textEnd) closeGap();
        InsertEnds();
        checkFull = true;
        break;
      case 3:
        ShowFillAt(0, l);
        pos_ = 0;
        std::memset(edit_, 0, sizeof edit_);
        InsertEnds();
        checkFull = true;
        break;
      case 4:
        // Erases from the cursor to the end, in the cells and in edit_, while the text before the
        // cursor stays.
        ShowFillAt(pos_, l - pos_);
        std::memset(edit_ + pos_, 0, sizeof edit_ - static_cast<size_t>(pos_));
        InsertEnds();
        checkFull = true;
        break;
      case 5:
        pos_ = 0;
        InsertEnds();
        break;
      case 6:
        // Makes room for one blank at the cursor without moving it, under the same condition as an
        // inserted character.
        if (pos_ < l && blankOrNul(l - 1)) {
          std::memmove(edit_ + pos_ + 1, edit_ + pos_, static_cast<size_t>(l - pos_ - 1));
          edit_[pos_] = ' ';
          RedrawFrom(pos_);
          InsertEnds();
          checkFull = true;
        } else {
          host_.Beep();
        }
        break;
      case 7:
        if (pos_ == 0) {
          beepUnlessB();
          break;
        }
        kind &= static_cast<uint8_t>(~(kKeyTerminate | kKeyException));
        InsertEnds();
        --pos_;
        break;
      case 8:
        insertLock_ = insert_ = false;
        caretMode_ = 0;
        break;
      case 9: {
        // On the last cell the ending bits remain, so the key may leave the field, as the opposite
        // move does on the first.
        if (pos_ >= l - 1) {
          beepUnlessB();
          break;
        }
        kind &= static_cast<uint8_t>(~(kKeyTerminate | kKeyException));
        int32_t end = textEnd;
        // In an update with blank fill the cursor may go past the text: with "AB" and pos_ 2 a
        // blank is added, so the end becomes 3 and the cursor moves there. Otherwise it stops
        // behind the text.
        if (update && fill == ' ' && pos_ == end) {
          edit_[end++] = ' ';
        }
        if (pos_ < end) {
          InsertEnds();
          ++pos_;
        } else {
          host_.Beep();
        }
        break;
      }
      case 10:
        if (reg_.Flags & kExitCodeMode) reg_.ScreenAction = 1;
        RedrawFrom(pos_);
        checkFull = true;
        break;
      case 11:
      case 12:
      case 13:
        // Actions 11, 12 and 13 report 2, 3 and 4, and this field is set only in exit-code mode.
        if (reg_.Flags & kExitCodeMode) reg_.ScreenAction = static_cast<uint8_t>(valueA - 9);
        break;
      case 14:
        insertLock_ = insert_ = true;
        caretMode_ = 1;
        break;
      case 15:
        // Pressed while insert is locked, the key releases the lock but keeps a temporary insert;
        // otherwise it switches insert on or off.
        if (!insertLock_) {
          insert_ = !insert_;
        } else {
          insert_ = true;
          insertLock_ = false;
        }
        caretMode_ = insert_ ? 1 : 0;
        break;
      case 16:
        insertLock_ = !insertLock_;
        insert_ = insertLock_;
        caretMode_ = insert_ ? 1 : 0;
        break;
      case 24: {
        int32_t last = -1;
        for (int32_t i = 0; i < l; ++i) {
          const uint8_t c = static_cast<uint8_t>(edit_[i]);
          if (c != 0 && c != ' ' && !(fill != 0 && c == fill)) last = i;
        }
        // The cursor goes behind the last real character: with "AB" in a field of 8 to 2, in a
        // full field to the last cell 7, and in an empty one to 0.
        pos_ = last < 0 ? 0 : std::min(last + 1, l - 1);
        InsertEnds();
        break;
      }
      case 25:
        reg_.ExtFlags |= kAction25;
        break;
      default:
        break;
    }
  }
  (void)blankFill;
  if (checkFull) {
    // After an automatic end the caret has been removed, and placing it again would bring it back
    // into a finished field.
    if (FieldFullCheck()) return;
  }
  PlaceCaret();
}

}  // namespace zep::guife
