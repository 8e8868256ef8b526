// The table of access-method libraries: loading by the name rules, binding the three
// exports, calling, unloading and reusing entries, and the bound of the session's slots.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/files/session/access_methods.h"
#include "tests/support/scratch_directory.h"

namespace zep::engine {
namespace {

// An AmList of entries {flags, name, options}.
std::vector<uint8_t> AmList(const std::vector<std::tuple<uint16_t, std::string, std::string>>& entries) {
  std::vector<uint8_t> list;
  auto be16 = [&](size_t v) {
    list.push_back(static_cast<uint8_t>(v >> 8));
    list.push_back(static_cast<uint8_t>(v));
  };
  for (const auto& [flags, name, options] : entries) {
    be16(flags);
    be16(name.size());
    list.insert(list.end(), name.begin(), name.end());
    be16(options.size());
    list.insert(list.end(), options.begin(), options.end());
  }
  return list;
}

class AccessMethodTableTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("RUNPATH", ZEP_AM_LIBRARIES, 1); }
  void TearDown() override {
    for (uint32_t a = 1; a <= AccessMethodTableCount(); ++a)
      IgnoreStatus(OsUnloadAccessMethod(static_cast<uint8_t>(a)));
    unsetenv("RUNPATH");
  }
};

TEST_F(AccessMethodTableTest, LibrariesLoadIntoConsecutiveSlotsAndAnswerThroughTheirMethod) {
  // A name without extension is looked for in capitals (libAMCOUNTER.so matches
  // libamcounter.so), and once more with ".DLL".
  const std::vector<uint8_t> list =
      AmList({{1, "amcounter", ""}, {0, "no-such-library", ""}, {0, "AMCounter.dll", ""}});
  FmMethodSlot slots[kFmMaxMethodSlots];
  uint32_t loaded = 0;
  EXPECT_EQ(OsLoadAccessMethods(list.data(), static_cast<uint32_t>(list.size()), slots, kFmMaxMethodSlots, &loaded),
            0u);
  ASSERT_EQ(loaded, 2u);
  EXPECT_EQ(slots[0].flags, 1);
  EXPECT_EQ(slots[1].flags, 0);
  // The same library in two slots: two entries, two handles.
  EXPECT_NE(slots[0].adapter, slots[1].adapter);
  uint8_t buffer[64] = {1, 3, 0, 1, 1};
  EXPECT_EQ(OsCallAccessMethod(slots[0].adapter, buffer, sizeof buffer, nullptr), 0u);
  EXPECT_EQ(buffer[0], 2);
  EXPECT_EQ(buffer[4], 53);
  // Unknown adapters.
  EXPECT_EQ(OsCallAccessMethod(0, buffer, sizeof buffer, nullptr), 4240u);
  EXPECT_EQ(OsCallAccessMethod(200, buffer, sizeof buffer, nullptr), 4240u);
  // An unloaded entry answers 4240 and is used again by the next load.
  const uint8_t first = slots[0].adapter;
  EXPECT_EQ(OsUnloadAccessMethod(first), 0u);
  EXPECT_EQ(OsCallAccessMethod(first, buffer, sizeof buffer, nullptr), 4240u);
  EXPECT_EQ(OsUnloadAccessMethod(first), 0u);
  uint8_t again = 0;
  bool notFound = false;
  EXPECT_EQ(OsLoadAccessMethod("AMCOUNTER", "", &again, &notFound), 0u);
  EXPECT_EQ(again, first);
}

TEST_F(AccessMethodTableTest, MissingLibrariesExportsAndFailedInitialisationAreReported) {
  uint8_t adapter = 0;
  bool notFound = false;
  FapStatus status = OsLoadAccessMethod("NOSUCHAM", "", &adapter, &notFound);
  EXPECT_TRUE(notFound);
  EXPECT_EQ(status & 0xFFFF, 0x0C30u);
  EXPECT_EQ(status >> 16, 126u);
  // Without its third export the library is refused.
  EXPECT_EQ(OsLoadAccessMethod("AMNOTERM", "", &adapter, &notFound), 1680u);
  EXPECT_TRUE(notFound);
  // Its initialisation's status is the result.
  EXPECT_EQ(OsLoadAccessMethod("AMCOUNTER", "F", &adapter, &notFound), 1680u);
  EXPECT_FALSE(notFound);
  EXPECT_EQ(adapter, 0);
  // A list whose last library answers its initialisation with a status gives that status;
  // a library not found counts as 0.
  std::vector<uint8_t> list = AmList({{0, "AMCOUNTER", "F"}});
  FmMethodSlot slots[kFmMaxMethodSlots];
  uint32_t loaded = 0;
  EXPECT_EQ(OsLoadAccessMethods(list.data(), static_cast<uint32_t>(list.size()), slots, kFmMaxMethodSlots, &loaded),
            1680u);
  EXPECT_EQ(loaded, 0u);
  list = AmList({{0, "AMCOUNTER", ""}, {0, "NOSUCHAM", ""}});
  EXPECT_EQ(OsLoadAccessMethods(list.data(), static_cast<uint32_t>(list.size()), slots, kFmMaxMethodSlots, &loaded),
            0u);
  EXPECT_EQ(loaded, 1u);
}

// A library cut short (its first 3,000 bytes) is refused before the loader maps it: it counts
// as a library that could not be loaded, so a list skips it.
TEST_F(AccessMethodTableTest, ALibraryCutShortIsNotLoaded) {
  std::ifstream in(std::string(ZEP_AM_LIBRARIES) + "/libamcounter.so", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(bytes.size(), 3000u);
  bytes.resize(3000);
  zep::test::ScratchDirectory scratch("am-cut");
  const std::string& dir = scratch.path();
  ASSERT_FALSE(dir.empty());
  std::ofstream(dir + "/libamcut.so", std::ios::binary) << bytes;
  setenv("RUNPATH", dir.c_str(), 1);
  uint8_t adapter = 0;
  bool notFound = false;
  const FapStatus status = OsLoadAccessMethod("AMCUT", "", &adapter, &notFound);
  EXPECT_TRUE(notFound);
  EXPECT_EQ(adapter, 0);
  EXPECT_EQ(status & 0xFFFF, 0x0C30u);
  EXPECT_EQ(status >> 16, 193u);  // the system's "not a valid library"
  const std::vector<uint8_t> list = AmList({{0, "AMCUT", ""}});
  FmMethodSlot slots[kFmMaxMethodSlots];
  uint32_t loaded = 0;
  EXPECT_EQ(OsLoadAccessMethods(list.data(), static_cast<uint32_t>(list.size()), slots, kFmMaxMethodSlots, &loaded),
            0u);
  EXPECT_EQ(loaded, 0u);
}

TEST_F(AccessMethodTableTest, NoMoreLibrariesThanSlotsAreLoadedAndABadListIsRefused) {
  std::vector<std::tuple<uint16_t, std::string, std::string>> entries;
  for (int i = 0; i < 20; ++i) entries.push_back({0, "AMCOUNTER", ""});
  const std::vector<uint8_t> list = AmList(entries);
  // One guard slot past the capacity stays untouched.
  FmMethodSlot slots[kFmMaxMethodSlots + 1];
  slots[kFmMaxMethodSlots].adapter = 0xEE;
  uint32_t loaded = 0;
  EXPECT_EQ(OsLoadAccessMethods(list.data(), static_cast<uint32_t>(list.size()), slots, kFmMaxMethodSlots, &loaded),
            0u);
  EXPECT_EQ(loaded, kFmMaxMethodSlots);
  EXPECT_EQ(slots[kFmMaxMethodSlots].adapter, 0xEE);
  EXPECT_EQ(AccessMethodTableCount(), kFmMaxMethodSlots);
  // Lengths that pass the end of the list.
  for (std::vector<uint8_t> bad : {std::vector<uint8_t>{0, 0, 0, 9, 'A'}, std::vector<uint8_t>{0, 0, 0, 1, 'A', 0, 5},
                                   std::vector<uint8_t>{0, 1}}) {
    EXPECT_EQ(OsLoadAccessMethods(bad.data(), static_cast<uint32_t>(bad.size()), slots, kFmMaxMethodSlots, &loaded),
              1680u);
  }
}

}  // namespace
}  // namespace zep::engine
