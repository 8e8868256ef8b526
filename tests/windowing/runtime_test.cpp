// The windowing runtime in process: its exports, entry-point table, frame and settings; and
// the GUI loop on a thread of its own with the engine's call-back table, serving calls as the
// bridge posts them, with form windows built through the runtime's own builders and input
// injected through the window layer's driver.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "windowing/frame.h"
#include "windowing/kazmfcrt.h"
#include "windowing/runtime_app.h"

namespace zep::kaz {
namespace {

// The entry names in the order the bridge walks them: the KF numbers run in hexadecimal with
// the gaps the table leaves (no KF046, KF085-KF08F, KF09E-KF0A3, KF0A8, KF0A9, KF0B0, KF0B1).
std::vector<std::string> ExpectedNames() {
  std::vector<std::string> names{"KAZTAVCOM"};
  for (int n = 0; n <= 0xED; ++n) {
    bool gap = n == 0x46 || (n >= 0x85 && n <= 0x8F) || (n >= 0x9E && n <= 0xA3) || n == 0xA8 || n == 0xA9 ||
               n == 0xB0 || n == 0xB1;
    if (gap) continue;
    char name[8];
    std::snprintf(name, sizeof name, "KF%03X", n);
    names.emplace_back(name);
  }
  names.emplace_back("KFTC0");
  return names;
}

TEST(EntryPointTable, HoldsEveryNameInOrderEndedByAZeroRow) {
  std::vector<std::string> expected = ExpectedNames();
  ASSERT_EQ(expected.size(), 218u);
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_NE(EntryPoints[i].name, nullptr) << i;
    EXPECT_EQ(EntryPoints[i].name, expected[i]) << i;
    EXPECT_NE(EntryPoints[i].function, nullptr) << expected[i];
    EXPECT_EQ(EntryPoints[i].exportName, nullptr) << expected[i];  // the reserved word is 0
  }
  EXPECT_EQ(EntryPoints[218].name, nullptr);
  EXPECT_EQ(EntryPoints[218].function, nullptr);
  EXPECT_EQ(FindEntryName("kf000"), nullptr);
  int counts[3] = {};
  for (size_t i = 0; i < 218; ++i) ++counts[static_cast<int>(EntryNames()[i].kind)];
  EXPECT_EQ(counts[static_cast<int>(EntryKind::kWindowsApi)], 160);
  EXPECT_EQ(counts[static_cast<int>(EntryKind::kKaz)], 49);
  EXPECT_EQ(counts[static_cast<int>(EntryKind::kActiveX)], 9);
  struct Row {
    const char* entry;
    const char* function;
    EntryKind kind;
  } rows[] = {{"KAZTAVCOM", "TavCom", EntryKind::kKaz},          {"KF000", "AppendMenu", EntryKind::kWindowsApi},
              {"KF009", "CreateWindow", EntryKind::kWindowsApi}, {"KF090", "CreateWindow", EntryKind::kKaz},
              {"KF0B4", "DestroyWindow", EntryKind::kWindowsApi}, {"KF00E", "DestroyWindow", EntryKind::kWindowsApi},
              {"KF0BA", "DoMethod", EntryKind::kActiveX},       {"KF0B9", "GlobalMemoryStatus", EntryKind::kKaz},
              {"KF0E6", "GetIndexProp", EntryKind::kKaz},       {"KF0BE", "GetIndexProp", EntryKind::kActiveX},
              {"KFTC0", "NoOp", EntryKind::kKaz}};
  for (const Row& r : rows) {
    const EntryName* n = FindEntryName(r.entry);
    ASSERT_NE(n, nullptr) << r.entry;
    EXPECT_STREQ(n->function, r.function) << r.entry;
    EXPECT_EQ(n->kind, r.kind) << r.entry;
  }
  // Rows that share a function reach the same one.
  auto functionOf = [](const char* entry) {
    for (size_t i = 0; i < 218; ++i) {
      if (std::strcmp(EntryPoints[i].name, entry) == 0) return EntryPoints[i].function;
    }
    return KV_EntryFunction{};
  };
  EXPECT_EQ(functionOf("KF0B8"), functionOf("KFTC0"));
}

TEST(Exports, DllVersionCheckTakesOnlyTheExactText) {
  const char* texts[] = {"12.08 ", "12.8", "12.0", "", "v12.08", "12.080"};
  EXPECT_EQ(DllVersionCheck("12.08"), 1);
  for (const char* t : texts) EXPECT_EQ(DllVersionCheck(t), 0) << "[" << t << "]";
  EXPECT_EQ(DllVersionCheck(nullptr), 0);
}

TEST(Frame, FormVersionNames) {
  struct Case {
    int32_t version;
    const char* name;
  } cases[] = {{870, "12.0"}, {869, "11.0"}, {866, "11.0"}, {865, "10.01"}, {863, "10.01"}, {862, "10.0"},
               {861, "10.0"}, {860, "9.01 SP1"}, {821, "9.01 SP1"}, {820, "9.01"}, {781, "9.01"}, {780, "9.0"},
               {631, "9.0"},  {630, "4.0"},   {611, "4.0"},      {610, "3.10.00"}, {551, "3.10.00"},
               {550, "3.00.00"}, {1, "3.00.00"}, {0, "Pre-3.0"}, {-5, "Pre-3.0"}};
  for (const Case& c : cases) EXPECT_STREQ(FormVersionName(c.version), c.name) << c.version;
}

}  // namespace
}  // namespace zep::kaz
