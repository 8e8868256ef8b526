// The trace buffer: its entries, the trace file's name, lines and rights, the backups of the
// exchanges and the HTML table of the trace page.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "tests/web/scratch_directory.h"
#include "web/handler/trace_buffer.h"

namespace zep::web {
namespace {

constexpr int64_t kMs = 1000000;  // counter units (nanoseconds) per millisecond

class TraceTest : public ::testing::Test {
 protected:
  // Trace files and exchange backups go below TMPDIR, so each test starts with an empty directory
  // and no file name is taken yet.
  void SetUp() override { ::setenv("TMPDIR", scratch.path().c_str(), 1); }
  // A test may leave its local buffer installed, as the one for exchange backups does. Clearing
  // the thread's pointer keeps the next test from tracing into a destroyed buffer.
  void TearDown() override {
    InstallThreadTrace(nullptr);
    ::unsetenv("TMPDIR");
  }
  testing::ScratchDirectory scratch;
  ManualClock clock{5000, 1700000000000};
};

// A leading "@Name:" becomes the category, and the blanks after it are dropped; without one the
// category is "ZEP". A "@Service:" message may also carry its own time as sixteen hex digits and a
// space.
TEST_F(TraceTest, EntriesTakeTheirSourceAndTime) {
  TraceBuffer buffer(&clock);
  TracePrintf("dropped: no buffer on this thread\n");
  // Installing returns the buffer that was installed before, here none; the call with null further
  // down gives this one back.
  EXPECT_EQ(InstallThreadTrace(&buffer), nullptr);
  TracePrintf("plain %d\n", 1);
  TracePrintf("@Tag:   spaced\n");
  TracePrintf("@Service: 000000003B9ACA00 stamped\n");
  TracePrintf("@SERVICEX: 3B9ACA00 short\n");
  TracePrintf("@Service: 000000003B9ACA00x no space\n");
  buffer.AddStartEntry(true, "GET /a.srf", 0, 0);
  EXPECT_EQ(InstallThreadTrace(nullptr), &buffer);
  struct Expected {
    const char* category;
    const char* text;
    const char* time;
  };
  // Times are milliseconds in hex: the clock's 5000 is 1388. The stamp 3B9ACA00 is 1000000000 ns,
  // or 1000 ms, hence 3e8. Digits that do not fit the stamp's form stay in the text and the
  // clock's time is used.
  const Expected expected[] = {
      {"ZEP", "plain 1\n", "1388"},  // 5000 ms
      {"Tag", "spaced\n", "1388"},
      {"Service", "stamped\n", "3e8"},  // the program's own counter: 1000 ms
      {"SERVICEX", "3B9ACA00 short\n", "1388"},
      {"Service", "000000003B9ACA00x no space\n", "1388"},
  };
  auto entries = buffer.Entries();
  // Five messages and the start entry; the one printed before the buffer was installed is not
  // among them.
  ASSERT_EQ(entries.size(), 6u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(entries[i].category, expected[i].category) << i;
    EXPECT_EQ(entries[i].text, expected[i].text) << i;
    EXPECT_EQ(entries[i].time, expected[i].time) << i;
    EXPECT_EQ(entries[i].mark, "tbd");
  }
  EXPECT_EQ(entries[5].category, "$START$");
  // A start entry given the counter 0 gets this value instead of the clock's time.
  EXPECT_EQ(entries[5].time, "ffffffff");
  EXPECT_EQ(entries[5].text.rfind("GET /a.srf [", 0), 0u);
  EXPECT_EQ(entries[5].text.back(), ']');

  buffer.Options().file = true;
  buffer.Options().exchFiles = true;
  EXPECT_EQ(buffer.OptionsText(), "FILE,NOPAGE,NOTAG,EXCHFILES,");
  // Clearing with true also puts the options back to off, not just the entries.
  buffer.ClearTrace(true);
  EXPECT_TRUE(buffer.Entries().empty());
  EXPECT_EQ(buffer.OptionsText(), "NOFILE,NOPAGE,NOTAG,NOEXCHFILES,");
}

TEST_F(TraceTest, TraceFileNamesFollowTheSession) {
  struct Case {
    const char* session;
    const char* file;
  };
  // The order matters, because each case leaves its file behind for the next. Four characters of
  // the session are used, without separators and padded with "~": "a/b:c" gives "abc~", and when
  // that is taken "abc~~".
  const Case cases[] = {
      {"abcdXY", "ZEP-abcd-trace.txt"},
      {"abcdZW", "ZEP-abcdZ-trace.txt"},  // the first four are taken: one more character
      {"a/b:c", "ZEP-abc~-trace.txt"},
      {"a/b:c", "ZEP-abc~~-trace.txt"},
  };
  for (const auto& c : cases) {
    TraceBuffer buffer(&clock);
    buffer.SetSessionName(c.session);
    buffer.Append("x");
    buffer.WriteTraceFile(true);
    std::string name = buffer.TraceFileName();
    EXPECT_EQ(name.substr(name.find_last_of('/') + 1), c.file) << c.session;
    // Looks at the directory entry itself with lstat, so a symbolic link would not pass with its
    // target's rights.
    struct stat info {};
    ASSERT_EQ(::lstat(name.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::lstat(buffer.TraceDirectory().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }
}

TEST_F(TraceTest, TraceFileLines) {
  TraceBuffer buffer(&clock);
  buffer.SetSessionName("S123456");
  // The counter is in nanoseconds, so 5000 ms is passed as 5000 * 1000000. This entry is the zero
  // point for the times in the lines below.
  buffer.AddStartEntry(true, "GET /a.srf", static_cast<uint64_t>(clock.MonotonicMs() * kMs), clock.WallMs());
  buffer.Append("@Page: short");
  clock.Advance(123456);
  buffer.Append(std::string(150, 'x'));
  buffer.Append("@AVeryLongCategoryName: cookie VORIRE=ABCDEF; DEBUG_VORIRE=123 end [<[/tmp/f.xml]>]");
  buffer.WriteTraceFile(true);
  std::string text = testing::ReadFile(buffer.TraceFileName());
  std::vector<std::string> lines;
  // Splits at CR LF and fails on any remainder without one, so a bare line feed cannot slip
  // through.
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "every line ends in CR LF";
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  ASSERT_EQ(lines.size(), 6u) << text;
  EXPECT_EQ(lines[0].rfind("------------ PAGE REQUEST RECEIVED [", 0), 0u) << lines[0];
  // The width of a full line: 13 for the category, 72 for the text and a blank, then two time
  // columns of 7.
  EXPECT_EQ(lines[0].size(), 100u);
  EXPECT_EQ(lines[0].back(), '-');
  std::string pad(13, ' ');
  EXPECT_EQ(lines[1], "Page" + std::string(9, ' ') + "short" + std::string(68, ' ') + std::string(7, ' ') + "  0.000");
  // 123456 ms is 123.456 s, cut and not rounded to " 123.45" so that a blank still separates the
  // columns. The 150 characters fill lines of 72, 72 and 6, and the times stand on the first.
  EXPECT_EQ(lines[2], "ZEP" + std::string(10, ' ') + std::string(72, 'x') + " " + " 123.45" + " 123.45");
  EXPECT_EQ(lines[3], pad + std::string(72, 'x'));
  EXPECT_EQ(lines[4], pad + std::string(6, 'x'));
  // The category is cut to 12 characters, which leaves one blank before the text.
  EXPECT_EQ(lines[5].substr(0, 13), "AVeryLongCat ");
  // Cookie values are masked star for character, six for ABCDEF and three for 123, and the "[<["
  // and "]>]" around a file name are removed.
  EXPECT_NE(lines[5].find("cookie VORIRE=******; DEBUG_VORIRE=*** end /tmp/f.xml"), std::string::npos) << lines[5];

  // Only the new entries are appended the next time.
  buffer.Append("later");
  buffer.WriteTraceFile(true);
  std::string grown = testing::ReadFile(buffer.TraceFileName());
  // What was written before stays byte for byte; a rewrite of the whole file with new times would
  // show here.
  EXPECT_EQ(grown.substr(0, text.size()), text);
  EXPECT_EQ(grown.substr(text.size(), 13), "ZEP" + std::string(10, ' '));
}

TEST_F(TraceTest, LongTextsBreakAtSpacesAndSeparators) {
  std::vector<TraceEntry> entries = {{"ZEP", std::string(70, 'a') + " bbb,ccc", "", "tbd"},
                                     {"ZEP", std::string(60, 'a') + "," + std::string(20, 'b'), "", "tbd"}};
  std::string text = FormatTraceFileText(entries, false);
  std::string pad(13, ' ');
  // The first text breaks at its blank, which is dropped: 70 characters and 3 of padding fill the
  // 73 columns. The second breaks after the comma, which stays: 61 + 12 = 73. Empty times leave 14
  // blanks, and continuation lines are not padded.
  EXPECT_EQ(text, "ZEP" + std::string(10, ' ') + std::string(70, 'a') + std::string(3, ' ') + std::string(14, ' ') +
                      "\r\n" + pad + "bbb,ccc\r\n" + "ZEP" + std::string(10, ' ') + std::string(60, 'a') + "," +
                      std::string(12, ' ') + std::string(14, ' ') + "\r\n" + pad + std::string(20, 'b') + "\r\n");
}

// Messages end in a line break: the file's columns stay on the message's line.
TEST_F(TraceTest, LineBreaksOfMessagesKeepTheColumns) {
  std::vector<TraceEntry> entries = {{"$START$", "GET [x]", "3e8", "tbd"},
                                     {"ZEP", "line\nnext\r\n\n", "7d0", "tbd"}};
  std::string text = FormatTraceFileText(entries, false);
  std::string second = text.substr(text.find("\r\n") + 2);
  // The break inside the text becomes a blank and those at its end vanish, leaving 9 characters
  // and 64 blanks. The times are 7d0 - 3e8, or 2000 - 1000 ms.
  EXPECT_EQ(second, "ZEP" + std::string(10, ' ') + "line next" + std::string(64, ' ') + "  1.000" + "  1.000\r\n");
}

TEST_F(TraceTest, ExchangeBackupsAreNumbered) {
  TraceBuffer buffer(&clock);
  buffer.SetSessionName("SESSION1");
  InstallThreadTrace(&buffer);
  buffer.StoreExchangeBackup("<a/>", false, 5);
  std::string first = buffer.Entries().back().text;
  // File numbers have three digits, so 1005 comes back to 005 and replaces the first request's
  // file, which therefore holds "<b/>" below. A response gets "rsp" in its name and does not
  // collide with a request.
  buffer.StoreExchangeBackup("<b/>", false, 1005);
  buffer.StoreExchangeBackup("<r/>", true, 6);
  auto entries = buffer.Entries();
  ASSERT_EQ(entries.size(), 3u);
  std::string dir = PrivateTraceDirectory();
  EXPECT_EQ(first, "Storing backup copy of request in \"[<[" + dir + "/ZEP-SESS-005-req.xml]>]\" for tracing\n");
  EXPECT_EQ(entries[0].category, "XMLExchange");
  EXPECT_EQ(entries[0].mark, "file");
  EXPECT_EQ(testing::ReadFile(dir + "/ZEP-SESS-005-req.xml"), "<b/>");
  EXPECT_EQ(testing::ReadFile(dir + "/ZEP-SESS-006-rsp.xml"), "<r/>");
}

TEST_F(TraceTest, HtmlTableRows) {
  // The row pattern sits in an HTML comment inside the section. It is written once per entry with
  // its $...$ fields filled in, and the comment marks do not reach the output.
  const std::string section = "<table><!--<tr class=\"$CLASS$\"><td>$CATEGORY$</td><td>$TEXT$</td>"
                              "<td>$ELAPSED$</td><td>$TOTAL$</td></tr>\n--></table>";
  std::vector<TraceEntry> entries = {
      {"ZEP", "before any start", "3e8", "tbd"},
      {"$START$", "GET [x]", "3e8", "tbd"},
      {"Page", "a < b\n\n", "3e8", "tbd"},
      {"Page", "", "1e628", "tbd"},  // 124456 ms, 123.456 s after the start
      {"XMLExchange", "copy in \"[<[/t/a\"b.xml]>]\"", "1e628", "file"},
      {"Tag", "not a link [<[/etc/passwd]>]", "", "tbd"},
  };
  StringStream stream;
  XmlTextWriter writer(&stream);
  ASSERT_EQ(RenderTraceTable(writer, entries, section), platform::S_OK);
  // Times stay blank before the first start entry and for an entry without a time; an elapsed time
  // of zero is blank too, while the total shows 0.000. The backup entry marked "file" becomes a
  // link with the quote escaped in its href. The same brackets in the "Tag" entry are printed as
  // escaped text.
  EXPECT_EQ(stream.text,
            "<table>"
            "<tr class=\"reg\"><td>ZEP</td><td>before any start</td><td>&nbsp;</td><td>&nbsp;</td></tr>\n"
            "<tr class=\"alt\"><td><b>Request</b></td><td><b>GET [x]</b></td><td>&nbsp;</td><td>0.000</td></tr>\n"
            "<tr class=\"reg\"><td>Page</td><td>a &lt; b</td><td>&nbsp;</td><td>0.000</td></tr>\n"
            "<tr class=\"alt\"><td>Page</td><td>&nbsp;</td><td>123.456</td><td>123.456</td></tr>\n"
            "<tr class=\"reg\"><td>XMLExchange</td><td>copy in \"<a target=\"_blank\" href=\"/t/a&quot;b.xml\">"
            "/t/a\"b.xml</a>\"</td><td>&nbsp;</td><td>123.456</td></tr>\n"
            "<tr class=\"alt\"><td>Tag</td><td>not a link [&lt;[/etc/passwd]&gt;]</td><td>&nbsp;</td><td>&nbsp;</td>"
            "</tr>\n"
            "</table>");
  // Without entries nothing is written, not even the table around the rows.
  StringStream none;
  XmlTextWriter empty(&none);
  RenderTraceTable(empty, {}, section);
  EXPECT_EQ(none.text, "");
}

}  // namespace
}  // namespace zep::web
