// The handler's tally object: the log columns and the sums of a session's services.
#include <gtest/gtest.h>

#include <climits>
#include <numeric>
#include <string>
#include <vector>

#include "web/isapi/kv_hist_io.h"

namespace zep::web {
namespace {

std::string Columns(CKVHistIO& tallies) {
  std::string text;
  return *tallies.FormatTallies(&text);
}

TEST(HandlerTallies, ColumnsOfTheLogLine) {
  std::vector<int32_t> counting(19);
  std::iota(counting.begin(), counting.end(), 0);  // tally[i] = i
  struct Case {
    std::vector<int32_t> tallies;
    const char* columns;
  };
  const Case cases[] = {
      {{}, "- - -"},
      {std::vector<int32_t>(18, 7), "- - -"},
      {std::vector<int32_t>(19, 0), "0 0 0"},
      // 1; 9 + 18 + 10; 6 + 15 + 5 + 14 + 12 + 11
      {counting, "1 37 63"},
      // Counts near the 32-bit limit: the sums are the true totals, never a wrapped negative.
      {std::vector<int32_t>(19, INT32_MAX), "2147483647 6442450941 12884901882"},
  };
  for (const auto& c : cases) {
    CKVHistIO tallies;
    tallies.SetTallies(c.tallies);
    EXPECT_EQ(Columns(tallies), c.columns) << c.tallies.size();
  }
  CKVHistIO never;
  EXPECT_EQ(Columns(never), "- - -");
}

TEST(HandlerTallies, SessionAddsItsServices) {
  CKVHistIO session;
  CKVHistIO first, second;
  first.SetTallies(std::vector<int32_t>(20, 1));
  second.SetTallies(std::vector<int32_t>(19, 2));
  session.AddTallies(&first);  // an empty object takes a copy
  session.AddTallies(&second);  // 19 elements added to 20: the last stays
  std::vector<int32_t> held(20);
  uint32_t count = 20;
  ASSERT_EQ(session.CopyTallies(held.data(), &count), platform::S_OK);
  EXPECT_EQ(count, 20u);
  EXPECT_EQ(held, (std::vector<int32_t>{3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 1}));
  EXPECT_EQ(Columns(session), "3 9 18");

  // A sum past the 32-bit range stops at its end.
  CKVHistIO big;
  big.SetTallies(std::vector<int32_t>(19, INT32_MAX - 1));
  session.AddTallies(&big);
  count = 20;
  ASSERT_EQ(session.CopyTallies(held.data(), &count), platform::S_OK);
  EXPECT_EQ(held[0], INT32_MAX);
  EXPECT_EQ(held[19], 1);
}

}  // namespace
}  // namespace zep::web
