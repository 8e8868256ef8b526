/*
 * Checks a registry kept in two text files, one for each scope, from the parser up to the
 * command-line tool. The format tests parse text into actions, apply those to a node tree and
 * write a tree back as text. The store tests use RegistryKey handles on a RegistryStore whose
 * files lie in a scratch directory, then change those files through a second store, by hand or
 * from other processes. The tool is pointed at the same directory through ZEP_REGISTRY_DIR, so the
 * test and the tool can read what the other wrote.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/registry_format.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_directory.h"

namespace zep::platform {
namespace {

namespace fs = std::filesystem;
using registry_format::RegValue;

// Binary mode keeps the bytes as they are, so a comparison shows the slightest rewrite. A file
// that cannot be opened reads as an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces the whole file. The stream closes on return, so the text is in place before the next
// registry call looks at it.
void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp skips the test body, so no test runs with paths that lack a scratch
    // directory.
    ASSERT_FALSE(scratch_.path().empty());
    // Naming both files keeps the tests away from the registry of the user who runs them. Neither
    // file exists yet, so a test starts with two empty scopes.
    store_ = std::make_unique<RegistryStore>(MachineFile(), UserFile());
  }

  std::string MachineFile() const { return (dir_ / "machine.reg").string(); }
  std::string UserFile() const { return (dir_ / "user.reg").string(); }

  // A failure is recorded but does not stop the test, since gtest's fatal checks work only in
  // functions returning void. The caller then goes on with a key that was not opened.
  RegistryKey CreateKey(RegistryScope scope, std::string_view path) {
    RegistryKey key;
    EXPECT_EQ(RegistryKey::Create(scope, path, &key, store_.get()), kRegOk);
    return key;
  }

  // Must be declared before dir_, whose initializer reads its path.
  zep::test::ScratchDirectory scratch_{"registry"};
  fs::path dir_ = scratch_.path();
  std::unique_ptr<RegistryStore> store_;
};

// --- the text form ---

TEST(RegistryFormatTest, EveryKindOfValueReadsBackByteForByte) {
  // Bytes are compared here, not texts: "NoNul" must come back without a NUL added, and the
  // two-byte "ShortNumber" must remain a dword of two bytes.
  const std::vector<RegValue> values = {
      {"", kRegSz, {'d', 'e', 'f', 0}},                          // default value
      {"Quoted \"name\" \\", kRegSz, {'a', '\\', '"', 'b', 0}},  // escapes
      {"Line", kRegSz, {'a', '\n', 'b', 0}},                     // control character
      {"NoNul", kRegSz, {'a', 'b'}},                             // text without NUL
      {"Inner", kRegSz, {'a', 0, 'b', 0}},                       // NUL inside
      {"Ansi", kRegSz, {'c', 0xE9, 0}},                          // byte above 127
      {"Number", kRegDword, {0x2A, 0, 0, 0x80}},
      {"ShortNumber", kRegDword, {1, 2}},
      {"Empty", kRegBinary, {}},
      {"Expand", kRegExpandSz, {'%', 'T', '%', 0}},
      {"Q", kRegQword, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"Long", kRegBinary, std::vector<uint8_t>(100, 0xAB)},  // wraps over several lines
  };
  registry_format::RegNode root;
  registry_format::RegNode& key = root.AddChild("Software").AddChild("KV/COBOL");
  for (const RegValue& v : values) key.SetValue(v.name, v.type, v.data);

  std::string text = registry_format::WriteText(root, RegistryScope::kUser, "");
  std::string error;
  // The second argument names the source and starts the error messages, as in "t:3: ...".
  auto actions = registry_format::ParseText(text, "t", &error);
  ASSERT_TRUE(actions) << error << "\n" << text;
  registry_format::RegNode back;
  registry_format::ApplyActions(*actions, RegistryScope::kUser, back);
  // Looked up in lower case although the keys were added in mixed case, so this also checks that
  // the tree ignores case.
  const registry_format::RegNode* read = back.Child("software") ? back.Child("software")->Child("kv/cobol") : nullptr;
  ASSERT_NE(read, nullptr) << text;
  // Fatal, because the loop below indexes both lists by the same number. It also relies on values
  // keeping the order in which they were set.
  ASSERT_EQ(read->values.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(read->values[i].name, values[i].name);
    EXPECT_EQ(read->values[i].type, values[i].type) << values[i].name;
    EXPECT_EQ(read->values[i].data, values[i].data) << values[i].name;
  }
  // The bytes 2A 00 00 80 are a little-endian number, so they are written as 8000002a. The value
  // with the empty name is written as @.
  EXPECT_NE(text.find("\"Number\"=dword:8000002a"), std::string::npos) << text;
  EXPECT_NE(text.find("@=\"def\""), std::string::npos) << text;
}

TEST(RegistryFormatTest, AcceptsWindowsLineEndsMarksCommentsAndContinuedLines) {
  // The text opens with a UTF-8 byte order mark. The backslash joins the next line to the byte
  // list, and that line's leading blanks are skipped. The digits after dword: are hexadecimal and
  // may be fewer than eight, so dword:10 is 16, stored as 10 00 00 00.
  std::string text =
      "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n"
      "; a comment\r\n"
      "[HKCU\\A]\r\n"
      "\"Bytes\"=hex:01,02,\\\r\n"
      "  03,04\r\n"
      "\"N\"=dword:10\r\n";
  std::string error;
  auto actions = registry_format::ParseText(text, "t", &error);
  ASSERT_TRUE(actions) << error;
  registry_format::RegNode root;
  registry_format::ApplyActions(*actions, RegistryScope::kUser, root);
  ASSERT_NE(root.Child("a"), nullptr);
  EXPECT_EQ(root.Child("a")->Value("bytes")->data, (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(root.Child("a")->Value("n")->data, (std::vector<uint8_t>{0x10, 0, 0, 0}));
}

TEST(RegistryFormatTest, DamagedTextsAreRefusedWithTheirLine) {
  struct Case {
    const char* text;
    const char* message;
  };
  const std::string h = "Windows Registry Editor Version 5.00\n";
  const Case cases[] = {
      {"", "t:0: not a registry file: it is empty"},
      {"REGEDIT4\n", "t:1: not a registry file"},
      {"\"v\"=\"x\"\n", "t:1: not a registry file"},
      {"[HKCU\\A]\n", "t:1: not a registry file"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(registry_format::ParseText(c.text, "t", &error)) << c.text;
    // The expected messages are only beginnings, so the match is tied to the start and the rest
    // may vary.
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
  }
  const Case body_cases[] = {
      {"\"v\"=\"x\"\n", "t:2: a value line comes before the first key line"},
      {"[HKCU\\A\n", "t:2: a key line must end with ']'"},
      {"[HKEY_USERS\\A]\n", "t:2: unknown root key \"HKEY_USERS\""},
      {"[-HKCU]\n", "t:2: a root key cannot be deleted"},
      {"[HKCU\\A]\n\"v\"=\"open\n", "t:3: a quoted text has no closing quote"},
      {"[HKCU\\A]\n\"v\"=\"a\\n\"\n", "t:3: unknown escape \\n"},
      {"[HKCU\\A]\n\"v\"=\"a\" tail\n", "t:3: unexpected text after a quoted value"},
      {"[HKCU\\A]\n\"v\"=dword:123456789\n", "t:3: a dword needs 1 to 8"},
      {"[HKCU\\A]\n\"v\"=dword:\n", "t:3: a dword needs 1 to 8"},
      {"[HKCU\\A]\n\"v\"=dword:12g4\n", "t:3: a dword needs 1 to 8"},
      {"[HKCU\\A]\n\"v\"=hex:1,2\n", "t:3: a byte list must hold"},
      {"[HKCU\\A]\n\"v\"=hex:01,\n", "t:3: a byte list ends with a comma"},
      {"[HKCU\\A]\n\"v\"=hex:01,\\\n", "t:3: a byte list continues past the end"},
      {"[HKCU\\A]\n\"v\"=hex(zz):01\n", "t:3: a typed byte list must start"},
      {"[HKCU\\A]\n\"v\"=hex(123456789):01\n", "t:3: a typed byte list must start"},
      {"[HKCU\\A]\n\"v\"=text\n", "t:3: a value must be"},
      {"[HKCU\\A]\nv=\"x\"\n", "t:3: a line must be a key line"},
      {"[HKCU\\A]\n\"v\" \"x\"\n", "t:3: a value name must be followed by '='"},
      // A file cut inside its last value line: each value would read shorter.
      {"[HKCU\\A]\n\"Buffers\"=dword:0", "t:3: the value line has no line end"},
      {"[HKCU\\A]\n\"v\"=hex:01,02,\\\n  03", "t:4: the value line has no line end"},
      {"[HKCU\\A]\n\"v\"=hex(7):41,00", "t:3: the value line has no line end"},
      {"[HKCU\\A]\n\"v\"=\"abc\"", "t:3: the value line has no line end"},
      {"[HKCU\\A]\n\"v\"=-", "t:3: the value line has no line end"},
  };
  for (const Case& c : body_cases) {
    std::string error;
    EXPECT_FALSE(registry_format::ParseText(h + c.text, "t", &error)) << c.text;
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << "got: " << error;
  }
  // One character more than the 255 a key name may have.
  std::string long_name(256, 'k');
  std::string error;
  EXPECT_FALSE(registry_format::ParseText(h + "[HKCU\\" + long_name + "]\n", "t", &error));
  EXPECT_NE(error.find("longer than 255"), std::string::npos) << error;
}

// --- keys and values ---

TEST_F(RegistryTest, KeyAndValueNamesIgnoreCaseAndMayHoldSlashes) {
  // Only the backslash separates keys, so this path makes three levels and "KV/COBOL" is a single
  // name.
  RegistryKey key = CreateKey(RegistryScope::kMachine, "Software\\Tarvel Software Corporation\\KV/COBOL");
  ASSERT_EQ(key.SetString("Options", "A=1"), kRegOk);

  RegistryKey again;
  ASSERT_EQ(RegistryKey::Open(RegistryScope::kMachine, "SOFTWARE\\tarvel software corporation\\kv/cobol", &again,
                              store_.get()),
            kRegOk);
  std::string text;
  EXPECT_EQ(again.GetString("OPTIONS", &text), kRegOk);
  EXPECT_EQ(text, "A=1");
  // The first spelling of a name stays; "KV" alone is another key.
  std::string name;
  RegistryKey parent;
  ASSERT_EQ(RegistryKey::Open(RegistryScope::kMachine, "software\\TARVEL SOFTWARE CORPORATION", &parent, store_.get()),
            kRegOk);
  EXPECT_EQ(parent.EnumSubKey(0, &name), kRegOk);
  EXPECT_EQ(name, "KV/COBOL");
  // A second entry here would mean that the slash had split the name or that opening it in other
  // letters had added a key.
  EXPECT_EQ(parent.EnumSubKey(1, &name), kRegNoMoreItems);
  EXPECT_EQ(
      RegistryKey::Open(RegistryScope::kMachine, "Software\\Tarvel Software Corporation\\KV", &again, store_.get()),
      kRegNotFound);
  // The scopes are separate files.
  EXPECT_EQ(RegistryKey::Open(RegistryScope::kUser, "Software", &again, store_.get()), kRegNotFound);
  // Looking for a key in a scope without a file must not create that file.
  EXPECT_FALSE(fs::exists(UserFile()));
}

TEST_F(RegistryTest, QueryValueFillsABufferAsLargeAsTheCallerSays) {
  RegistryKey key = CreateKey(RegistryScope::kMachine, "SOFTWARE\\Tarvel Software Corporation\\ZEP\\Options");
  ASSERT_EQ(key.SetDword("DialogSuppressionMethod", 2), kRegOk);
  ASSERT_EQ(key.SetString("Text", "abcdef"), kRegOk);

  uint32_t type = 0, size = 0;
  EXPECT_EQ(key.QueryValue("Text", &type, nullptr, &size), kRegOk);  // size only
  EXPECT_EQ(type, kRegSz);
  // Six letters and the closing NUL, which SetString stores with the text and GetString leaves out
  // of its result.
  EXPECT_EQ(size, 7u);

  char four[4];
  // The size goes in as the room available and comes out as the length of the value, so it has to
  // be set again before each read. Here 4 goes in and 7 comes out, which tells the caller how much
  // to allocate.
  size = sizeof four;
  EXPECT_EQ(key.QueryValue("Text", &type, four, &size), kRegMoreData);
  EXPECT_EQ(size, 7u);

  uint32_t setting = 1;
  size = sizeof setting;
  EXPECT_EQ(key.QueryValue("DialogSuppressionMethod", nullptr, &setting, &size), kRegOk);
  EXPECT_EQ(setting, 2u);
  EXPECT_EQ(key.QueryValue("Missing", nullptr, &setting, &size), kRegNotFound);
  // With a buffer but no size there is no limit to write within, so the call is refused outright.
  EXPECT_EQ(key.QueryValue("Text", nullptr, four, nullptr), kRegInvalidParameter);

  uint32_t number = 0;
  std::string text;
  // The typed getters do not convert: a text is not parsed as a number, nor a number printed as
  // text.
  EXPECT_EQ(key.GetDword("Text", &number), kRegInvalidData);
  EXPECT_EQ(key.GetString("DialogSuppressionMethod", &text), kRegInvalidData);
}

TEST_F(RegistryTest, DeletingKeysAndValues) {
  RegistryKey root = CreateKey(RegistryScope::kUser, "Synonyms");
  // Also creates the key "1" on the way. Dropping the returned handle closes it but leaves the key
  // in the store.
  CreateKey(RegistryScope::kUser, "Synonyms\\1\\Name");
  RegistryKey string_key = CreateKey(RegistryScope::kUser, "Synonyms\\1\\String");
  ASSERT_EQ(string_key.SetString("", "value"), kRegOk);

  // DeleteSubKey removes only a key without subkeys; DeleteTree below takes the key with
  // everything under it.
  EXPECT_EQ(root.DeleteSubKey("1"), kRegAccessDenied);  // still has subkeys
  EXPECT_EQ(root.DeleteSubKey("1\\Name"), kRegOk);
  EXPECT_EQ(root.DeleteSubKey("1\\Name"), kRegNotFound);
  // The empty name is the key's default value. Deleting it leaves the key itself in place, so
  // string_key remains usable until the tree goes.
  EXPECT_EQ(string_key.DeleteValue(""), kRegOk);
  EXPECT_EQ(string_key.DeleteValue(""), kRegNotFound);
  EXPECT_EQ(root.DeleteTree("1"), kRegOk);
  // A handle to a deleted key fails every operation, and makes no new keys.
  RegistryKey sub;
  EXPECT_EQ(string_key.SetString("", "x"), kRegKeyDeleted);
  EXPECT_EQ(string_key.QueryInfo(nullptr, nullptr), kRegKeyDeleted);
  EXPECT_EQ(string_key.CreateSubKey("again", &sub), kRegKeyDeleted);
  // Both start at 9 so that the zeros checked below must come from the call.
  uint32_t subkeys = 9, values = 9;
  EXPECT_EQ(root.QueryInfo(&subkeys, &values), kRegOk);
  EXPECT_EQ(subkeys, 0u);
  EXPECT_EQ(values, 0u);
}

TEST_F(RegistryTest, EnumerationListsSubkeysByNameAndValuesInTheOrderSet) {
  RegistryKey key = CreateKey(RegistryScope::kUser, "List");
  // Created out of order, so the sorted result cannot come from the order of creation.
  for (const char* name : {"b", "C", "a_", "aB"}) CreateKey(RegistryScope::kUser, std::string("List\\") + name);
  for (const char* name : {"z", "y"}) ASSERT_EQ(key.SetString(name, name), kRegOk);
  std::vector<std::string> subkeys, values;
  std::string name;
  for (uint32_t i = 0; key.EnumSubKey(i, &name) == kRegOk; ++i) subkeys.push_back(name);
  for (uint32_t i = 0; key.EnumValue(i, &name, nullptr, nullptr) == kRegOk; ++i) values.push_back(name);
  // In upper case 'B' (0x42) comes before '_' (0x5F), so aB precedes a_. Compared in lower case,
  // 'b' (0x62) would put them the other way round.
  EXPECT_EQ(subkeys, (std::vector<std::string>{"aB", "a_", "b", "C"}));  // compared in upper case
  EXPECT_EQ(values, (std::vector<std::string>{"z", "y"}));
}

TEST_F(RegistryTest, AReaderSeesWhatAnotherStoreWrote) {
  RegistryKey key = CreateKey(RegistryScope::kUser, "Shared");
  ASSERT_EQ(key.SetDword("N", 1), kRegOk);

  RegistryStore other(MachineFile(), UserFile());  // as another process would see the files
  RegistryKey seen;
  ASSERT_EQ(RegistryKey::Open(RegistryScope::kUser, "Shared", &seen, &other), kRegOk);
  uint32_t number = 0;
  EXPECT_EQ(seen.GetDword("N", &number), kRegOk);
  EXPECT_EQ(number, 1u);

  // The other store has already loaded the file with N as 1. Reading 2 through its open key shows
  // that it notices the change and does not answer from what it loaded first.
  ASSERT_EQ(key.SetDword("N", 2), kRegOk);
  EXPECT_EQ(seen.GetDword("N", &number), kRegOk);
  EXPECT_EQ(number, 2u);
  ASSERT_EQ(seen.SetDword("M", 3), kRegOk);  // the other store's write keeps N
  // A store that saved its old copy without reading the file again would bring back an earlier N
  // or drop M.
  EXPECT_EQ(key.GetDword("N", &number), kRegOk);
  EXPECT_EQ(number, 2u);
  EXPECT_EQ(key.GetDword("M", &number), kRegOk);
  EXPECT_EQ(number, 3u);
}

TEST_F(RegistryTest, ADamagedFileIsReportedAndNeverOverwritten) {
  const std::string damaged = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\A]\n\"v\"=dword:xyz\n";
  WriteFile(UserFile(), damaged);
  RegistryKey key;
  // One bad line makes the whole scope unreadable, although the key line before it is well formed.
  EXPECT_EQ(RegistryKey::Open(RegistryScope::kUser, "A", &key, store_.get()), kRegBadDb);
  // Creating a key means saving the file, and a save based on a failed load would wipe out what
  // can still be mended by hand.
  EXPECT_EQ(RegistryKey::Create(RegistryScope::kUser, "B", &key, store_.get()), kRegBadDb);
  EXPECT_EQ(store_->LoadError(RegistryScope::kUser), UserFile() + ":4: a dword needs 1 to 8 hexadecimal digits");
  std::string error;
  // The imported text is valid; the damaged file it would be merged into is what stops it. The
  // caller therefore gets the load error, with the file's name and line, rather than an import
  // message.
  EXPECT_EQ(store_->Import("Windows Registry Editor Version 5.00\n[HKCU\\B]\n", &error), kRegBadDb);
  EXPECT_EQ(error, store_->LoadError(RegistryScope::kUser));
  // Compared byte for byte after the refused create and import.
  EXPECT_EQ(ReadFile(UserFile()), damaged);
  // The other scope is not affected.
  EXPECT_EQ(RegistryKey::Create(RegistryScope::kMachine, "B", &key, store_.get()), kRegOk);

  // A key of the other scope's root in a file is damage too.
  WriteFile(UserFile(), "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\A]\n");
  // The line is well formed, but each file may hold only its own scope's root, here
  // HKEY_CURRENT_USER.
  EXPECT_EQ(RegistryKey::Open(RegistryScope::kUser, "A", &key, store_.get()), kRegBadDb);
  EXPECT_NE(store_->LoadError(RegistryScope::kUser).find("other scope"), std::string::npos);

  // A file cut inside its last value line is damage, not a shorter value.
  const std::string cut = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\A]\n\"Buffers\"=dword:0";
  WriteFile(UserFile(), cut);
  EXPECT_EQ(RegistryKey::Open(RegistryScope::kUser, "A", &key, store_.get()), kRegBadDb);
  EXPECT_EQ(store_->LoadError(RegistryScope::kUser),
            UserFile() + ":4: the value line has no line end: the file ends inside it");
  EXPECT_EQ(ReadFile(UserFile()), cut);

  // Once mended, the file reads again.
  WriteFile(UserFile(), "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\A]\n");
  // A failed load is not remembered: the same store reads the mended file without being made anew,
  // and its error text is empty again.
  EXPECT_EQ(RegistryKey::Open(RegistryScope::kUser, "A", &key, store_.get()), kRegOk);
  EXPECT_EQ(store_->LoadError(RegistryScope::kUser), "");
}

TEST_F(RegistryTest, ImportChecksTheWholeTextBeforeChangingAnything) {
  RegistryKey key = CreateKey(RegistryScope::kUser, "Keep");
  ASSERT_EQ(key.SetString("v", "old"), kRegOk);
  std::string error;
  // The line that sets v is valid and comes before the bad one, so applying lines while reading
  // would already have changed v. The message counts lines within the imported text: header 1, key
  // 2, v 3, w 4.
  EXPECT_EQ(store_->Import("Windows Registry Editor Version 5.00\n[HKCU\\Keep]\n\"v\"=\"new\"\n\"w\"=bad\n", &error),
            kRegInvalidData);
  EXPECT_EQ(error, "import:4: a value must be a quoted text, dword:, hex: or hex(N):");
  std::string text;
  EXPECT_EQ(key.GetString("v", &text), kRegOk);
  EXPECT_EQ(text, "old");

  // One import may touch both scopes. "v"=- deletes a value and [-HKCU\Gone] a key; the key does
  // not exist here, and neither that nor the value line under it is an error.
  ASSERT_EQ(store_->Import("Windows Registry Editor Version 5.00\n"
                           "[HKCU\\Keep]\n\"v\"=-\n\"n\"=dword:00000005\n"
                           "[-HKCU\\Gone]\n\"ignored\"=\"x\"\n"
                           "[HKLM\\Machine]\n@=\"m\"\n",
                           &error),
            kRegOk)
      << error;
  EXPECT_EQ(key.GetString("v", &text), kRegNotFound);
  RegistryKey machine;
  ASSERT_EQ(RegistryKey::Open(RegistryScope::kMachine, "machine", &machine, store_.get()), kRegOk);
  EXPECT_EQ(machine.GetString("", &text), kRegOk);
  EXPECT_EQ(text, "m");

  std::string exported;
  ASSERT_EQ(store_->Export(RegistryScope::kUser, "keep", &exported), kRegOk);
  // The path was asked for as "keep", but the export uses the spelling given at creation, the long
  // root name and eight digits for a dword. The deleted v is gone from it.
  EXPECT_EQ(exported, "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Keep]\n\"n\"=dword:00000005\n\n");
  EXPECT_EQ(store_->Export(RegistryScope::kUser, "absent", &exported), kRegNotFound);
}

TEST_F(RegistryTest, AScopeThatCannotBeWrittenIsAccessDenied) {
  // Permission bits do not hold root back, so the write below would succeed.
  if (geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
  fs::create_directory(dir_ / "locked");
  // Read and execute without write: names in the directory can be looked up, but no file can be
  // created there.
  fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  RegistryStore store((dir_ / "locked" / "machine.reg").string(), UserFile());
  RegistryKey key;
  // Creating a key has to write the file and is refused. Opening one only reads, and a missing
  // file counts as an empty scope, so the answer there is merely "not found".
  EXPECT_EQ(RegistryKey::Create(RegistryScope::kMachine, "A", &key, &store), kRegAccessDenied);
  EXPECT_EQ(RegistryKey::Open(RegistryScope::kMachine, "A", &key, &store), kRegNotFound);
  // Write permission comes back so that the scratch directory can be cleaned up. The checks above
  // are non-fatal, so this line is reached even when one fails.
  fs::permissions(dir_ / "locked", fs::perms::owner_all);
}

TEST_F(RegistryTest, FilesFollowTheEnvironment) {
  struct Case {
    const char* registry_dir;
    const char* xdg_config_home;
    const char* home;
    const char* machine;
    const char* user;
  };
  // ZEP_REGISTRY_DIR decides both files when it is set and not empty. Without it the machine file
  // has a fixed place, and the user file follows XDG_CONFIG_HOME if that is an absolute path,
  // otherwise .config under HOME. A null pointer here means that the variable is unset.
  const Case cases[] = {
      {"/r", "/x", "/h", "/r/machine.reg", "/r/user.reg"},
      {"", "/x", "/h", "/etc/zep/machine.reg", "/x/zep/user.reg"},
      {nullptr, nullptr, "/h", "/etc/zep/machine.reg", "/h/.config/zep/user.reg"},
      {nullptr, "relative", "/h", "/etc/zep/machine.reg", "/h/.config/zep/user.reg"},
  };
  const char* names[] = {"ZEP_REGISTRY_DIR", "XDG_CONFIG_HOME", "HOME"};
  // Holds copies, since the text getenv points to may change or vanish once the variable is set.
  // An empty optional records that it was unset, which differs from set to an empty string.
  std::vector<std::optional<std::string>> saved;
  for (const char* name : names) {
    const char* value = std::getenv(name);
    saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
  }
  for (const Case& c : cases) {
    const char* values[] = {c.registry_dir, c.xdg_config_home, c.home};
    for (int i = 0; i < 3; ++i) values[i] ? setenv(names[i], values[i], 1) : unsetenv(names[i]);
    EXPECT_EQ(RegistryStore::DefaultFilePath(RegistryScope::kMachine), c.machine);
    EXPECT_EQ(RegistryStore::DefaultFilePath(RegistryScope::kUser), c.user);
  }
  // Puts the process environment back for the tests that run after this one.
  for (int i = 0; i < 3; ++i) saved[i] ? setenv(names[i], saved[i]->c_str(), 1) : unsetenv(names[i]);
}

// --- processes ---

TEST_F(RegistryTest, ConcurrentWritersInTwoProcessesLoseNoValue) {
  constexpr int kValuesPerWriter = 40;
  // Each turn starts the tool anew, so each value is a separate round of reading, changing and
  // saving the file. Two such rounds that overlapped without a lock would lose one of the values.
  // The names run from a1 to a40 and from b1 to b40, and a failed call ends the script with status
  // 1.
  std::string script = "for i in $(seq 1 " + std::to_string(kValuesPerWriter) +
                       "); do "
                       "\"$KVREG\" set 'HKCU\\Race' \"$WHO$i\" dword $i || exit 1; done";
  std::vector<pid_t> children;
  for (const char* who : {"a", "b"}) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setenv("ZEP_REGISTRY_DIR", dir_.c_str(), 1);
      setenv("KVREG", ZEP_KVREG_PATH, 1);
      setenv("WHO", who, 1);
      execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
      // Reached only when the shell could not be started. _exit skips the exit handlers and stdio
      // buffers copied from the parent, and the status 127 fails the check below.
      _exit(127);
    }
    children.push_back(pid);
  }
  // Both writers must have ended before the store reads the file, or the count could be taken too
  // early.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  RegistryKey key;
  ASSERT_EQ(RegistryKey::Open(RegistryScope::kUser, "Race", &key, store_.get()), kRegOk);
  uint32_t values = 0;
  EXPECT_EQ(key.QueryInfo(nullptr, &values), kRegOk);
  // 80 values in all. The count catches a lost or an extra name, and the loop below checks that
  // each name holds its own number.
  EXPECT_EQ(values, 2u * kValuesPerWriter);
  for (const char* who : {"a", "b"}) {
    for (uint32_t i = 1; i <= kValuesPerWriter; ++i) {
      uint32_t number = 0;
      EXPECT_EQ(key.GetDword(who + std::to_string(i), &number), kRegOk) << who << i;
      EXPECT_EQ(number, i);
    }
  }
  // Nothing but the two files and their locks is left behind.
  for (const auto& entry : fs::directory_iterator(dir_)) {
    std::string name = entry.path().filename().string();
    // The script writes only under HKCU, so no file of the machine scope may appear, nor a
    // temporary file from saving.
    EXPECT_TRUE(name == "user.reg" || name == "user.reg.lock") << name;
  }
}

// Runs the real tool as a separate process on the fixture's files, so these tests cover its
// arguments, output and exit status as well as the store beneath it.
class KvregTest : public RegistryTest {
 protected:
  // The list is taken by value because the program's path has to be put in front of the caller's
  // arguments.
  test::ProgramResult Kvreg(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), ZEP_KVREG_PATH);
    return test::RunProgram(args, {"ZEP_REGISTRY_DIR=" + dir_.string()}, input);
  }
};

TEST_F(KvregTest, WritesReadsListsExportsAndDeletes) {
  struct Step {
    std::vector<std::string> args;
    // 0 is success, 1 a request that is well formed but fails, such as a missing value, and 2 a
    // command line the tool cannot accept.
    int exit_status;
    const char* out;
  };
  const std::string key = "HKCU\\Software\\Tarvel Software Corporation\\KV/COBOL";
  // The steps run in this order on the same files, and later ones depend on earlier ones. 0x10 is
  // read back in decimal as 16, and a get without a value name reads the default value. A list
  // puts subkeys first, marked with a backslash, then values in the order set. 4294967296 is one
  // more than a dword can hold.
  const Step steps[] = {
      {{"set", key, "Text", "string", "a \"b\""}, 0, ""},
      {{"set", key, "N", "dword", "0x10"}, 0, ""},
      {{"set", key, "B", "binary", "01,ff"}, 0, ""},
      {{"set", key + "\\Sub", "", "expand", "%TMP%"}, 0, ""},
      {{"get", key, "text"}, 0, "a \"b\"\n"},
      {{"get", key, "n"}, 0, "16\n"},
      {{"get", key, "b"}, 0, "01,ff\n"},
      {{"get", key + "\\sub"}, 0, "%TMP%\n"},
      {{"list", key}, 0, "Sub\\\n\"Text\"=\"a \\\"b\\\"\"\n\"N\"=dword:00000010\n\"B\"=hex:01,ff\n"},
      {{"delete", key, "B"}, 0, ""},
      {{"get", key, "B"}, 1, ""},
      {{"delete", key + "\\Sub"}, 0, ""},
      {{"export", "HKCU\\software\\tarvel software corporation"},
       0,
       "Windows Registry Editor Version 5.00\n\n"
       "[HKEY_CURRENT_USER\\Software\\Tarvel Software Corporation]\n\n"
       "[HKEY_CURRENT_USER\\Software\\Tarvel Software Corporation\\KV/COBOL]\n"
       "\"Text\"=\"a \\\"b\\\"\"\n\"N\"=dword:00000010\n\n"},
      {{"get", "HKCU\\Nowhere", "x"}, 1, ""},
      {{"set", key, "N", "dword", "4294967296"}, 2, ""},
      {{"set", key, "N", "binary", "0g"}, 2, ""},
      {{"set", key, "N", "float", "1"}, 2, ""},
      {{"get", "HKEY_USERS\\x"}, 2, ""},
      {{"frobnicate", key}, 2, ""},
      {{}, 2, ""},
  };
  for (const Step& step : steps) {
    auto result = Kvreg(step.args);
    std::string shown;
    for (const auto& a : step.args) shown += a + " ";
    EXPECT_EQ(result.exit_status, step.exit_status) << shown << "\n" << result.err;
    EXPECT_EQ(result.out, step.out) << shown;
    // A failure must also explain itself on the error stream, whatever the wording.
    if (step.exit_status != 0) {
      EXPECT_NE(result.err, "") << shown;
    }
  }
}

TEST_F(KvregTest, ImportsFromAFileOrStandardInputAndReportsDamage) {
  const std::string text = "Windows Registry Editor Version 5.00\n\n[HKLM\\M]\n\"v\"=\"1\"\n";
  WriteFile(dir_ / "in.reg", text);
  EXPECT_EQ(Kvreg({"import", (dir_ / "in.reg").string()}).exit_status, 0);
  EXPECT_EQ(Kvreg({"get", "HKLM\\M", "v"}).out, "1\n");

  // "-" stands for standard input, which gets the text given as the second argument.
  auto result = Kvreg({"import", "-"}, "Windows Registry Editor Version 5.00\n[HKCU\\U]\n\"w\"=dword:2\n");
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(Kvreg({"get", "HKCU\\U", "w"}).out, "2\n");

  result = Kvreg({"import", "-"}, "not a registry file\n");
  EXPECT_EQ(result.exit_status, 1);
  // Import errors carry the name "import" instead of a file name, even when the text came from a
  // stream.
  EXPECT_NE(result.err.find("import:1: not a registry file"), std::string::npos) << result.err;
  EXPECT_EQ(Kvreg({"import", (dir_ / "missing.reg").string()}).exit_status, 1);

  // Overwrites the good machine file from the first import with one whose key line is not closed,
  // so a value that could be read before now fails.
  WriteFile(MachineFile(), "Windows Registry Editor Version 5.00\n[HKLM\\M\n");
  result = Kvreg({"get", "HKLM\\M", "v"});
  EXPECT_EQ(result.exit_status, 1);
  // Here the damage is in the store's own file, so the message begins with that file's path and
  // the line to mend.
  EXPECT_NE(result.err.find(MachineFile() + ":2: a key line must end with ']'"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace zep::platform
