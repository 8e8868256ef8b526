// The form window builder: the window of a form definition's header, with its event table,
// menu and command identifiers, accelerators, fonts, colours, background picture and modal
// state.
#include "windowing/form_builder.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>

#include "platform/window/caret.h"
#include "platform/window/control_codes.h"
#include "platform/window/gdi.h"
#include "platform/window/gdi_constants.h"
#include "platform/window/menu.h"
#include "platform/window/menu_flags.h"
#include "platform/window/metrics.h"
#include "platform/window/window_codes.h"
#include "windowing/frame.h"
#include "windowing/structures.h"

namespace zep::kaz {

namespace {

using window::MF_POPUP;
using window::MF_SEPARATOR;

// Turns a form definition that has been read into a live window that is not shown yet.
// CreateFormWindow works out the outer size and fills a CKazFormWnd first, then creates the
// window, hands the record over to it, and only then adds menu, fonts, brushes, picture and modal
// state, since these need the window or its record. The menu code walks the item tree depth first
// with two running counters, one for command identifiers and one for entries of the
// ControlHandleTable. The form version decides which definition fields count and how identifiers
// are numbered.
uint32_t CountPopups(const std::vector<MenuItem>& items) {
  uint32_t n = 0;
  for (const MenuItem& m : items) {
    if (m.flags & MF_POPUP) n += 1 + CountPopups(m.items);
  }
  return n;
}

// Appends the items of one level; the command identifier counter runs on over the levels.
void AppendMenuItems(CKazFormWnd& form, window::HMENU menu, const std::vector<MenuItem>& items, int32_t version,
                     uint32_t& command, ControlHandleTable& table, uint32_t& entries) {
  CKazRuntimeApp& app = App();
  for (const MenuItem& m : items) {
    uint32_t flags = m.flags;
    if (app.settings.rightJustifyMenus) flags |= window::MF_RIGHTJUSTIFY;
    if (m.flags & MF_POPUP) {
      window::HMENU popup = window::CreatePopupMenu();
      window::AppendMenu(menu, flags, popup, m.text);
      // The entry counter is shared by the levels, so a pop-up's handle is written before those of
      // the pop-ups nested in it.
      table.Write(entries++, popup);
      // Up to 630 a pop-up uses up an identifier too. With File holding Open and Exit, then Edit
      // holding Copy, the commands are 1, 2 and 4 there (counting from 0), but 1, 2 and 3 in later
      // versions (counting from 1).
      if (version <= 630) ++command;
      AppendMenuItems(form, popup, m.items, version, command, table, entries);
      continue;
    }
    window::AppendMenu(menu, flags, command, m.text);
    // AddAccelerator finds the form again through form.hwnd, so the window must exist with its
    // record attached before the menu is built.
    if (m.accelerator.key != 0) {
      AddAccelerator(form.hwnd, m.accelerator.modifiers, m.accelerator.key, 0, command, menu, -1);
    }
    // For Open, a separator and Exit, version 700 gives Exit identifier 2, while version 820 gives
    // it 3. The program receives these numbers, so a change here shifts the items that follow.
    bool separatorTakesNone = (m.flags & MF_SEPARATOR) && version >= 631 && version <= 819;
    if (!separatorTakesNone) ++command;
  }
}

window::HFONT CreateFormFont(const FontRecord& r) {
  window::LOGFONT f;
  // A LOGFONT face name has room for 31 characters and the terminator.
  f.lfFaceName = r.face.substr(0, 31);
  f.lfHeight = r.height;
  // The default font stands in where the definition names it by half: its face for a font
  // without a face at its height (or at none), its height for its face at none.
  window::LOGFONT standard;
  if (window::GetObjectFont(static_cast<window::HFONT>(window::GetStockObject(window::DEFAULT_GUI_FONT)), standard)) {
    // The face is settled before the height because the height test compares the face. With
    // neither given, the standard face goes in first and then matches, so the standard height
    // follows. An empty face with some other height stays empty.
    if (f.lfFaceName.empty() && (f.lfHeight == 0 || f.lfHeight == standard.lfHeight)) {
      f.lfFaceName = standard.lfFaceName;
    }
    if (f.lfHeight == 0 && strcasecmp(f.lfFaceName.c_str(), standard.lfFaceName.c_str()) == 0) {
      f.lfHeight = standard.lfHeight;
    }
  }
  f.lfItalic = r.italic;
  f.lfUnderline = r.underline;
  f.lfStrikeOut = r.strikeOut;
  f.lfWeight = r.weight;
  f.lfCharSet = r.charSet;
  f.lfOutPrecision = r.outPrecision;
  f.lfClipPrecision = r.clipPrecision;
  f.lfQuality = r.quality;
  f.lfPitchAndFamily = r.pitchAndFamily;
  return window::CreateFontIndirect(f);
}

}  // namespace

void ControlHandleTable::Write(uint32_t entry, uint32_t handle) {
  // An entry must fit whole: with 10-byte entries in a 25-byte area, entries 0 and 1 are written
  // and entry 2, which would end at byte 30, is dropped without a message.
  if (!Holds(entry + 1)) return;
  uint8_t* at = area_ + static_cast<size_t>(entry) * entrySize_;
  PutBig32(at, 0);
  PutBig32(at + 4, handle);
}

// Gives as many entries as the menu code writes: a bar with two pop-ups, one of them holding a
// third, makes 4. Without a menu it is 0.
uint32_t MenuEntryCount(const FormDefinition& d) { return d.header.menuFlag != 0 ? 1 + CountPopups(d.menu) : 0; }

FormLoadState& TheFormLoadState() {
  static FormLoadState state;
  return state;
}

void AddAccelerator(HWND formWindow, uint16_t modifiers, uint32_t key, uint16_t kind, uint32_t target,
                    window::HMENU menu, int32_t index) {
  CKazFormWnd* form = App().FormObject(CKazRuntimeApp::GetFormWindow(formWindow));
  // An accelerator for a window that has no form record is dropped silently.
  if (form == nullptr) return;
  form->accelerators.push_back(AcceleratorEntry{modifiers, key, kind, target, menu, index});
}

// Grows in steps of 10 from the present size, not to multiples of 10: a table of 7 becomes 17 for
// entry 7 and 37 for entry 30. New entries are 0, a negative entry is refused, and a resize
// invalidates pointers into the table.
bool GrowChildWindowTable(CKazFormWnd& form, int32_t entry) {
  if (entry < 0) return false;
  size_t capacity = form.children.size();
  if (static_cast<size_t>(entry) < capacity) return true;
  while (capacity <= static_cast<size_t>(entry)) capacity += 10;
  form.children.resize(capacity, 0);
  return true;
}

CKazFormWnd* CreateFormWindow(const FormDefinition& d, uint32_t style, HWND parent, bool panelMode,
                              ControlHandleTable& table) {
  CKazRuntimeApp& app = App();
  const FormHeader& h = d.header;
  const int32_t version = h.version;
  int32_t width = h.width;
  int32_t height = h.height;
  // From 670 the header holds the client size: add the caption, the frame and the menu.
  if (version >= 670) {
    // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME, so it must be compared whole; a
    // nonzero test would take a plain border for a caption.
    bool caption = (style & window::WS_CAPTION) == window::WS_CAPTION ||
                   (style & (window::WS_SYSMENU | window::WS_MINIMIZEBOX | window::WS_MAXIMIZEBOX)) != 0 ||
                   !(style & window::WS_POPUP);
    if (caption) height += window::GetSystemMetrics(window::SM_CYCAPTION);
    // One frame kind applies, the first that matches, and it counts on both sides: a client width
    // of 300 with a 4-pixel frame makes 308.
    if ((style & window::WS_THICKFRAME) || !(style & window::WS_POPUP)) {
      width += 2 * window::GetSystemMetrics(window::SM_CXFRAME);
      height += 2 * window::GetSystemMetrics(window::SM_CYFRAME);
    } else if (style & window::WS_DLGFRAME) {
      width += 2 * window::GetSystemMetrics(window::SM_CXDLGFRAME);
      height += 2 * window::GetSystemMetrics(window::SM_CYDLGFRAME);
    } else if (style & window::WS_BORDER) {
      width += 2 * window::GetSystemMetrics(window::SM_CXBORDER);
      height += 2 * window::GetSystemMetrics(window::SM_CYBORDER);
    }
    if (h.menuFlag != 0) height += window::GetSystemMetrics(window::SM_CYMENU);
  }
  if (version >= 840) app.lastFormName = d.name;
  if (app.settings.displayFormVersions) {
    int32_t designer = d.DesignerVersion();
    char text[512];
    std::snprintf(text, sizeof text,
                  "%s:\n\nForm versions are: %d (Designer) - %d (Runtime).\nCreated by KAZ Designer version %s",
                  (version >= 840 ? d.name : d.caption).c_str(), designer, version, FormVersionName(designer));
    InformativeMessage(text, 0);
  }
  std::string className = "KazForm";
  if (!d.iconFile.empty()) app.RegisterFormClass(className, d.iconFile);
  // The window must not appear before its menu and the rest are in place, whatever the
  // definition's style says.
  style &= ~window::WS_VISIBLE;

  auto owned = std::make_unique<CKazFormWnd>();
  CKazFormWnd& form = *owned;
  form.panelMode = panelMode ? 1 : 0;
  int32_t left = h.left;
  int32_t top = h.top;
  // One coordinate of -1 centres both, and the other is ignored. On a 1920-pixel screen an
  // 800-pixel form gets left 960 - 400 = 560.
  if (left == -1 || top == -1) {
    window::HDC screen = window::GetDC(0);
    left = window::GetDeviceCaps(screen, window::HORZRES) / 2 - width / 2;
    top = window::GetDeviceCaps(screen, window::VERTRES) / 2 - height / 2;
    window::ReleaseDC(0, screen);
  }
  form.altKeyMode = version >= 500 ? d.altKeyMode : 0;
  if (version >= 520) {
    form.cursor = window::LoadCursor(0, d.cursor);
    if (form.cursor != 0) {
      form.cursorId = d.cursor;
    } else {
      app.ReportError("LoadStandardCursor failed");
    }
  }
  form.eventFiltering = version >= 450 ? d.eventTableSwitch : 0;
  for (const FormEventEntry& e : d.eventTable) {
    // Each entry takes the next identity of the runtime-wide counter, as an added one does.
    form.eventTable.push_back(EventTableEntry{e.message, e.kind1, e.value1, e.kind2, e.value2, app.nextEventEntryId++});
  }
  form.formFlags = h.formFlags;
  form.objectCounter = h.objectCount;
  // One zeroed slot per object of the header, to be filled as the objects are built.
  form.tabOrder.assign(h.objectCount, 0);
  form.children.assign(h.objectCount, 0);
  form.hasChildTable = true;
  form.backBrush = window::CreateSolidBrush(ResolveColor(h.background));
  form.formVersion = version;
  form.designerVersion = d.DesignerVersion();
  form.formName = d.name;
  form.tag = d.tag;
  if (app.queue.closeEventsOnly) {
    style &= ~window::WS_CHILD;
    style |= window::WS_CAPTION | window::WS_SYSMENU;
  }
  // Creating a window sends it messages before the call returns, when the form has neither handle
  // nor record. This pointer is the way to the form in that time, and it is cleared straight
  // afterwards.
  TheFormLoadState().formUnderConstruction = &form;
  HWND hwnd = window::CreateWindowEx(version >= 670 ? h.exStyle : 0, className, d.caption, style, left, top, width,
                                     height, parent, 0);
  TheFormLoadState().formUnderConstruction = nullptr;
  // The record is still owned here, so returning destroys it.
  if (hwnd == 0) {
    app.ReportError("CreateWindow failed");
    return nullptr;
  }
  form.hwnd = hwnd;
  // Ownership moves to the window's record; form stays valid because the object itself does not
  // move.
  app.AttachRecord(hwnd, kWindowData, std::move(owned));
  app.openForms.push_back(hwnd);
  app.createdWindows.push_back(hwnd);

  if (h.menuFlag != 0) {
    form.menu = window::CreateMenu();
    table.Write(0, form.menu);
    uint32_t entries = 1;
    uint32_t command = version > 630 ? 1 : 0;
    AppendMenuItems(form, form.menu, d.menu, version, command, table, entries);
    window::SetMenu(hwnd, form.menu);
  }
  window::HDC screen = window::GetDC(0);
  for (const FontRecord& r : d.fonts) {
    CKazFormWnd::Font font{CreateFormFont(r), false};
    // The font has to be selected into a device context to learn the character set it really got.
    // The old font goes back before the context is released.
    window::HGDIOBJ old = window::SelectObject(screen, font.handle);
    window::TEXTMETRIC tm;
    if (window::GetTextMetrics(screen, tm)) font.oem = tm.tmCharSet == window::OEM_CHARSET;
    window::SelectObject(screen, old);
    form.fonts.push_back(font);
  }
  window::ReleaseDC(0, screen);
  for (uint32_t value : d.colours) {
    // The colour value is kept beside its brush as the definition stored it, before ResolveColor.
    form.brushes.push_back(FormBrush{window::CreateSolidBrush(ResolveColor(value)), value});
  }
  if (version >= 310 && !d.picture.empty()) {
    form.backgroundFile = d.picture;
    form.backBitmap = LoadBitmapFile(d.picture);
  }
  form.keyPreview = version >= 861 ? d.keyPreview : 0;
  // A panel-mode form is always modal; a modal form goes on the modal stack (which remembers
  // the window active before the first one and activates the form).
  if (version >= 330 && (d.modal != 0 || panelMode)) app.PushModalWindow(hwnd);
  // Raises a child form above its siblings; the zero position and size are ignored because of the
  // flags.
  if (style & window::WS_CHILD) {
    window::SetWindowPos(hwnd, window::HWND_TOP, 0, 0, 0, 0, window::SWP_NOMOVE | window::SWP_NOSIZE);
  }
  return &form;
}

}  // namespace zep::kaz
