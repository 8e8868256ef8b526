// Controls found through manifests: the checks a manifest goes through, the search of the
// directory, creation (licensed or not) and the user-type name.
#include <gtest/gtest.h>

#include <string>

#include "platform/automation/control_loader.h"
#include "tests/platform/automation/control_fixture.h"
#include "tests/support/scratch_directory.h"

namespace zep::platform::automation {
namespace {

// The miscstatus and licensed values differ from the 0 and false that stand when the keys are left
// out, so a key that was skipped would show in the test.
constexpr const char* kGood =
    "# a control\n"
    "clsid = {12345678-9ABC-DEF0-1234-56789ABCDEF0}\n"
    "name = A Control\n"
    "library = liba.so\n"
    "miscstatus = 0x20180\n"
    "licensed = 1\n"
    "progid = A.Control.1\n";

TEST(ControlManifest, ReadsEveryKey) {
  ControlManifest m;
  std::string error;
  ASSERT_TRUE(ParseControlManifest(kGood, &m, &error)) << error;
  EXPECT_EQ(FormatGuid(m.clsid), "{12345678-9ABC-DEF0-1234-56789ABCDEF0}");
  EXPECT_EQ(m.name, "A Control");
  EXPECT_EQ(m.library, "liba.so");
  EXPECT_EQ(m.miscStatus, 0x20180u);
  EXPECT_TRUE(m.licensed);
  EXPECT_EQ(m.progId, "A.Control.1");
  // Only the three are required; CRLF line ends and blanks around the keys are fine.
  ASSERT_TRUE(ParseControlManifest("CLSID={12345678-9abc-def0-1234-56789abcdef0}\r\n  name  =  B  \r\nlibrary=b.so",
                                   &m, &error))
      << error;
  EXPECT_EQ(m.name, "B");
  // The first parse filled this same m with 0x20180 and true, so these checks also show that
  // values of an earlier manifest do not linger.
  EXPECT_EQ(m.miscStatus, 0u);
  EXPECT_FALSE(m.licensed);
}

TEST(ControlManifest, RefusesBadInputWithItsReason) {
  const std::string base = "clsid = {12345678-9ABC-DEF0-1234-56789ABCDEF0}\nname = A\nlibrary = a.so\n";
  struct Bad {
    std::string text;
    const char* reason;
  } cases[] = {
      {"clsid = 12345678-9ABC-DEF0-1234-56789ABCDEF0\nname = A\nlibrary = a.so\n", "line 1: the clsid is not of the form"},
      {"clsid = {12345678-9ABC-DEF0-1234-56789ABCDEFG}\nname = A\nlibrary = a.so\n", "line 1: the clsid is not"},
      {"name = A\nlibrary = a.so\n", "\"clsid\" is missing"},
      {"clsid = {12345678-9ABC-DEF0-1234-56789ABCDEF0}\nlibrary = a.so\n", "\"name\" is missing"},
      {base + "name = B\n", "line 4: \"name\" is given twice"},
      {base + "colour = red\n", "line 4: unknown key \"colour\""},
      {base + "just words\n", "line 4: not of the form key = value"},
      {"clsid = {12345678-9ABC-DEF0-1234-56789ABCDEF0}\nname = " + std::string(256, 'n') + "\nlibrary = a.so\n",
       "line 2: the name must have 1 to 255 characters"},
      {"clsid = {12345678-9ABC-DEF0-1234-56789ABCDEF0}\nname = A\nlibrary = ../evil.so\n", "line 3: the library must"},
      {"clsid = {12345678-9ABC-DEF0-1234-56789ABCDEF0}\nname = A\nlibrary = /lib/evil.so\n", "line 3: the library must"},
      {"clsid = {12345678-9ABC-DEF0-1234-56789ABCDEF0}\nname = A\nlibrary = sub\\evil.so\n", "line 3: the library must"},
      {base + "miscstatus = 0x100000000\n", "line 4: miscstatus is not a 32-bit number"},
      {base + "miscstatus = 12a\n", "line 4: miscstatus is not a 32-bit number"},
      {base + "licensed = yes\n", "line 4: licensed must be 0 or 1"},
      {base + "progid = 1Bad\n", "line 4: the progid must"},
      {base + "progid = Bad-Name\n", "line 4: the progid must"},
      {base + "progid = " + std::string(40, 'p') + "\n", "line 4: the progid must"},
      {base + "# " + std::string(1030, 'c') + "\n", "line 4: the line is longer than 1024 characters"},
      {std::string(64 * 1024 + 1, '#'), "the manifest is larger than 64 KiB"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.reason);
    ControlManifest m;
    std::string error;
    EXPECT_FALSE(ParseControlManifest(c.text, &m, &error));
    // rfind with position 0 matches at the start only, so the reason is compared as a prefix and
    // the rest of the message may vary.
    EXPECT_EQ(error.rfind(c.reason, 0), 0u) << error;
  }
}

// One bad manifest must not keep the good ones from being listed; its error goes to the vector and
// reading goes on.
TEST(ControlManifest, DirectoryListsGoodOnesAndReportsBadOnes) {
  zep::test::ScratchDirectory dir("manifests");
  dir.Write("b.control", kGood);
  dir.Write("a.control", "clsid = nonsense\nname = A\nlibrary = a.so\n");
  // The text would fail as a manifest, so a second error would appear if files without the
  // .control ending were read.
  dir.Write("notes.txt", "clsid = nonsense\n");
  std::vector<std::string> errors;
  auto manifests = ReadControlManifests(dir.path(), &errors);
  ASSERT_EQ(manifests.size(), 1u);
  EXPECT_EQ(manifests[0].name, "A Control");
  // The directory comes from where the manifest was found, not from its text; the library name
  // alone could not be located without it.
  EXPECT_EQ(manifests[0].directory, dir.path());
  ASSERT_EQ(errors.size(), 1u);
  // An error starts with the file name, since one vector gathers the errors of the whole
  // directory.
  EXPECT_EQ(errors[0].rfind("a.control: line 1: the clsid", 0), 0u) << errors[0];
}

TEST(ControlLoader, CreatesTheTestControls) {
  using namespace zep::testcontrols;
  struct Known {
    CLSID clsid;
    const char* name;
  } cases[] = {
      {kPropertiesClsid, "Zep Test Properties Control"},
      {kFrameClsid, "Zep Test Frame Control"},
      {kInvisibleClsid, "Zep Test Invisible Control"},
  };
  for (const Known& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IUnknown> control;
    ASSERT_EQ(CreateControl(c.clsid, nullptr, IUnknown::kIid, control.PutVoid()), S_OK);
    ComPtr<IOleObject> object;
    // The class id is asked of the made object itself, so a manifest that led to another control's
    // library would be noticed.
    ASSERT_EQ(control->QueryInterface(IOleObject::kIid, object.PutVoid()), S_OK);
    CLSID clsid;
    EXPECT_EQ(object->GetUserClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, c.clsid);
    BSTR name = nullptr;
    ASSERT_EQ(OleRegGetUserType(c.clsid, USERCLASSTYPE_FULL, &name), S_OK);
    EXPECT_EQ(Utf8FromBstr(name), c.name);
    // The name is a BSTR handed to the caller, who frees it.
    SysFreeString(name);
  }
  // The manifest's misc status and the control's own agree.
  ComPtr<IOleObject> invisible;
  ASSERT_EQ(CreateControl(kInvisibleClsid, nullptr, IOleObject::kIid, invisible.PutVoid()), S_OK);
  uint32_t status = 0;
  // The status is read from the running control and from its manifest separately, because a
  // container may consult either one, and they have to match.
  ASSERT_EQ(invisible->GetMiscStatus(DVASPECT_CONTENT, &status), S_OK);
  ControlManifest m;
  ASSERT_EQ(FindControlManifest(kInvisibleClsid, &m), S_OK);
  EXPECT_EQ(status, m.miscStatus);
  EXPECT_TRUE(status & OLEMISC_INVISIBLEATRUNTIME);
}

TEST(ControlLoader, RefusesUnknownAndUnlicensed) {
  using namespace zep::testcontrols;
  // No manifest in the build tree carries this id, so both creation and the name lookup end in
  // REGDB_E_CLASSNOTREG.
  constexpr CLSID kUnknown = MakeGuid("{5A3E0C01-7D2B-4F11-9C3A-2E6B1D0000FF}");
  ComPtr<IUnknown> control;
  EXPECT_EQ(CreateControl(kUnknown, nullptr, IUnknown::kIid, control.PutVoid()), REGDB_E_CLASSNOTREG);
  BSTR name = nullptr;
  EXPECT_EQ(OleRegGetUserType(kUnknown, USERCLASSTYPE_FULL, &name), REGDB_E_CLASSNOTREG);

  // A missing key and a wrong key get the same refusal; the class is known, so the result differs
  // from that of an unregistered one.
  EXPECT_EQ(CreateControl(kLicensedClsid, nullptr, IUnknown::kIid, control.PutVoid()), CLASS_E_NOTLICENSED);
  BSTR wrong = BstrFromUtf8("WRONG");
  EXPECT_EQ(CreateControl(kLicensedClsid, wrong, IUnknown::kIid, control.PutVoid()), CLASS_E_NOTLICENSED);
  SysFreeString(wrong);
  BSTR key = SysAllocString(kLicenceKey);
  // The same pointer took part in the refused calls above; the right key is what finally fills it.
  EXPECT_EQ(CreateControl(kLicensedClsid, key, IUnknown::kIid, control.PutVoid()), S_OK);
  EXPECT_TRUE(control);
  SysFreeString(key);
}

// Covers three ways a library can fail: the file is absent, it is not a loadable library, or it
// loads but lacks the entry function. The first two share CO_E_DLLNOTFOUND, the third gives
// CO_E_ERRORINDLL.
TEST(ControlLoader, ReportsLibrariesThatDoNotServe) {
  zep::test::ScratchDirectory dir("controls");
  dir.Write("missing.control", "clsid = {5A3E0C01-7D2B-4F11-9C3A-2E6B1D0000E1}\nname = M\nlibrary = libnothere.so\n");
  dir.Write("libnotalib.so", "not a library");
  dir.Write("broken.control", "clsid = {5A3E0C01-7D2B-4F11-9C3A-2E6B1D0000E2}\nname = B\nlibrary = libnotalib.so\n");
  std::vector<std::string> errors;
  auto manifests = ReadControlManifests(dir.path(), &errors);
  ASSERT_EQ(manifests.size(), 2u);
  // Both manifests are well formed, so reading them reports nothing even though neither library
  // can be loaded; that comes out only when the class object is requested.
  EXPECT_TRUE(errors.empty());
  for (const ControlManifest& m : manifests) {
    SCOPED_TRACE(m.library);
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(GetControlClassObject(m, IClassFactory::kIid, factory.PutVoid()), CO_E_DLLNOTFOUND);
  }
  // A library without the class-object entry.
  ControlManifest plain = manifests[0];
  // The copy keeps its class id but points at a real library, so loading succeeds and the search
  // for the entry function is what fails.
  plain.directory = ZEP_TEST_BIN_DIR;
  plain.library = "libzep_platform.so";
  ComPtr<IClassFactory> factory;
  EXPECT_EQ(GetControlClassObject(plain, IClassFactory::kIid, factory.PutVoid()), CO_E_ERRORINDLL);
}

}  // namespace
}  // namespace zep::platform::automation
