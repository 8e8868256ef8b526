// The builder of a form's ActiveX controls: the control created in place on the form with its
// persisted state, its `CKazActiveXWnd` made and attached to its windows, entered in the form's
// tab order, child window table, accelerators and default and cancel buttons.
#include <cstdio>

#include "platform/window/window.h"
#include "windowing/activex.h"
#include "windowing/activex_site.h"
#include "windowing/form_builder.h"

namespace zep::kaz {

namespace {

// Turns one control description of a form into a live record and returns its identity, or 0 after
// a fatal box. Several fields are read through version gates, so a form older than a gate gets a
// fixed default or the application's setting. The record enters the record table before the site
// is created, because creation already works on it; the fields that depend on the window or the
// site are filled in afterwards. Nothing is entered in the form's tab order or child table until
// the site exists, so a failed creation has just the record to take back.
constexpr uint32_t kOleMiscNoUiActivate = 0x4000;

}  // namespace

uint32_t CreateActiveXControl(const FormDefinition& def, const FormObject& o, HWND parent, CKazFormWnd& form) {
  CKazRuntimeApp& app = App();
  FormLoadState& state = TheFormLoadState();
  const ActiveXObject& a = o.activeX;
  const int32_t version = def.Version();
  if (version >= 710) app.lastControlName = a.name;
  platform::CLSID clsid;
  // No record exists yet, so this exit has nothing to remove.
  if (platform::Failed(platform::CLSIDFromString(a.classId, &clsid))) {
    app.FatalError("The KAZ Runtime could not create a class id for one of the ActiveX controls required by this form");
    return 0;
  }
  auto owned = std::make_unique<CKazActiveXWnd>();
  owned->formWindow = form.hwnd;
  owned->name = a.name;
  owned->tag = a.tag;
  owned->classId = a.classId;
  if (version >= 670) {
    for (const ActiveXObject::Event& e : a.events) {
      owned->events.push_back({static_cast<int32_t>(e.dispId), e.hold});
    }
  }
  owned->keyPressDispId = a.keyPressDispId;
  owned->keyArgumentIndex = a.keyArgument;
  // From 790 on the form decides; an older form follows the application setting, where enabling
  // the old style gives 0.
  owned->newStyleArguments =
      version >= 790 ? a.methodArguments : (app.settings.enableOldStyleDoMethodArgumentPassing ? 0 : 1);
  owned->noBlocking = version >= 790 ? a.noBlocking : 1;
  owned->tabByKeyPress = version >= 800 ? a.tabByKeyPress : 0;
  // The object lives in the record table from here on, so that the site can name it.
  CKazActiveXWnd* control = owned.get();
  uint32_t identity = app.records.Add(std::move(owned));

  ControlCreation creation;
  creation.clsid = clsid;
  creation.style = a.style;
  creation.rect = window::RECT{o.left, o.top, o.left + o.width, o.top + o.height};
  creation.parent = parent;
  creation.id = o.id;
  creation.persisted = &a.persisted;
  creation.licence = version >= 470 && !a.byteString.empty() ? &a.byteString : nullptr;
  platform::HRESULT failure = platform::S_OK;
  CKazOleControlSite* site = CKazOleControlSite::CreateControl(*control, creation, failure);
  if (site == nullptr) {
    std::string type = UserTypeName(clsid);
    char box[512];
    std::snprintf(box, sizeof box,
                  "The KAZ Runtime could not create one of the\nActiveX controls (%s) required by this form.",
                  type.empty() ? a.classId.c_str() : type.c_str());
    app.FatalError(box);
    // The table owns the record, so `control` must not be used after this.
    app.records.Remove(identity);
    return 0;
  }
  control->site = site;
  control->control = platform::ComPtr<platform::IUnknown>(site->Control());
  // This reference belongs to the record's own ComPtr, which gives it back when the record goes.
  if (control->control) control->control->AddRef();
  control->containerWindow = parent;
  control->controlId = o.id;
  HWND hwnd = site->ControlWindow();
  SubclassControlWindow(*control, hwnd);
  if (a.accelerator.key != 0) {
    AddAccelerator(form.hwnd, a.accelerator.modifiers, a.accelerator.key, 4, identity, 0, -1);
  }
  control->miscStatus = site->MiscStatus();
  RegisterActiveXControl(*control);
  if (version >= 870 && a.axDefault != 0) {
    control->isDefault = 1;
    form.defaultButton = hwnd;
  }
  if (version >= 870 && a.axCancel != 0) {
    control->isCancel = 1;
    form.cancelButton = hwnd;
  }
  if (o.tabIndex < form.tabOrder.size()) form.tabOrder[o.tabIndex] = hwnd;
  // Object numbers are shifted by the element offset: offset 10 and object 3 give entry 13.
  int32_t entry = state.elementOffset + state.currentObject;
  if (GrowChildWindowTable(form, entry)) form.children[static_cast<size_t>(entry)] = hwnd;
  control->left = o.left;
  control->top = o.top;
  control->width = o.width;
  control->height = o.height;
  control->visible = a.visible ? 1 : 0;
  // The first control that qualifies keeps the place, since later ones find the candidate set. It
  // must be visible, enabled and able to become UI-active, and no other object may have claimed
  // the first focus.
  if (state.firstActiveXCandidate == 0 && state.firstFocusControl == 0 && window::IsWindowEnabled(hwnd) &&
      a.visible && (control->miscStatus & kOleMiscNoUiActivate) == 0) {
    state.firstActiveXCandidate = identity;
  }
  return identity;
}

}  // namespace zep::kaz
