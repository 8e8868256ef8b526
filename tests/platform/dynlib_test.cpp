/*
 * Checks how Windows-style library and export names become shared objects and symbols, first as
 * plain string rules, then by loading two fixture libraries from kDir. The load cases resolve a
 * name with DynamicLibrary::Open, look an entry up through Symbol or SymbolByOrdinal and call it
 * through a cast pointer, so the casts must match the fixtures' signatures and the library object
 * must outlive the call. Failures come back as a null result with a code and a text in optional
 * out parameters.
 */
#include "platform/dynlib.h"

#include "tests/platform/fixtures/dyntest_interface.h"
#include "tests/support/scratch_directory.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace zep::platform {
namespace {

using StringList = std::vector<std::string>;

// Set by the build. FilePath() has to begin with exactly this spelling, so another spelling of the
// same directory would fail the prefix check below.
const std::string kDir = ZEP_DYNLIB_TEST_DIR;

TEST(DynlibNamesTest, LibraryFileNames) {
  struct Case {
    const char* name;
    StringList files;
  };
  // The directory part goes, at backslashes too, and .dll is dropped in either case while the stem
  // keeps its letters: KVMCS.DLL gives libKVMCS.so, then KVMCS.so. A name ending in .so or .ocx is
  // its own single candidate.
  const Case cases[] = {
      {"kvmcs.dll", {"libkvmcs.so", "kvmcs.so"}},
      {"KVMCS.DLL", {"libKVMCS.so", "KVMCS.so"}},
      {"zeppluskaz", {"libzeppluskaz.so", "zeppluskaz.so"}},
      {"C:\\kv\\bin\\kvmcs.dll", {"libkvmcs.so", "kvmcs.so"}},
      {"libx.so", {"libx.so"}},
      {"x.ocx", {"x.ocx"}},
  };
  for (const Case& c : cases) EXPECT_EQ(LibraryFileCandidates(c.name), c.files) << c.name;
}

TEST(DynlibNamesTest, ExportNames) {
  struct Case {
    const char* name;
    StringList names;
  };
  // Candidates run from the exact name to the barest: _rtcom_WinMain@16 loses @16 first, then the
  // leading underscore. The suffix counts only when digits follow '@', and a lone underscore stays
  // as it is.
  const Case cases[] = {
      {"_rtcom_WinMain@16", {"_rtcom_WinMain@16", "_rtcom_WinMain", "rtcom_WinMain"}},
      {"_com_GetIConsoleLvioSink@0",
       {"_com_GetIConsoleLvioSink@0", "_com_GetIConsoleLvioSink", "com_GetIConsoleLvioSink"}},
      {"KV_AddOnInit", {"KV_AddOnInit"}},
      {"_plain", {"_plain", "plain"}},
      {"name@x1", {"name@x1"}},  // not a byte count
      {"name@", {"name@"}},
      {"_", {"_"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ExportNameCandidates(c.name), c.names) << c.name;
}

TEST(DynlibNamesTest, SearchLists) {
  EXPECT_EQ(SplitSearchList("/a;/b:/c"), (StringList{"/a", "/b", "/c"}));
  // Both separators may be mixed, and the empty pieces between, before and after them are dropped.
  EXPECT_EQ(SplitSearchList(";;/a::"), (StringList{"/a"}));
  EXPECT_EQ(SplitSearchList(""), StringList{});
}

// A missing symbol gives -1, so a failed lookup shows as a wrong number instead of a call through
// null. It suits only exports that take no arguments and return int.
int Call(const DynamicLibrary& library, const char* name) {
  auto* entry = reinterpret_cast<int (*)()>(library.Symbol(name));
  return entry ? entry() : -1;
}

TEST(DynlibLoadTest, FindsBothFileFormsAlongTheSearchList) {
  struct Case {
    const char* name;
    int which;
  };
  const Case cases[] = {
      {"dyntest_prefixed.dll", 1},  // as libdyntest_prefixed.so
      {"DYNTEST_PREFIXED.DLL", 1},  // only a case-insensitive match exists
      {"dyntest_plain.dll", 2},     // as Dyntest_Plain.so
      {"dyntest_plain", 2},
  };
  for (const Case& c : cases) {
    uint32_t code = 0;
    std::string text;
    // The first directory does not exist, so success also shows that the search moves on to the
    // next entry.
    auto library = DynamicLibrary::Open(c.name, {"/nonexistent", kDir}, &code, &text);
    ASSERT_NE(library, nullptr) << c.name << ": " << text;
    EXPECT_EQ(Call(*library, "which_library"), c.which) << c.name;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(library->FilePath().rfind(kDir, 0), 0u) << library->FilePath();
  }
}

TEST(DynlibLoadTest, ANameWithADirectoryIsLookedForThereOnly) {
  EXPECT_NE(DynamicLibrary::Open(kDir + "/dyntest_prefixed.dll", {}), nullptr);
  std::string windows_style = kDir + "\\dyntest_plain.dll";
  EXPECT_NE(DynamicLibrary::Open(windows_style, {}), nullptr);
  uint32_t code = 0;
  // The search list does hold this file, so a null result shows that the list is ignored once the
  // name carries a directory.
  EXPECT_EQ(DynamicLibrary::Open("/nonexistent/dyntest_prefixed.dll", {kDir}, &code), nullptr);
  EXPECT_EQ(code, kLibraryNotFound);
}

TEST(DynlibLoadTest, MissingAndUnloadableLibrariesSayWhy) {
  uint32_t code = 0;
  std::string text;
  EXPECT_EQ(DynamicLibrary::Open("no_such_library.dll", {kDir}, &code, &text), nullptr);
  EXPECT_EQ(code, kLibraryNotFound);
  EXPECT_NE(text.find("no_such_library.dll"), std::string::npos) << text;

  // Cleared so that the next check cannot pass on the code left by the call before.
  code = 0;
  EXPECT_EQ(DynamicLibrary::Open("no_such_library.dll", {}, &code, &text), nullptr);
  EXPECT_EQ(code, kLibraryNotFound) << text;

  // A file of the name that is no library.
  const zep::test::ScratchDirectory dir("dynlib");
  ASSERT_FALSE(dir.path().empty());
  // The name equals the first candidate for broken.dll, so the file is found and only loading it
  // fails. That is what separates kLibraryBadFormat from kLibraryNotFound.
  dir.Write("libbroken.so", "not a library");
  code = 0;
  EXPECT_EQ(DynamicLibrary::Open("broken.dll", {dir.path()}, &code, &text), nullptr);
  EXPECT_EQ(code, kLibraryBadFormat);
  EXPECT_FALSE(text.empty());
}

// Whether a library file is mapped in this process now (without loading it).
bool IsMapped(const std::string& file) {
  // RTLD_NOLOAD yields a handle only for a library already loaded, but that handle still counts as
  // a reference. Without the dlclose the probe itself would keep the library mapped.
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) ::dlclose(handle);
  return handle != nullptr;
}

TEST(DynlibLoadTest, ALibraryKeptMappedStaysAfterItsLastClose) {
  auto kept = DynamicLibrary::Open("dyntest_plain.dll", {kDir});
  ASSERT_NE(kept, nullptr);
  // Copied before reset(), because the object that knows the path is gone afterwards.
  const std::string keptFile = kept->FilePath();
  kept->KeepMappedUntilExit();
  kept.reset();
  EXPECT_TRUE(IsMapped(keptFile));
#ifndef ZEP_SANITIZED_BUILD
  // Without it the last close unmaps the library (sanitized builds keep every library mapped).
  auto closed = DynamicLibrary::Open("dyntest_prefixed.dll", {kDir});
  // This half uses the other fixture because the plain one now stays mapped in this process. A
  // handle left open elsewhere on this library would make the last check fail.
  ASSERT_NE(closed, nullptr);
  const std::string closedFile = closed->FilePath();
  closed.reset();
  EXPECT_FALSE(IsMapped(closedFile));
#endif
}

TEST(DynlibLoadTest, ExportsFollowTheNameRuleAndTheOrdinalTable) {
  auto library = DynamicLibrary::Open("dyntest_prefixed.dll", {kDir});
  ASSERT_NE(library, nullptr);
  auto* win_main = reinterpret_cast<int (*)(int, int)>(library->Symbol("_rtcom_WinMain@16"));
  ASSERT_NE(win_main, nullptr);
  EXPECT_EQ(win_main(2, 3), 5);
  EXPECT_EQ(Call(*library, "_plain_entry@0"), 7);  // without @0, then without '_'
  EXPECT_EQ(library->Symbol("missing_entry@4"), nullptr);

  // A table name goes through the same name rule as a direct lookup, so ordinal 2 reaches the
  // address found above. An absent export (3), a null name (4) and an ordinal outside the table
  // (9) each give null.
  const OrdinalName table[] = {{1, "plain_entry"}, {2, "_rtcom_WinMain@16"}, {3, "absent"}, {4, nullptr}};
  EXPECT_EQ(library->SymbolByOrdinal(1, table), library->Symbol("plain_entry"));
  EXPECT_EQ(library->SymbolByOrdinal(2, table), reinterpret_cast<void*>(win_main));
  EXPECT_EQ(library->SymbolByOrdinal(3, table), nullptr);
  EXPECT_EQ(library->SymbolByOrdinal(4, table), nullptr);
  EXPECT_EQ(library->SymbolByOrdinal(9, table), nullptr);
}

// The flag is static because it is read after the object has been destroyed. Nothing sets it back
// to false, so a second test using this class in the same process would start with it already
// true.
class FortyTwo final : public ComObject<IDyntestAnswer> {
 public:
  static inline bool released = false;
  ~FortyTwo() override { released = true; }
  int Answer() override { return 42; }
};

TEST(DynlibLoadTest, AStreamMadeHereIsTakenApartByAnotherModule) {
  auto library = DynamicLibrary::Open("dyntest_plain.dll", {kDir});
  ASSERT_NE(library, nullptr);
  auto* answer_from_stream = reinterpret_cast<int (*)(IStream*)>(library->Symbol("answer_from_stream"));
  ASSERT_NE(answer_from_stream, nullptr);
  auto* object = new FortyTwo;
  IStream* stream = nullptr;
  ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IDyntestAnswer::kIid, object, &stream), S_OK);
  // Drops the test's own reference; the one held by the stream has to keep the object alive until
  // the other module asks it.
  object->Release();
  // The test does not release the stream, so the callee must do that and release the interface it
  // takes out, or the destructor would not run before the next check.
  EXPECT_EQ(answer_from_stream(stream), 42);
  EXPECT_TRUE(FortyTwo::released);
}

}  // namespace
}  // namespace zep::platform
