// CreateWindow (KF090): a form from program data or a .kfd file (kept in the form cache), its
// version checks, the build of its objects in parent order, and its completion: re-parenting,
// buddies, tab pages, visibility and the first focus. The ControlHandleTable goes back into the
// program.
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <list>

#include "platform/window/common_control_codes.h"
#include "platform/window/menu_flags.h"
#include "platform/window/messages.h"
#include "platform/window/styles.h"
#include "platform/window/window_codes.h"
#include "windowing/entry_registry.h"
#include "windowing/form_builder.h"
#include "windowing/frame.h"
#include "windowing/structures.h"

namespace zep::kaz {

namespace {

// The form cache: file contents by lower-cased path, refreshed when the file's modification
// time or size is no longer the cached one.
class CKazCachedFormDefinitions {
 public:
  // The pointer leads into the cache entry and lasts only until that entry is erased, so the
  // caller copies the bytes. A stale entry is dropped and null returned, which sends the caller to
  // the file again.
  const std::vector<uint8_t>* Find(const std::string& path) {
    std::string key = Lower(path);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->path != key) continue;
      struct stat st;
      // The size is compared as well because st_mtime counts whole seconds: a file rewritten
      // within the same second is still noticed if its length changed.
      if (::stat(path.c_str(), &st) != 0 || st.st_mtime != it->modified ||
          static_cast<uint64_t>(st.st_size) != it->bytes.size()) {
        entries_.erase(it);
        return nullptr;
      }
      return &it->bytes;
    }
    return nullptr;
  }
  // Does not look for an existing entry: call it only after Find has returned null for the same
  // path, or the path gets two entries.
  void Add(const std::string& path, std::vector<uint8_t> bytes) {
    struct stat st;
    // A file that cannot be examined is just not cached; the form being loaded still uses the
    // bytes already read.
    if (::stat(path.c_str(), &st) != 0) return;
    entries_.push_back(Entry{Lower(path), std::move(bytes), st.st_mtime});
  }

 private:
  static std::string Lower(std::string s) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which bytes above 127 give where char is signed.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
  struct Entry {
    std::string path;
    std::vector<uint8_t> bytes;
    time_t modified;
  };
  std::list<Entry> entries_;
};

// Built on first use and kept until the program ends, so forms loaded later share the same
// contents.
CKazCachedFormDefinitions& TheFormCache() {
  static CKazCachedFormDefinitions cache;
  return cache;
}

// Reads a whole file; false when it does not open.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  out.clear();
  uint8_t buffer[8192];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.insert(out.end(), buffer, buffer + n);
  std::fclose(f);
  return true;
}

// Puts an object's windows on the tab page it belongs to: shown when it is on the current page
// and its record says visible, else hidden.
void ShowTabPages(const FormDefinition& def, const std::vector<HWND>& handles) {
  // Runs once all objects are built, since a page may list an object that comes after its tab
  // control. The handles are indexed like def.objects.
  CKazRuntimeApp& app = App();
  for (size_t b = 0; b < def.objects.size(); ++b) {
    const StdControl& s = def.objects[b].control;
    if (!(def.objects[b].type == 0 || def.objects[b].type == 4) || !SameClass(s.className, "SysTabControl32") ||
        s.data.pages.empty()) {
      continue;
    }
    // The first enabled tab becomes the current one: with tabEnabled 0, 0, 1 it is tab 2. If none
    // is enabled, or the list is empty, it stays 0.
    uint16_t current = 0;
    for (size_t i = 0; i < s.data.tabEnabled.size(); ++i) {
      if (s.data.tabEnabled[i] != 0) {
        current = static_cast<uint16_t>(i);
        break;
      }
    }
    // TCM_SETCURSEL does not notify the parent of the change, so the pages' windows have to be
    // shown and hidden by the loop below.
    window::SendMessage(handles[b], window::TCM_SETCURSEL, current, 0);
    // The tab control's placements name the windows now that they all exist.
    if (auto* tab = app.Find<CKazTabData>(handles[b], kTabControlData)) {
      tab->placements.clear();
      for (const ClassData::PageEntry& p : s.data.pages) {
        // ActiveX objects have 0 in this list, because their handles are kept apart, and so they
        // get no placement.
        if (p.object < handles.size() && handles[p.object] != 0) tab->placements.emplace_back(handles[p.object], p.page);
      }
    }
    for (const ClassData::PageEntry& p : s.data.pages) {
      if (p.object >= handles.size() || handles[p.object] == 0) continue;
      HWND w = handles[p.object];
      auto* record = app.Find<CKazStdCtlData>(w, kStandardControlData);
      // A window without a record counts as visible, so only its page decides.
      bool visible = p.page == current && (record == nullptr || record->visibleState != 0);
      window::ShowWindow(w, visible ? window::SW_SHOW : window::SW_HIDE);
    }
  }
}

// For failures while no form window exists. It ends the call, so the caller must return its value
// at once; 1 marks a refusal, where a completed call returns 0.
int32_t Refuse(const std::string& text) {
  App().FatalError(text);
  EndFunctionCall();
  return 1;
}

// Abandons a build whose form object exists.
int32_t Abandon(HWND formWindow, const std::string& text) {
  // An empty text destroys the form without a message from here, as the build loop does when an
  // object could not be made.
  if (!text.empty()) App().FatalError(text);
  DestroyForm(formWindow);
  EndFunctionCall();
  return 1;
}

}  // namespace

// Arguments: 1 the definition or file name, 2 the style flags, 3 the parent, 4 the handle table, 5
// panel mode, 6 close events only, 7 whether argument 1 names a file. The definition, parent and
// table size are checked before CreateFormWindow, so those failures have no form to take down;
// later ones go through Abandon.
int32_t ReadFormDefinitionEntry(const char* name, uint16_t argc, Descriptor* args, int32_t initial, uint32_t,
                                const RtCallBackTable* table) {
  const std::vector<uint16_t> kinds{0, 5, 2, 3, 5, 3 | kOptional, 3 | kOptional, 3 | kOptional};
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, kinds, result)) return result;
  CKazRuntimeApp& app = App();
  if (table != nullptr && table->Version < 0x800)
    return Refuse("The KAZ runtime requires KV/COBOL version 8.0 or later");
  FormLoadState& state = TheFormLoadState();
  // The load state is shared between calls, so buddies, focus and checked button of an earlier
  // form must be wiped before this one is built.
  state = FormLoadState{};

  // The source: program data, or a .kfd file through the cache.
  const bool fromFile = argc >= 8 && ArgToInteger(args, 7, 0) != 0;
  std::vector<uint8_t> fileBytes;
  const uint8_t* data = static_cast<const uint8_t*>(args[1].address);
  size_t size = args[1].length;
  if (fromFile) {
    std::string file = ArgToString(args, 1, true, 0) + ".kfd";
    std::string path = FindFileOnRunPath(file);
    if (path.empty()) path = file;
    if (const std::vector<uint8_t>* cached = TheFormCache().Find(path)) {
      // A copy, because the cache entry can be erased by a later look-up while these bytes are
      // still to be read.
      fileBytes = *cached;
    } else {
      if (!ReadWholeFile(path, fileBytes)) return Refuse("Cannot open form definition file \"" + path);
      uint16_t v = StoredFormVersion(fileBytes.data(), fileBytes.size());
      // Files have a higher lower limit than program data: version 864 is refused here but
      // accepted from the program. The check comes before Add, so a cached definition has already
      // passed it.
      if (v < kLowestFileFormVersion) {
        return Refuse(FormatText256("Binary Form version (%d/%s) not supported by this runtime (too small)", v,
                                    FormVersionName(v)));
      }
      TheFormCache().Add(path, fileBytes);
    }
    data = fileBytes.data();
    size = fileBytes.size();
  }
  const uint16_t version = StoredFormVersion(data, size);
  if (version < kLowestFormVersion) {
    return Refuse(FormatText256(
        "The form version (%d/%s) is too low for this KAZ Runtime, please use the KAZ designer to re-build", version,
        FormVersionName(version)));
  }
  std::vector<uint8_t> normal = NormaliseFormDefinition(data, size, fromFile);
  // The designer version is taken straight from bytes 28 and 29, high byte first (3 and 102 give
  // 870), because the messages need it before the definition is read. 0 stands for the form's own
  // version.
  uint16_t designer = normal.size() >= 30 ? static_cast<uint16_t>((normal[28] << 8) | normal[29]) : 0;
  if (designer == 0) designer = version;
  // Checked before ReadFormDefinition, so a newer form is refused by its version and not reported
  // as corrupt.
  if (version > kHighestFormVersion) {
    return Refuse(FormatText256("Form version (%d/%s) not supported by this runtime (too large)", version,
                                FormVersionName(designer)));
  }
  FormDefinition def;
  std::string error;
  if (!ReadFormDefinition(normal, def, error)) return Refuse(error);
  // Only types 0, 2, 3 and 4 get past this loop; the build below relies on that and treats
  // whatever is neither 2 nor 3 as a standard control.
  for (const FormObject& o : def.objects) {
    if (o.type == 1) return Refuse("Cannot use VBX controls with this KAZ Runtime runtime");
    if (o.type > 4) return Refuse("Cannot create a form with unknown object type");
  }

  if (!CheckArgSize(args[2].length, 2, kStyleFlagRecordLength)) {
    EndFunctionCall();
    return 1;
  }
  uint32_t style = StyleFlagsToWindowStyle(static_cast<const uint8_t*>(args[2].address));
  // Style flags that come to 0 mean the program chose none, and the style stored in the definition
  // is used.
  if (style == 0) style = def.header.style;
  const HWND parent = ArgToUnsigned(args, 3, 0);
  // A bad parent is the program's mistake and not fatal: it gets 0 as the form handle, and the
  // call returns 0 like a completed one.
  if (parent != 0 && !window::IsWindow(parent)) {
    app.DeveloperError("Invalid window handle");
    app.DeveloperError(
        FormatText256("Invalid form handle (form version is %d/%s)", version, FormVersionName(designer)));
    UnsignedToArg(0, 0, -1, args, 0);
    EndFunctionCall();
    return 0;
  }
  const bool panelMode = argc >= 6 && ArgToInteger(args, 5, 0) != 0;
  // Set on each call that gets this far, so leaving the argument out turns the mode off again.
  app.queue.closeEventsOnly = argc >= 7 && ArgToInteger(args, 6, 0) != 0;

  // Nothing is written past the program's handle table area.
  const uint32_t menuEntries = MenuEntryCount(def);
  ControlHandleTable handles(static_cast<uint8_t*>(args[4].address), args[4].length, version);
  // Menu entries come first in the table and objects after them: with 3 menu entries and 5 objects
  // it must hold 8, and object 0 is entry 3.
  if (!handles.Holds(menuEntries + static_cast<uint32_t>(def.objects.size()))) {
    return Refuse(FormatText256("The control handle table holds %u bytes; this form needs %u",
                                static_cast<unsigned>(args[4].length),
                                static_cast<unsigned>((menuEntries + def.objects.size()) * handles.EntrySize())));
  }
  CKazFormWnd* form = CreateFormWindow(def, style, parent, panelMode, handles);
  if (form == nullptr) return Refuse("Failed to create the main window");
  const HWND formWindow = form->hwnd;

  // The objects, in passes: an object is built once its parent is.
  const size_t n = def.objects.size();
  std::vector<HWND> objectHandles(n, 0);
  std::vector<uint32_t> activeXHandles(n, 0);
  state.buddyMap.assign(n, 0);
  std::vector<bool> built(n, false);
  size_t done = 0;
  // If object 0 has object 2 as its parent, the first pass skips 0 and builds 2, and the second
  // builds 0. Each pass must build at least one object, which also ends the loop on parents that
  // form a circle.
  while (done < n) {
    size_t before = done;
    state.elementOffset = 0;
    for (size_t b = 0; b < n; ++b) {
      const FormObject& o = def.objects[b];
      const int32_t count = (o.type == 0 || o.type == 4) ? o.control.count : 1;
      // Before version 580 each object is first built directly on the form; its parent is applied
      // after the loop.
      int32_t p = version >= 580 ? o.parent : -1;
      if (built[b] || (p >= 0 && !built[static_cast<size_t>(p)])) {
        // Skipped and built objects both advance the offset, so it depends on position alone and
        // not on the pass: element counts 3, 1, 2 give offsets 0, 2, 2.
        state.elementOffset += count - 1;
        continue;
      }
      HWND parentWindow = p < 0 ? formWindow : objectHandles[static_cast<size_t>(p)];
      state.currentObject = static_cast<int32_t>(b);
      HWND made = 0;
      if (o.type == 2) {
        activeXHandles[b] = CreateActiveXControl(def, o, parentWindow, *form);
      } else if (o.type == 3) {
        made = CreateRawObject(def, o, parentWindow, *form);
      } else if (count < 1) {
        // An array of no elements makes no window: the object cannot be built.
        return Abandon(formWindow, "Failed to create the main window");
      } else {
        made = CreateStdControl(def, o, parentWindow, *form);
      }
      state.elementOffset += count - 1;
      // ActiveX controls give their handle in activeXHandles and the other types in made, so an
      // object has failed only when both are 0.
      if (made == 0 && activeXHandles[b] == 0) return Abandon(formWindow, "");
      if (made != 0) {
        window::RedrawWindow(
            made, nullptr,
            window::RDW_INVALIDATE | window::RDW_ERASE | window::RDW_ALLCHILDREN | window::RDW_UPDATENOW);
      }
      objectHandles[b] = made;
      handles.Write(menuEntries + static_cast<uint32_t>(b), made != 0 ? made : activeXHandles[b]);
      built[b] = true;
      ++done;
    }
    // A pass that builds nothing: the parents never lead to the form.
    if (done == before) return Abandon(formWindow, kInvalidParentTable);
  }
  // Older forms name their parents after the build.
  if (version >= 360 && version <= 579) {
    // Counts down from the last object to the first; testing before the decrement keeps the
    // unsigned index from wrapping and handles a form without objects.
    for (size_t b = n; b-- > 0;) {
      int32_t p = def.objects[b].parent;
      if (p >= 0 && objectHandles[b] != 0 && objectHandles[static_cast<size_t>(p)] != 0) {
        window::SetParent(objectHandles[b], objectHandles[static_cast<size_t>(p)]);
      }
    }
  }
  for (size_t b = 0; b < n; ++b) {
    uint32_t k = state.buddyMap[b];
    // buddyMap is 1-based with 0 for none: a 4 means the object at index 3. The link waits until
    // now because the buddy may be built after its up-down control.
    if (k != 0 && k <= n && objectHandles[b] != 0) {
      window::SendMessage(objectHandles[b], window::UDM_SETBUDDY, objectHandles[k - 1], 0);
    }
  }
  ShowTabPages(def, objectHandles);

  // Comes after parents, buddies and tab pages are settled. Only a form without a parent is
  // brought to the foreground.
  if (style & window::WS_VISIBLE) {
    window::ShowWindow(formWindow, window::SW_SHOW);
    if (parent == 0) window::SetForegroundWindow(formWindow);
  }
  if (state.firstFocusControl != 0) {
    HWND focus = state.firstFocusControl;
    // If the first control to take the focus is an unchecked radio button, the focus goes to the
    // first checked button instead, provided there is one.
    bool radio = ClassIs(focus, "Button") &&
                 (window::SendMessage(focus, window::WM_GETDLGCODE, 0, 0) & window::DLGC_RADIOBUTTON) &&
                 window::SendMessage(focus, window::BM_GETCHECK, 0, 0) == 0;
    if (radio && state.firstCheckedButton != 0) focus = state.firstCheckedButton;
    window::SetFocus(focus);
  }
  UnsignedToArg(formWindow, 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

}  // namespace zep::kaz
