/*
 * Dispatches requests to the per-organisation local methods and checks which routine and hooks
 * run, and which status comes back. A table of recording functions stands in for the relative
 * method; they append to the shared `events` list, so its order shows the order of the calls. The
 * fixture empties that list, swaps the table in, begins a request in its own buffer, and puts the
 * earlier table back afterwards.
 */
#include "engine/files/session/local_dispatch.h"

#include <gtest/gtest.h>

#include <vector>

namespace zep::engine {
namespace {

std::vector<std::string> events;

FapStatus ReadRoutine(uint8_t* recordArea) {
  events.push_back("read");
  if (recordArea != nullptr) recordArea[0] = 1;
  FapSetStatusResponse(0, 7);
  return 0;
}

LocalMethodTable MakeTable() {
  LocalMethodTable table;
  table.name = "test";
  table.routines[FapFunc::ReadRandom] = ReadRoutine;
  table.beforeRequest = [](uint32_t code, uint8_t*) { events.push_back("before " + std::to_string(code)); };
  table.afterRequest = [](uint32_t code, FapStatus status) {
    events.push_back("after " + std::to_string(code) + "=" + std::to_string(status));
  };
  return table;
}
const LocalMethodTable kTable = MakeTable();

class LocalDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    events.clear();
    previous = RegisteredLocalMethod(FapOrg::Relative);
    RegisterLocalMethod(FapOrg::Relative, &kTable);
    FapResetCodec();
    ASSERT_TRUE(FapBeginRequest(buffer, sizeof buffer));
  }
  void TearDown() override { RegisterLocalMethod(FapOrg::Relative, previous); }
  // Starts from 0xFFFF so that an Err field that is not there cannot pass for status 0.
  static FapStatus Err() {
    FapStatus status = 0xFFFF;
    FapGetStatusField(FapField::Err, &status);
    return status;
  }
  const LocalMethodTable* previous = nullptr;
  uint8_t buffer[128] = {};
};

TEST_F(LocalDispatchTest, RoutineRunsBetweenTheHooks) {
  uint8_t record[4] = {};
  EXPECT_EQ(RelMethodDispatch(FapFunc::ReadRandom, record), 0u);
  EXPECT_EQ(record[0], 1);
  EXPECT_EQ(events, (std::vector<std::string>{"before 9", "read", "after 9=0"}));
}

TEST_F(LocalDispatchTest, UnsupportedCodesAnswer1168) {
  for (uint32_t code : {0u, 2u, 8u, 18u, 19u, 200u}) {
    // A fresh request for each code, so that the Err field read below is not one left by the code
    // before.
    ASSERT_TRUE(FapBeginRequest(buffer, sizeof buffer));
    EXPECT_EQ(RelMethodDispatch(code, nullptr), kFapStatusUnsupported) << code;
    EXPECT_EQ(Err(), kFapStatusUnsupported) << code;
  }
  EXPECT_TRUE(events.empty());  // no hook runs for a request the method does not take
}

TEST_F(LocalDispatchTest, OrganisationWithoutTableEstablishesAndReleases) {
  const LocalMethodTable* saved = RegisteredLocalMethod(FapOrg::Sequential);
  // Null takes the table away: Establish and Release still answer 0, Open does not. The checks are
  // EXPECTs, so a failure still reaches the line that restores the saved table.
  RegisterLocalMethod(FapOrg::Sequential, nullptr);
  EXPECT_EQ(SeqMethodDispatch(FapFunc::Establish, nullptr), 0u);
  EXPECT_EQ(SeqMethodDispatch(FapFunc::Release, nullptr), 0u);
  EXPECT_EQ(SeqMethodDispatch(FapFunc::Open, nullptr), kFapStatusUnsupported);
  RegisterLocalMethod(FapOrg::Sequential, saved);
}

TEST_F(LocalDispatchTest, DispatcherByOrganisationCode) {
  EXPECT_EQ(LocalDispatcherFor(2), &SeqMethodDispatch);
  EXPECT_EQ(LocalDispatcherFor(4), &RelMethodDispatch);
  EXPECT_EQ(LocalDispatcherFor(6), &InxMethodDispatch);
  EXPECT_EQ(LocalDispatcherFor(8), &PgmMethodDispatch);
  for (uint32_t org : {0u, 1u, 3u, 10u, 255u}) EXPECT_EQ(LocalDispatcherFor(org), nullptr) << org;
}

}  // namespace
}  // namespace zep::engine
