// The test controls hosted in windows of the window layer through a site: in-place
// activation, keys and clicks on their windows, the frame's re-created and inner windows, the
// invisible control's hidden window; and pictures.
#include <gtest/gtest.h>

#include "platform/automation/persist.h"
#include "platform/automation/picture.h"
#include "platform/window/gdi.h"
#include "platform/window/window.h"
#include "tests/platform/automation/control_fixture.h"

namespace zep::platform::automation {
namespace {

using testing::CallMethod;
using testing::Connect;
using testing::Get;
using testing::MakeControl;
using testing::Put;
using testing::Sink;
using testing::Site;
using namespace zep::testcontrols;
namespace win = zep::window;

// Takes one control through creation, initialisation, siting and in-place activation, and undoes
// it all on destruction. A constructor cannot return a failure, so `window` stays 0 when no window
// came up. Each test therefore asserts on it before going further.
struct Hosted {
  HWND container = 0;
  ComPtr<Site> site;
  ComPtr<IDispatch> control;
  ComPtr<IOleObject> object;
  HWND window = 0;

  Hosted(const CLSID& clsid, bool userMode = true) {
    container = testing::MakeContainerWindow();
    // The rectangle puts the control at (10, 20) in the container, 110 - 10 = 100 wide and 70 - 20
    // = 50 high. The position checks below rest on these numbers.
    site = ComPtr<Site>(new Site(container, RECT{10, 20, 110, 70}));
    // The mode is set before the control is given the site, so the answer is already right
    // whenever the control asks for it.
    site->userMode = userMode;
    control = MakeControl(clsid);
    // Returning here leaves `object` null, which the destructor tests before closing.
    if (!control) return;
    control->QueryInterface(IOleObject::kIid, object.PutVoid());
    ComPtr<IPersistStreamInit> persist;
    control->QueryInterface(IPersistStreamInit::kIid, persist.PutVoid());
    // A new control needs either InitNew or Load before it is used. Nothing is loaded here, so it
    // starts from its defaults.
    persist->InitNew();
    // The site has to be in place before the verb, since activation works through it to find the
    // parent window and the position.
    object->SetClientSite(site.get());
    EXPECT_EQ(object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site.get(), 0, container, nullptr), S_OK);
    ComPtr<IOleInPlaceObject> inPlace;
    control->QueryInterface(IOleInPlaceObject::kIid, inPlace.PutVoid());
    inPlace->GetWindow(&window);
  }
  ~Hosted() {
    // The control is closed while its parent window still exists. Destroying the container first
    // would take the control's window away beneath it.
    if (object) object->Close(OLECLOSE_NOSAVE);
    win::DestroyWindow(container);
  }
};

TEST(Hosting, ActivatesInAChildWindowOfTheSite) {
  Hosted h(kPropertiesClsid);
  ASSERT_NE(h.window, 0u);
  EXPECT_EQ(win::GetParent(h.window), h.container);
  win::RECT r;
  win::GetWindowRect(h.window, r);
  win::POINT corner{r.left, r.top};
  // GetWindowRect answers in screen coordinates, so the corner is converted to the container's
  // client area before it is compared with the site's rectangle.
  win::ScreenToClient(h.container, corner);
  EXPECT_EQ(corner, (win::POINT{10, 20}));
  EXPECT_EQ(r.Width(), 100);
  EXPECT_EQ(r.Height(), 50);
  EXPECT_EQ(win::GetWindowText(h.window), "Properties");
  // No windowless activation: the control asked and made a window all the same.
  EXPECT_EQ(h.site->calls, (std::vector<std::string>{"CanWindowlessActivate", "OnInPlaceActivate"}));
  ComPtr<IOleInPlaceObject> inPlace;
  h.control->QueryInterface(IOleInPlaceObject::kIid, inPlace.PutVoid());
  RECT moved{30, 40, 90, 60};
  // The position and the clip rectangle are the same, so nothing is cut off. The new width is 90 -
  // 30 = 60.
  ASSERT_EQ(inPlace->SetObjectRects(&moved, &moved), S_OK);
  win::GetClientRect(h.window, r);
  EXPECT_EQ(r.Width(), 60);
  // Deactivation destroys the control's window and tells the site, yet the control object lives on
  // and is closed later by the destructor.
  ASSERT_EQ(inPlace->InPlaceDeactivate(), S_OK);
  EXPECT_FALSE(win::IsWindow(h.window));
  EXPECT_EQ(h.site->calls.back(), "OnInPlaceDeactivate");
}

TEST(Hosting, KeysAndClicksBecomeEvents) {
  Hosted h(kPropertiesClsid);
  ASSERT_NE(h.window, 0u);
  ComPtr<Sink> sink(new Sink(kPropertiesEventsIid));
  Connect(h.control.get(), kPropertiesEventsIid, sink.get());
  // KeyPress(KeyAscii) by reference: the sink makes "a" a "b" and eats "x".
  sink->handler = [](DISPID id, DISPPARAMS& p) {
    // The click event carries no arguments, so the handler must leave before it touches args[0].
    if (id != DISPID_KEYPRESS) return;
    auto* key = static_cast<int16_t*>(p.args[0].byref);
    // The slot is a 16-bit integer, so the answer is made as one too. A zero tells the control to
    // drop the key.
    Variant changed = Variant::I2(*key == 'a' ? 'b' : *key == 'x' ? 0 : *key);
    VariantStoreByRef(p.args[0], &changed);
  };
  // The caption starts empty so that afterwards it holds only what was typed.
  ASSERT_EQ(Put(h.control.get(), "Caption", Variant::Utf8("")), S_OK);
  for (char c : std::string("axc")) win::SendMessage(h.window, win::WM_CHAR, static_cast<unsigned char>(c), 0);
  win::SendMessage(h.window, win::WM_LBUTTONDOWN, 0, 0);
  // Keys are recorded as they arrived, before the handler changed them: 97, 120 and 99 are "a",
  // "x" and "c". The last entry is the mouse click, which has no arguments.
  EXPECT_EQ(sink->seen, (std::vector<std::string>{"-603(97)", "-603(120)", "-603(99)", "-600()"}));
  Variant caption;
  ASSERT_EQ(Get(h.control.get(), "Caption", &caption), S_OK);
  // "a" became "b", "x" was dropped and "c" passed unchanged, which leaves "bc". The window text
  // must follow the property.
  EXPECT_EQ(caption.Text(), "bc");
  EXPECT_EQ(win::GetWindowText(h.window), "bc");

  // Tab goes to the container first.
  h.site->takeKeys = true;
  win::SendMessage(h.window, win::WM_KEYDOWN, win::VK_TAB, 0);
  // 9 is VK_TAB. The site is asked about the key before the control handles it.
  EXPECT_EQ(h.site->calls.back(), "TranslateAccelerator 9");
}

TEST(Hosting, FrameRecreatesItsWindowsOnAStylePut) {
  Hosted h(kFrameClsid);
  ASSERT_NE(h.window, 0u);
  std::string className;
  win::GetClassName(h.window, className);
  EXPECT_EQ(className, "CtlFrameWork_ReflectWindow");
  Variant inner;
  ASSERT_EQ(Get(h.control.get(), "InnerWindow", &inner), S_OK);
  // The control hands its inner window over as a 32-bit integer property, so the value is cast
  // back to a handle.
  auto firstInner = static_cast<HWND>(inner.i4);
  EXPECT_EQ(win::GetParent(firstInner), h.window);
  EXPECT_EQ(win::GetWindow(h.window, win::GW_CHILD), firstInner);

  ASSERT_EQ(Put(h.control.get(), "Style", Variant::I4(3)), S_OK);
  HWND now = 0;
  ComPtr<IOleInPlaceObject> inPlace;
  h.control->QueryInterface(IOleInPlaceObject::kIid, inPlace.PutVoid());
  // h.window still holds the handle taken at activation. The control must be asked again, because
  // the style put replaced the window.
  inPlace->GetWindow(&now);
  EXPECT_NE(now, h.window);
  EXPECT_FALSE(win::IsWindow(h.window));
  // The inner window is a child of the outer one and goes with it, so a handle kept from before
  // the put is dead as well.
  EXPECT_FALSE(win::IsWindow(firstInner));
  EXPECT_EQ(win::GetParent(now), h.container);
  ASSERT_EQ(Get(h.control.get(), "InnerWindow", &inner), S_OK);
  EXPECT_EQ(win::GetParent(static_cast<HWND>(inner.i4)), now);
  Variant generation;
  ASSERT_EQ(Get(h.control.get(), "Generation", &generation), S_OK);
  // One style put means one re-creation, counted from zero.
  EXPECT_EQ(generation.Text(), "1");
  win::RECT r;
  win::GetWindowRect(now, r);
  win::POINT corner{r.left, r.top};
  win::ScreenToClient(h.container, corner);
  EXPECT_EQ(corner, (win::POINT{10, 20}));  // in the old one's place
}

TEST(Hosting, FrameOffersNotificationsToItsSite) {
  Hosted h(kFrameClsid);
  ASSERT_NE(h.window, 0u);
  // The site's answer has to come back through the control as the result of Notify.
  h.site->frameAnswer = 77;
  Variant code = Variant::I4(5), answer;
  ASSERT_EQ(CallMethod(h.control.get(), "Notify", {&code}, &answer), S_OK);
  EXPECT_EQ(answer.Text(), "77");
  EXPECT_EQ(h.site->calls.back(), "PreMessageFilter 273 5");  // WM_COMMAND with the code in the high word
  // The site transforms coordinates: 2540 HIMETRIC is 96 pixels.
  Variant x = Variant::R8(2540), y = Variant::R8(1270), toContainer = Variant::I4(XFORMCOORDS_HIMETRICTOCONTAINER | XFORMCOORDS_SIZE);
  // 2540 * 96 / 2540 = 96 across and 1270 * 96 / 2540 = 48 down.
  ASSERT_EQ(CallMethod(h.control.get(), "Convert", {&x, &y, &toContainer}, &answer), S_OK);
  EXPECT_EQ(answer.Text(), "96,48");
  Variant px = Variant::R8(96), py = Variant::R8(48), toHimetric = Variant::I4(XFORMCOORDS_CONTAINERTOHIMETRIC | XFORMCOORDS_SIZE);
  // The way back: 96 * 2540 / 96 = 2540 and 48 * 2540 / 96 = 1270, so the round trip loses
  // nothing.
  ASSERT_EQ(CallMethod(h.control.get(), "Convert", {&px, &py, &toHimetric}, &answer), S_OK);
  EXPECT_EQ(answer.Text(), "2540,1270");
}

TEST(Hosting, InvisibleControlHidesItsWindowAtRunTime) {
  struct Case {
    bool userMode;
    bool visible;
  } cases[] = {{true, false}, {false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.userMode ? "run time" : "design time");
    Hosted h(kInvisibleClsid, c.userMode);
    // The window exists in both modes. Only its visibility depends on the mode the site reports.
    ASSERT_NE(h.window, 0u);
    EXPECT_EQ(win::IsWindowVisible(h.window), c.visible);
    Variant shown;
    ASSERT_EQ(Get(h.control.get(), "WindowVisible", &shown), S_OK);
    // A true VARIANT_BOOL is -1, so it is compared with zero and not with true.
    EXPECT_EQ(shown.boolVal != 0, c.visible);
  }
}

TEST(Pictures, DescribeTheirBitmap) {
  win::HDC screen = win::GetDC(0);
  win::HBITMAP bitmap = win::CreateCompatibleBitmap(screen, 96, 48);
  // The screen's device context serves only to choose the bitmap's format and can go as soon as
  // the bitmap exists.
  win::ReleaseDC(0, screen);
  ASSERT_NE(bitmap, 0u);
  PICTDESC d;
  d.picType = PICTYPE_BITMAP;
  d.bmp.hbitmap = bitmap;
  ComPtr<IPictureDisp> picture;
  // The third argument, true, makes the picture the owner of the bitmap. The test must not delete
  // it while the picture lives.
  ASSERT_EQ(OleCreatePictureIndirect(&d, IPictureDisp::kIid, true, picture.PutVoid()), S_OK);
  // 96 pixels at 96 dots per inch are one inch, 2540 hundredths of a millimetre.
  struct Prop {
    const char* name;
    std::string value;
  } props[] = {{"Type", "1"}, {"Width", "2540"}, {"Height", "1270"}, {"Handle", std::to_string(static_cast<int32_t>(bitmap))}};
  for (auto& p : props) {
    Variant v;
    ASSERT_EQ(Get(picture.get(), p.name, &v), S_OK) << p.name;
    EXPECT_EQ(v.Text(), p.value) << p.name;
  }
  // An object converts through its value property, the handle.
  Variant object = Variant::Dispatch(picture.get()), handle;
  ASSERT_EQ(VariantChangeType(&handle, &object, 0, VT_I4), S_OK);
  EXPECT_EQ(handle.i4, static_cast<int32_t>(bitmap));
  // With VARIANT_NOVALUEPROP the value property may not be used, and an object has no other way to
  // become a number.
  EXPECT_EQ(VariantChangeType(&handle, &object, VARIANT_NOVALUEPROP, VT_I4), DISP_E_TYPEMISMATCH);
  ComPtr<IPicture> face;
  ASSERT_EQ(picture->QueryInterface(IPicture::kIid, face.PutVoid()), S_OK);
  // The picture is held by this pointer, by the variant and by `face`. All of them must let go
  // before its bitmap is deleted, so the check comes last.
  picture.Reset();
  object = Variant();
  face.Reset();
  EXPECT_FALSE(win::DeleteObject(bitmap));  // the picture owned it and deleted it
}

TEST(Pictures, EmptyAndRefusedDescriptions) {
  PICTDESC empty;  // as a container makes it when a bitmap file does not load
  ComPtr<IPicture> picture;
  ASSERT_EQ(OleCreatePictureIndirect(&empty, IPicture::kIid, true, picture.PutVoid()), S_OK);
  // Both variables start with values the picture cannot report, so the checks pass only if the
  // getters really wrote to them.
  int16_t type = -5;
  OLE_HANDLE handle = 1;
  picture->get_Type(&type);
  picture->get_Handle(&handle);
  EXPECT_EQ(type, PICTYPE_NONE);
  EXPECT_EQ(handle, 0u);
  PICTDESC zeroed;
  zeroed.size = 0;  // every field zero
  // A size of zero is accepted like the default description and also gives an empty picture.
  EXPECT_EQ(OleCreatePictureIndirect(&zeroed, IPicture::kIid, true, picture.PutVoid()), S_OK);
  PICTDESC wrongSize;
  wrongSize.size = 3;
  // Any other size that does not match the structure is refused, here 3.
  EXPECT_EQ(OleCreatePictureIndirect(&wrongSize, IPicture::kIid, true, picture.PutVoid()), E_INVALIDARG);
  PICTDESC icon;
  icon.picType = 3;
  // Here the size is right and the picture type is what gets refused.
  EXPECT_EQ(OleCreatePictureIndirect(&icon, IPicture::kIid, true, picture.PutVoid()), E_INVALIDARG);
  // The description itself is good, since it made a picture above. The failure comes from asking
  // for an interface that pictures do not have.
  EXPECT_EQ(OleCreatePictureIndirect(&empty, IOleObject::kIid, true, picture.PutVoid()), E_NOINTERFACE);
}

}  // namespace
}  // namespace zep::platform::automation
