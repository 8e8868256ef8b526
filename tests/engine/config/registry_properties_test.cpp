// Registry properties and synonyms over a store of two .reg files written by hand: the
// options text of both scopes, Boolean and show-state properties, the synonyms that become
// environment variables, and the numbering of synonyms that C$SETSYN creates and deletes.
#include "engine/config/registry_properties.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/base/charsets.h"
#include "engine/base/os_services.h"
#include "engine/config/program_properties.h"
#include "platform/registry.h"
#include "tests/support/scratch_directory.h"

namespace zep::engine {
namespace {

namespace fs = std::filesystem;
using platform::RegistryKey;
using platform::RegistryScope;
using platform::RegistryStore;

// The root is missing here because RegistryKey takes the scope as a separate argument, while
// WriteReg puts the root's name in front.
constexpr char kProduct[] = "Software\\Tarvel Software Corporation\\KV/COBOL\\CurrentVersion\\zepengine";

// Runs the registry functions against a private store over two files in a scratch directory. The
// store, the character set, the environment overlay and the program properties are shared by the
// whole process, so TearDown sets each of them back for the next test.
class RegistryPropertiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    Open();
    // Synonym texts are converted for an OEM engine, so the tests start from ANSI, where they
    // compare byte for byte. The conversion test switches over by itself.
    NativeCharacterSet() = kCharsetAnsi;
    OsClearEnvOverlay();
  }
  void TearDown() override {
    // The functions hold a plain pointer to the store, so it is withdrawn before the store is
    // destroyed at the end.
    SetRegistryPropertiesStore(nullptr);
    SetSessionVariableTest(nullptr);
    OsClearEnvOverlay();
    NativeCharacterSet() = kCharsetOem;
    TheProgramProperties() = ProgramProperties{};
    store_.reset();
  }
  void Open() {
    // The assignment below destroys the old store, so the pointer to it is taken away first.
    SetRegistryPropertiesStore(nullptr);
    store_ = std::make_unique<RegistryStore>((dir_ / "machine.reg").string(), (dir_ / "user.reg").string());
    SetRegistryPropertiesStore(store_.get());
  }
  // Writes a scope's file by hand: key (below the product key) -> default value.
  void WriteReg(const char* file, const char* root, const std::vector<std::pair<std::string, std::string>>& keys) {
    // Opening the stream empties the file, so each call replaces the whole scope instead of adding
    // to it. Values go out as they are, without escaping, so they must not hold quotes or
    // backslashes.
    std::ofstream out(dir_ / file, std::ios::binary);
    out << "Windows Registry Editor Version 5.00\r\n";
    for (const auto& [key, value] : keys) {
      out << "\r\n[" << root << "\\" << kProduct << "\\" << key << "]\r\n";
      // An empty value writes the key alone, without a default value.
      if (!value.empty()) out << "@=\"" << value << "\"\r\n";
    }
    Open();
  }
  std::string Env(const char* name) {
    const char* value = nullptr;
    // Zero means that the variable was found. The marker text keeps an undefined variable apart
    // from an empty one.
    return OsGetEnv(name, &value) == 0 ? value : "(unset)";
  }
  // The synonyms of a key of the user scope as number -> name=value.
  std::map<std::string, std::string> UserSynonyms(const std::string& key) {
    std::map<std::string, std::string> out;
    RegistryKey synonyms;
    // A key that cannot be opened gives an empty map, so a caller cannot tell "no key" from "no
    // synonyms".
    if (RegistryKey::Open(RegistryScope::kUser, std::string(kProduct) + "\\" + key, &synonyms, store_.get()) != 0) {
      return out;
    }
    std::string k;
    for (uint32_t i = 0; synonyms.EnumSubKey(i, &k) == 0; ++i) {
      RegistryKey name;
      RegistryKey value;
      // A question mark stays in the result when the Name or String subkey is missing, which makes
      // a half-written synonym visible in a failed comparison.
      std::string n = "?";
      std::string v = "?";
      if (synonyms.OpenSubKey(k + "\\Name", &name) == 0) name.GetString("", &n);
      if (synonyms.OpenSubKey(k + "\\String", &value) == 0) value.GetString("", &v);
      out[k] = n + "=" + v;
    }
    return out;
  }

  zep::test::ScratchDirectory scratch_{"registry"};
  fs::path dir_ = scratch_.path();
  // Declared after the scratch directory and so destroyed before it.
  std::unique_ptr<RegistryStore> store_;
};

TEST_F(RegistryPropertiesTest, OptionsOfBothScopesAreJoined) {
  WriteReg("machine.reg", "HKEY_LOCAL_MACHINE", {{"Defaults\\Options", "A=1"}, {"PROG Properties\\Options", "K"}});
  WriteReg("user.reg", "HKEY_CURRENT_USER", {{"Defaults\\Options", "B=2"}});
  std::string text;
  ASSERT_TRUE(RegGetOptionsString(&text, 4096, nullptr));
  // The machine's options come first and the user's follow after a blank.
  EXPECT_EQ(text, "A=1 B=2");
  ASSERT_TRUE(RegGetOptionsString(&text, 4096, "PROG"));
  // A program's text holds its own options alone; A=1 and B=2 of the defaults are not mixed in.
  EXPECT_EQ(text, "K ");
  // The size counts the terminator: 3 leaves room for two characters, "A=".
  ASSERT_TRUE(RegGetOptionsString(&text, 3, nullptr));  // cut to the buffer
  EXPECT_EQ(text, "A=");
  CloseRegistryKeys();
}

TEST_F(RegistryPropertiesTest, BooleanAndShowStateProperties) {
  WriteReg("machine.reg", "HKEY_LOCAL_MACHINE",
           {{"Defaults\\Flag", "on"},
            {"PROG Properties\\Flag", "Yes"},
            {"PROG Properties\\Number", "1"},
            {"PROG Properties\\Off", "OFF"},
            {"PROG Properties\\Long", "TRUE      x"},
            {"PROG Properties\\SystemWindow", "2"},
            {"PROG Properties\\Bad", "7"},
            {"PROG Properties\\Quiet", "5hidden"}});
  // Result and value are checked apart because they do not go together: "Yes" returns 1 but leaves
  // the 5 untouched, while "1" returns 0 but stores 1. The starting value 5 is neither true nor
  // false, so an untouched variable can be recognized. OTHER has no key of its own and gets the
  // "on" of the defaults.
  struct Case {
    const char* program;
    const char* property;
    int32_t before;
    int result;
    int32_t after;
  } booleans[] = {
      {nullptr, "Flag", 5, 1, 1}, {"PROG", "Flag", 5, 1, 5},    {"PROG", "Number", 5, 0, 1}, {"PROG", "Off", 5, 1, 0},
      {"PROG", "Long", 5, 0, 5},  {"PROG", "Missing", 5, 0, 5}, {"OTHER", "Flag", 5, 1, 1},
  };
  for (const Case& c : booleans) {
    int32_t value = c.before;
    EXPECT_EQ(RegGetBooleanProperty(&value, c.program, c.property), c.result) << c.property;
    EXPECT_EQ(value, c.after) << c.property;
  }
  // Just the first character counts, so "5hidden" is taken as digit 5 and gives 7. A digit out of
  // range, such as 7, returns 0 and leaves the caller's 99 alone.
  struct ShowCase {
    const char* property;
    int result;
    int32_t command;
  } shows[] = {{"SystemWindow", 1, 3}, {"Bad", 0, 99}, {"Quiet", 1, 7}, {"Missing", 0, 99}};
  for (const ShowCase& c : shows) {
    int32_t command = 99;
    EXPECT_EQ(RegGetShowStateProperty(&command, "PROG", c.property), c.result) << c.property;
    EXPECT_EQ(command, c.command) << c.property;
  }
}

TEST_F(RegistryPropertiesTest, ShowStateDigitsGiveTheirShowCommands) {
  // Indexed by the digit in the registry. The order is not a simple offset: digit 2 gives 3, but
  // digit 3 gives 1.
  const int32_t expected[] = {0, 2, 3, 1, 4, 7};
  for (int digit = 0; digit < 6; ++digit) {
    WriteReg("user.reg", "HKEY_CURRENT_USER", {{"Defaults\\SystemWindow", std::to_string(digit)}});
    int32_t command = 99;
    EXPECT_EQ(RegGetShowStateProperty(&command, nullptr, "SystemWindow"), 1);
    EXPECT_EQ(command, expected[digit]) << digit;
  }
}

TEST_F(RegistryPropertiesTest, ProgramPropertiesChangeTheRunsSettings) {
  WriteReg("machine.reg", "HKEY_LOCAL_MACHINE",
           {{"Defaults\\PrinterEnableNulls", "TRUE"},
            {"Defaults\\Options", "K"},
            {"PAYROLL Properties\\SystemWindow", "1"},
            {"PAYROLL Properties\\CloseEnable", "off"},
            {"PAYROLL Properties\\LoadIniOnCall", "on"},
            {"PAYROLL Properties\\Options", "A=X"}});
  std::string defaults;
  std::string options;
  // The name used for the lookup is the path without directory and extension, here PAYROLL.
  ApplyProgramProperties(0, "/apps/PAYROLL.cob", &defaults, &options);
  const ProgramProperties& p = TheProgramProperties();
  EXPECT_EQ(p.programName, "PAYROLL");
  // The stored digit 1 arrives as show command 2, by the same conversion as in the test above.
  EXPECT_EQ(p.systemWindow, 2);
  EXPECT_EQ(p.closeEnable, 0);
  // Neither key sets this property or the dialog one two lines below, so both show built-in
  // defaults. The property between them comes from the Defaults key, although PAYROLL has a key of
  // its own.
  EXPECT_EQ(p.returnCodeDialog, 1);
  EXPECT_EQ(p.printerEnableNulls, 1);
  EXPECT_EQ(p.printerDialogAlways, 0);
  // LoadIniOnCall puts the call event into the mask, and this mask decides which later events read
  // the properties again.
  EXPECT_EQ(p.reloadMask, kProgramEventCall);
  // The user key (created beside the machine key) adds a blank and its empty value.
  EXPECT_EQ(defaults, "K ");
  EXPECT_EQ(options, "A=X ");
  // A return is not asked for; a CALL is, and another program without properties takes the
  // defaults again.
  ApplyProgramProperties(kProgramEventReturn, "OTHER", nullptr, nullptr);
  // The return event is not in the mask, so the call had no effect and the old program's
  // properties stay.
  EXPECT_EQ(TheProgramProperties().programName, "PAYROLL");
  ApplyProgramProperties(kProgramEventCall, "OTHER", nullptr, nullptr);
  EXPECT_EQ(TheProgramProperties().programName, "OTHER");
  EXPECT_EQ(TheProgramProperties().systemWindow, 10);
  EXPECT_EQ(TheProgramProperties().closeEnable, 1);
  // LoadIniOnCall belonged to PAYROLL alone, so after the switch to OTHER no event is left in the
  // mask.
  EXPECT_EQ(TheProgramProperties().reloadMask, 0u);
}

TEST_F(RegistryPropertiesTest, SynonymsBecomeVariablesUserAndProgramWin) {
  WriteReg("machine.reg", "HKEY_LOCAL_MACHINE",
           {{"Defaults\\Synonyms\\1\\Name", "ZS_BOTH"},
            {"Defaults\\Synonyms\\1\\String", "machine"},
            {"Defaults\\Synonyms\\2\\Name", "ZS_MACHINE"},
            {"Defaults\\Synonyms\\2\\String", "only here"},
            {"Defaults\\Synonyms\\3\\Name", "ZS_SESSION"},
            {"Defaults\\Synonyms\\3\\String", "registry"},
            {"PROG Properties\\Synonyms\\1\\Name", "ZS_PROG"},
            {"PROG Properties\\Synonyms\\1\\String", "program machine"}});
  std::ofstream(dir_ / "user.reg", std::ios::binary)
      << "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\" << kProduct
      << "\\Defaults\\Synonyms\\1\\Name]\r\n@=\"ZS_BOTH\"\r\n\r\n[HKEY_CURRENT_USER\\" << kProduct
      << "\\Defaults\\Synonyms\\1\\String]\r\n@=\"user\"\r\n\r\n[HKEY_CURRENT_USER\\" << kProduct
      << "\\PROG Properties\\Synonyms\\1\\Name]\r\n@=\"ZS_BOTH\"\r\n\r\n[HKEY_CURRENT_USER\\" << kProduct
      << "\\PROG Properties\\Synonyms\\1\\String]\r\n@=\"program user\"\r\n";
  // The store in use was built before user.reg was written, so a new one is built over both files.
  Open();
  // The editor/debugger's own variables are kept.
  OsSetEnv("ZS_SESSION", "from the IDE");
  // Names that this function accepts are left alone by the loading, so "registry" does not replace
  // the value set above.
  SetSessionVariableTest([](const char* name, bool) { return std::string(name) == "ZS_SESSION"; });

  // A null program loads the defaults alone, which is why ZS_PROG is still unset afterwards.
  RegLoadSynonyms(nullptr);
  EXPECT_EQ(Env("ZS_BOTH"), "user");
  EXPECT_EQ(Env("ZS_MACHINE"), "only here");
  EXPECT_EQ(Env("ZS_SESSION"), "from the IDE");
  EXPECT_EQ(Env("ZS_PROG"), "(unset)");
  RegLoadSynonyms("PROG");
  // The name is defined three times: machine default, user default and the user's program key. The
  // program's value wins.
  EXPECT_EQ(Env("ZS_BOTH"), "program user");
  EXPECT_EQ(Env("ZS_PROG"), "program machine");

  // Single synonyms: the user key first, then the machine key.
  EXPECT_STREQ(RegGetSynonym(nullptr, "ZS_BOTH"), "user");
  EXPECT_STREQ(RegGetSynonym(nullptr, "ZS_MACHINE"), "only here");
  EXPECT_STREQ(RegGetSynonym("PROG", "ZS_PROG"), "program machine");
  EXPECT_EQ(RegGetSynonym(nullptr, "zs_both"), nullptr);  // names match exactly
  // A lookup for a program does not fall back to the defaults, unlike loading, which applies both.
  EXPECT_EQ(RegGetSynonym("PROG", "ZS_MACHINE"), nullptr);
  CloseRegistryKeys();

  // Without the machine-wide values only the user's are defined.
  OsClearEnvOverlay();
  OsSetEnv("KV_IGNORE_GLOBAL_RESOURCES", "1");
  RegLoadSynonyms("PROG");
  EXPECT_EQ(Env("ZS_MACHINE"), "(unset)");
  EXPECT_EQ(Env("ZS_PROG"), "(unset)");
  EXPECT_EQ(Env("ZS_BOTH"), "program user");
  EXPECT_EQ(RegGetSynonym(nullptr, "ZS_MACHINE"), nullptr);
  CloseRegistryKeys();
}

TEST_F(RegistryPropertiesTest, SynonymTextsAreConvertedForAnOemEngine) {
  // 0xE9 is e-acute in the ANSI code page and 0x82 in the OEM one.
  WriteReg("user.reg", "HKEY_CURRENT_USER", {{"Defaults\\Synonyms\\1\\Name", "ZS_ACCENT"}});
  RegistryKey value;
  ASSERT_EQ(RegistryKey::Create(RegistryScope::kUser, std::string(kProduct) + "\\Defaults\\Synonyms\\1\\String", &value,
                                store_.get()),
            0u);
  // Stores the raw ANSI byte through the registry interface instead of placing it in the
  // hand-written text.
  ASSERT_EQ(value.SetString("", "caf\xe9"), 0u);
  Open();
  NativeCharacterSet() = kCharsetOem;
  RegLoadSynonyms(nullptr);
  EXPECT_EQ(Env("ZS_ACCENT"), "caf\x82");
  // This variable turns the conversion off, so the second load replaces the converted text with
  // the bytes as stored.
  OsSetEnv("KV_SUPPRESS_XLATE_SYN_TO_OEM", "1");
  RegLoadSynonyms(nullptr);
  EXPECT_EQ(Env("ZS_ACCENT"), "caf\xe9");
  CloseRegistryKeys();
}

TEST_F(RegistryPropertiesTest, SetSynonymKeepsTheNumbersWithoutGaps) {
  using Numbered = std::map<std::string, std::string>;
  const Numbered four = {{"1", "S1=v1"}, {"2", "S2=v2"}, {"3", "S3=v3"}, {"4", "S4=v4"}};
  // The numbers must run from 1 without a gap, so deleting moves the last synonym into the free
  // place: with 2 of 4 deleted, S4 becomes number 2 and S3 keeps its 3. Replacing keeps the
  // number, and a new name takes the next one.
  struct Case {
    const char* what;
    Numbered before;
    const char* name;
    const char* value;  // null: delete
    Numbered after;
  } cases[] = {
      {"first of none", {}, "S1", "v1", {{"1", "S1=v1"}}},
      {"delete without a key", {}, "S1", nullptr, {}},
      {"append", {{"1", "S1=v1"}}, "S2", "v2", {{"1", "S1=v1"}, {"2", "S2=v2"}}},
      {"replace", four, "S3", "new", {{"1", "S1=v1"}, {"2", "S2=v2"}, {"3", "S3=new"}, {"4", "S4=v4"}}},
      {"delete 2 of 4", four, "S2", nullptr, {{"1", "S1=v1"}, {"2", "S4=v4"}, {"3", "S3=v3"}}},
      {"delete 1 of 4", four, "S1", nullptr, {{"1", "S4=v4"}, {"2", "S2=v2"}, {"3", "S3=v3"}}},
      {"delete the last", four, "S4", nullptr, {{"1", "S1=v1"}, {"2", "S2=v2"}, {"3", "S3=v3"}}},
      {"delete the only one", {{"1", "S1=v1"}}, "S1", nullptr, {}},
      {"delete a missing one", four, "S9", nullptr, four},
      {"names match exactly", {{"1", "S1=v1"}}, "s1", "v2", {{"1", "S1=v1"}, {"2", "s1=v2"}}},
  };
  for (const Case& c : cases) {
    // Gives the user scope a Defaults key without synonyms, so the cases that start with none
    // still find the parent key.
    std::vector<std::pair<std::string, std::string>> keys = {{"Defaults", ""}};
    for (const auto& [k, text] : c.before) {
      // Splits the short form of the table, such as "S1=v1", into the two subkeys that make up a
      // synonym.
      const size_t eq = text.find('=');
      keys.push_back({"Defaults\\Synonyms\\" + k + "\\Name", text.substr(0, eq)});
      keys.push_back({"Defaults\\Synonyms\\" + k + "\\String", text.substr(eq + 1)});
    }
    // Replaces the file, so no synonym of the case before is carried over.
    WriteReg("user.reg", "HKEY_CURRENT_USER", keys);
    RegSetSynonym(nullptr, c.name, c.value);
    CloseRegistryKeys();
    EXPECT_EQ(UserSynonyms("Defaults\\Synonyms"), c.after) << c.what;
  }
}

TEST_F(RegistryPropertiesTest, SynonymsOfAProgramAreSetInItsOwnKeyOfTheUserScope) {
  WriteReg("machine.reg", "HKEY_LOCAL_MACHINE", {{"Defaults", ""}});
  RegSetSynonym("PROG", "ZS_NEW", "value");
  CloseRegistryKeys();
  // The first synonym of a program gets number 1, and its keys are created on the way, since the
  // test wrote none for PROG.
  EXPECT_EQ(UserSynonyms("PROG Properties\\Synonyms"), (std::map<std::string, std::string>{{"1", "ZS_NEW=value"}}));
  EXPECT_STREQ(RegGetSynonym("PROG", "ZS_NEW"), "value");
  // The synonym belongs to PROG, so a lookup in the defaults must not find it.
  EXPECT_EQ(RegGetSynonym(nullptr, "ZS_NEW"), nullptr);
  // Nothing is written to the machine scope.
  RegistryKey machine;
  // Uses Open and not Create, so the check does not itself make the key it expects to be absent.
  EXPECT_NE(
      RegistryKey::Open(RegistryScope::kMachine, std::string(kProduct) + "\\PROG Properties", &machine, store_.get()),
      0u);
  CloseRegistryKeys();
}

}  // namespace
}  // namespace zep::engine
