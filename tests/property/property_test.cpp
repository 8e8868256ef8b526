// The property library on a registry store of the test's own: the text forms of the values,
// the current-user key before the machine key, the character-set lists, SetKeyValue, the
// entry lists and the product key of a product path.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "property/kv_property.h"
#include "tests/web/scratch_directory.h"

namespace {

using zep::platform::RegistryKey;
using zep::platform::RegistryScope;
using zep::platform::RegistryStore;
using zep::prop::KvColor;
using zep::prop::KvGeneralProperties;
using zep::prop::KvPropertyList;
using zep::prop::Prop;

// The store path of the set named Defaults for the product key kvexec. The scopes test gives
// KvPropertyList only "kvexec" and "Defaults" and expects it to find what was put here, so this
// text must stay equal to the path the library builds.
constexpr const char* kDefaults = "Software\\Tarvel Software Corporation\\KV/COBOL\\CurrentVersion\\kvexec\\Defaults";

// Gives a test its own store, with one file for each scope in a scratch directory, so values put
// by one test or table row can't show up in another.
class Registry {
 public:
  Registry() : store_(dir_.File("machine.reg"), dir_.File("user.reg")) {}
  RegistryStore& Store() { return store_; }
  // The default value of set\name in a scope.
  void Put(RegistryScope scope, const std::string& set, const std::string& name, const std::string& text) {
    RegistryKey key;
    // The property name becomes a subkey and the text its unnamed value. A name may itself hold
    // backslashes, as Toolbar\1\Name does, to reach deeper. A failed ASSERT here leaves only Put;
    // the calling test goes on, already marked as failed.
    ASSERT_EQ(RegistryKey::Create(scope, set + "\\" + name, &key, &store_), 0u);
    ASSERT_EQ(key.SetString("", text), 0u);
  }
  RegistryKey Open(RegistryScope scope, const std::string& set) {
    RegistryKey key;
    // The status is dropped: many tests fill only the user scope, and the key then goes to the
    // library in whatever state the failed open left it.
    RegistryKey::Open(scope, set, &key, &store_);
    return key;
  }
  // Both keys are locals that end with this call, so the returned object must not hold on to the
  // pointers it is given here.
  std::unique_ptr<KvGeneralProperties> General(const std::string& set = kDefaults) {
    RegistryKey machine = Open(RegistryScope::kMachine, set);
    RegistryKey user = Open(RegistryScope::kUser, set);
    return std::make_unique<KvGeneralProperties>(&machine, &user);
  }

 private:
  // Must stay declared before store_: members are built in this order, and store_ takes its file
  // paths from dir_. In destruction the store goes first, while its directory still exists.
  zep::web::testing::ScratchDirectory dir_;
  RegistryStore store_;
};

// Lists the set bits in ascending order, the highest bit of each byte first: 128 is bit 0x80 of
// byte 16, and 255 is bit 0x01 of byte 31. An empty mask gives an empty string.
std::string MaskBits(const uint8_t mask[32]) {
  std::string bits;
  for (int n = 0; n < 256; ++n) {
    if (mask[n / 8] & (0x80 >> (n % 8))) bits += (bits.empty() ? "" : ",") + std::to_string(n);
  }
  return bits;
}

TEST(PropertyTextForms, EachKindReadsItsOwnFormAndALongValueIsAbsent) {
  struct Case {
    const char* subkey;
    Prop prop;
    const char* stored;
    bool defined;
    int32_t value;
  } cases[] = {
      {"Toolbar", Prop::kToolbar, "TRUE", true, 1},
      {"Toolbar", Prop::kToolbar, "on", true, 1},
      {"Toolbar", Prop::kToolbar, "Off", true, 0},
      {"Toolbar", Prop::kToolbar, "7", true, 7},
      {"Toolbar", Prop::kToolbar, "maybe", false, 0},
      {"Toolbar", Prop::kToolbar, "0000000001", false, 0},  // ten characters: beyond a flag's nine
      {"TypeSize", Prop::kTypeSize, "12", true, 12},
      {"TypeSize", Prop::kTypeSize, "100000", false, 0},  // six characters: beyond a number's five
      {"CursorInsert", Prop::kCursorInsert, "3", true, 3},
      {"LogoBitmapEnable", Prop::kLogoBitmap, "FALSE", true, 0},
      {"PopupWindowPositioning", Prop::kPopupPos, "0", true, 0},
      {"PrinterEnableEscSeqs", Prop::kPrinterEnableEscapeSequences, "TRUE", true, 1},
  };
  for (const Case& c : cases) {
    Registry r;
    r.Put(RegistryScope::kUser, kDefaults, c.subkey, c.stored);
    auto general = r.General();
    // No row expects -1, so it shows whether Get wrote anything: for an undefined property the
    // output must stay untouched.
    int32_t value = -1;
    EXPECT_EQ(general->Get(c.prop, &value), c.defined) << c.subkey << " " << c.stored;
    EXPECT_EQ(value, c.defined ? c.value : -1) << c.subkey << " " << c.stored;
    // Reading stored values, even unusable ones, must not count as a change.
    EXPECT_FALSE(general->IsModified());
  }
}

TEST(PropertyTextForms, ColoursAndTexts) {
  Registry r;
  r.Put(RegistryScope::kUser, kDefaults, "Yellow", "200 200");
  r.Put(RegistryScope::kUser, kDefaults, "Red", "1 2 3 4 5 6 7 8");  // 15 characters: too long
  r.Put(RegistryScope::kUser, kDefaults, "Title", "PAYROLL RUN");
  auto general = r.General();
  KvColor c;
  // Colours are asked for by number: 14 is the one stored as Yellow and 4 the one stored as Red.
  // The third part missing from "200 200" reads as 0.
  ASSERT_TRUE(general->GetColors(14, &c));
  EXPECT_EQ(c, (KvColor{200, 200, 0}));
  EXPECT_FALSE(general->GetColors(4, &c));
  const char* title = nullptr;
  ASSERT_TRUE(general->GetText(Prop::kTitle, &title));
  EXPECT_STREQ(title, "PAYROLL RUN");
  EXPECT_FALSE(general->GetText(Prop::kTypeFace, &title));
}

TEST(PropertyScopes, TheUserKeyComesFirstPropertyByPropertyAndAListComesWholeFromOneRoot) {
  Registry r;
  r.Put(RegistryScope::kMachine, kDefaults, "TypeSize", "14");
  r.Put(RegistryScope::kMachine, kDefaults, "Persistent", "TRUE");
  r.Put(RegistryScope::kUser, kDefaults, "TypeSize", "9");
  // The machine list has two entries, the user's one; entry numbers with a gap stop the list.
  r.Put(RegistryScope::kMachine, kDefaults, "Toolbar\\1\\Name", "OPEN");
  r.Put(RegistryScope::kMachine, kDefaults, "Toolbar\\2\\Name", "SAVE");
  r.Put(RegistryScope::kUser, kDefaults, "Toolbar\\1\\Name", "EXIT");
  r.Put(RegistryScope::kUser, kDefaults, "Toolbar\\1\\String", "Q");
  // The user scope has no entry 2, so reading stops after entry 1 and LOST is never reached. The
  // machine's SAVE doesn't fill the gap either.
  r.Put(RegistryScope::kUser, kDefaults, "Toolbar\\3\\Name", "LOST");
  KvPropertyList list("kvexec", zep::prop::kRuntime, &r.Store());
  auto& set = list.AddProperty("Defaults");
  int32_t v = 0;
  ASSERT_TRUE(set.GetGeneral().Get(Prop::kTypeSize, &v));
  EXPECT_EQ(v, 9);
  // Persistent exists only in the machine scope, so a single property falls back to it although
  // the user key exists.
  ASSERT_TRUE(set.GetGeneral().Get(Prop::kPersistent, &v));
  EXPECT_EQ(v, 1);
  const auto& entries = set.GetToolbar().Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "EXIT");
  // A part that was not stored is absent, not an empty text.
  EXPECT_FALSE(entries[0].prompt.has_value());
  EXPECT_EQ(entries[0].string.value_or(""), "Q");
  EXPECT_TRUE(set.GetMenuBar().Entries().empty());
}

TEST(CharacterSetLists, NumbersRangesAndCommentsMakeTheMask) {
  struct Case {
    const char* text;
    const char* bits;
  } cases[] = {
      {"{OEMSymbolDefault:}  255{OEM}, 1{Default}, 2{Symbol}", "1,2,255"},
      {"0x80-0x82", "128,129,130"},
      {"255-253", "253,254,255"},
      {"300", ""},
      {"254 - 300", "254,255"},
      {"0, 128", "0,128"},
      {"010", "8"},
      {" words 5 {note} , 7", "5,7"},  // letters are filler only after white space
      {"words 5", ""},
  };
  // The rows show that text in braces is skipped, 0x means hexadecimal and a leading 0 octal (010
  // is 8), a range may run backwards, and numbers above 255 are dropped or cut a range off at 255.
  for (const Case& c : cases) {
    // Left uninitialised, so the conversion has to write all 32 bytes itself; stale bits would
    // appear in the list.
    uint8_t mask[32];
    zep::prop::ConvertFontCharsetOemStringToMask(c.text, mask);
    EXPECT_EQ(MaskBits(mask), c.bits) << c.text;
  }
  uint8_t all[32];
  zep::prop::ConvertFontCharsetOemStringToMask(zep::prop::kNotAnsiText, all);
  EXPECT_EQ(MaskBits(all).substr(0, 6), "1,2,3,");
  // Character 0 is the top bit of the first byte, so 0x7F means 1 to 7 are set and 0 is not.
  EXPECT_EQ(all[0], 0x7F);
}

TEST(CharacterSetLists, AStoredListThatMeansAChoiceIsReadAsThatChoice) {
  struct Case {
    const char* stored;
    int32_t kind;
    const char* text;  // what the set then holds
    bool modified;
  } cases[] = {
      {" 1-255 ", zep::prop::kNotAnsi, zep::prop::kNotAnsiText, true},
      {"255, 1, 2", zep::prop::kOemSymbolDefault, zep::prop::kOemSymbolDefaultText, true},
      {zep::prop::kOemSymbolDefaultText, zep::prop::kOemSymbolDefault, zep::prop::kOemSymbolDefaultText, false},
      {"0,128", zep::prop::kCustomCharsets, "0,128", false},
  };
  // Lists are compared by the characters they mean: "255, 1, 2" gives the same set as the OEM,
  // symbol and default choice, so its text is replaced by that choice's own and the set counts as
  // modified. Text already in that form changes nothing, and "0,128" matches no choice and is kept
  // as it is.
  for (const Case& c : cases) {
    Registry r;
    r.Put(RegistryScope::kUser, kDefaults, "FontCharsetOem", c.stored);
    auto general = r.General();
    int32_t kind = -1;
    ASSERT_TRUE(general->GetFontCharsetOemEnum(&kind)) << c.stored;
    EXPECT_EQ(kind, c.kind) << c.stored;
    const char* text = nullptr;
    ASSERT_TRUE(general->GetText(Prop::kFontCharsetOem, &text));
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(general->IsModified(), c.modified) << c.stored;
  }
}

TEST(SetKeyValue, KeywordsAndValuesInAnyCase) {
  Registry r;
  auto general = r.General();
  // The same word stored in the registry reads as 1; SetKeyValue has a narrower rule, and here
  // "on" gives 0.
  general->SetKeyValue("toolbar", "on");
  general->SetKeyValue("TypeStyle", "bold italic");
  general->SetKeyValue("Yellow", "200 200");
  // The digits are taken and the unit after them ignored, giving 250.
  general->SetKeyValue("UpdateTimeout", "250ms");
  general->SetKeyValue("cursorinsert", "VERTLINE");
  // An unknown word for a known keyword leaves the property undefined, as the failing Get below
  // shows.
  general->SetKeyValue("MainWindow", "Sideways");
  // A file name given to this keyword ends up in the separate text property kLogoBitmapFile.
  general->SetKeyValue("LogoBitmap", "logo.bmp");
  general->SetKeyValue("NoSuchThing", "1");
  int32_t v = -1;
  ASSERT_TRUE(general->Get(Prop::kToolbar, &v));
  EXPECT_EQ(v, 0) << "only 1 and TRUE switch a flag on";
  ASSERT_TRUE(general->Get(Prop::kTypeStyle, &v));
  EXPECT_EQ(v, zep::prop::kBoldItalic);
  KvColor c;
  ASSERT_TRUE(general->GetColors(14, &c));
  EXPECT_EQ(c, (KvColor{200, 200, 0}));
  ASSERT_TRUE(general->Get(Prop::kUpdateTimeout, &v));
  EXPECT_EQ(v, 250);
  ASSERT_TRUE(general->Get(Prop::kCursorInsert, &v));
  EXPECT_EQ(v, zep::prop::kVertLine);
  EXPECT_FALSE(general->Get(Prop::kMainWindow, &v));
  const char* file = nullptr;
  ASSERT_TRUE(general->GetText(Prop::kLogoBitmapFile, &file));
  EXPECT_STREQ(file, "logo.bmp");
  EXPECT_TRUE(general->IsModified());
  // After Default the property is undefined again, not merely 0.
  general->Default(Prop::kToolbar, true);
  EXPECT_FALSE(general->Get(Prop::kToolbar, &v));
}

TEST(ProductKeys, TheLastComponentOfTheFirstWordUpToItsDot) {
  struct Case {
    const char* product;
    zep::prop::ProductType type;
    const char* key;
  } cases[] = {
      {"kvexec", zep::prop::kRuntime, "kvexec"},
      {"", zep::prop::kRuntime, "kvexec"},
      {nullptr, zep::prop::kCompiler, "kvcobol"},
      {"", zep::prop::kRecovery, "kvmend1"},
      {"\"C:\\dir.x\\my.prog.exe\" -a", zep::prop::kRuntime, "my"},
      {"  /usr/lib.d/kvexec.exe arg", zep::prop::kRuntime, "kvexec"},
  };
  // A null or empty product falls back to the name belonging to its type. Otherwise quotes,
  // leading blanks, arguments and directories with either slash are stripped, and the rest is cut
  // at its first dot: my.prog.exe gives my, while the dot in dir.x doesn't matter.
  for (const Case& c : cases) {
    EXPECT_EQ(zep::prop::ProductKeyFrom(c.product, c.type), c.key) << (c.product ? c.product : "(null)");
  }
  EXPECT_STREQ(zep::prop::ProductName(static_cast<zep::prop::ProductType>(9)), "?PRODUCT?");
}

}  // namespace
