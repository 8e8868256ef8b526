// The editor/debugger link's messages in-process, over a scripted transport: what the engine
// writes for each request, and how it takes the client's replies, the refused ones among them.
// And the socket transport's session names and private directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "engine/debugger/dapo_link.h"
#include "engine/debugger/link_transport.h"
#include "tests/support/scratch_directory.h"

namespace zep::engine {
namespace {

using Bytes = std::vector<uint8_t>;

// Runs the link's calls against a transport held in memory and checks the bytes that go each way.
// A test queues replies on the fixture's transport, makes a Dapo call, then reads the stored
// requests back field by field; both directions use little-endian 32-bit fields. Replies must be
// numbered in the order the calls use them, starting at 1, because the fixture resets the sequence
// before each test. Variables merged by a session start land in a shared map that the fixture
// empties. The socket tests at the end need no fixture and work on names and a real directory.
void Put(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// The reverse of Put. The index is not checked in either, so at + 3 must lie inside the message.
uint32_t Get(const Bytes& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

// A reply as the client sends it: code, echoed sequence number, status, results, data.
Bytes Reply(uint32_t sequence, uint32_t status, uint32_t r1 = 0, uint32_t r2 = 0, uint32_t r3 = 0,
            const std::string& data = "", uint32_t code = 1) {
  // The header is 44 bytes and starts as zeros, so the offsets not set below, such as 4 to 15,
  // read as 0. Data follows at 44.
  Bytes b(44 + data.size(), 0);
  Put(b, 0, code);
  Put(b, 16, sequence);
  Put(b, 28, status);
  Put(b, 32, r1);
  Put(b, 36, r2);
  Put(b, 40, r3);
  std::copy(data.begin(), data.end(), b.begin() + 44);
  return b;
}

// Each exchange's outgoing message is kept; each read takes from the next scripted reply.
class ScriptedTransport final : public LinkTransport {
 public:
  std::deque<Bytes> replies;
  std::vector<Bytes> sent;
  // Pieces of the request being written; they become one message when the reply is read.
  Bytes pending;
  Bytes current;
  size_t at = 0;
  bool connected = true;

  bool Connect(const std::string&) override { return true; }
  bool IsConnected() override { return connected; }
  void Disconnect() override { connected = false; }
  // Reports all n bytes as written, so a caller never sees a partial write here.
  int32_t WritePiece(const char*, const void* bytes, uint32_t n) override {
    const auto* b = static_cast<const uint8_t*>(bytes);
    pending.insert(pending.end(), b, b + n);
    return static_cast<int32_t>(n);
  }
  // Reading the reply marks the end of the request, so the pending pieces move to sent first. That
  // happens even when no reply is queued and the read fails with -1, so the request can still be
  // inspected.
  int32_t ReadReply(void* buffer, uint32_t n) override {
    sent.push_back(pending);
    pending.clear();
    if (replies.empty()) return -1;
    current = replies.front();
    replies.pop_front();
    at = 0;
    return Take(buffer, n);
  }
  // Goes on in the same reply where the last read stopped; it never moves to the next one.
  int32_t ReadData(void* buffer, uint32_t n) override { return Take(buffer, n); }
  bool Enhanced() const override { return true; }

 private:
  int32_t Take(void* buffer, uint32_t n) {
    // at never passes the end of current, so the subtraction cannot wrap. A 43-byte reply gives 43
    // bytes to a read of 44, and an empty one gives 0.
    const size_t count = std::min<size_t>(n, current.size() - at);
    if (count != 0) std::memcpy(buffer, current.data() + at, count);
    at += count;
    return static_cast<int32_t>(count);
  }
};

// RecordMerge has no context argument, so it reaches its results through this function-local map.
std::map<std::string, std::string>& Merged() {
  static std::map<std::string, std::string> merged;
  return merged;
}

int RecordMerge(const char* name, const char* value, bool listFlag, int) {
  std::string text = value;
  if (listFlag) {
    text.clear();
    // A list is a run of zero-terminated strings ended by an empty one. Each step skips a string
    // and its zero, so /a, zero, /b, zero, zero becomes "/a;/b". Without the second zero at the
    // end the loop would run on past the list.
    for (const char* p = value; *p != '\0'; p += std::strlen(p) + 1) text += std::string(text.empty() ? "" : ";") + p;
  }
  Merged()[name] = text;
  return 0;
}

class DapoLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto owned = std::make_unique<ScriptedTransport>();
    // Ownership goes to the link on the next line; t only borrows the transport and must not be
    // used once TearDown has replaced it.
    t = owned.get();
    SetLinkTransport(std::move(owned));
    ResetDapoSequence();
    SetDapoLinked(true);
    DapoHostServices host;
    host.mergeVariable = RecordMerge;
    SetDapoHostServices(host);
    Merged().clear();
  }
  void TearDown() override {
    SetLinkTransport(nullptr);
    SetDapoLinked(false);
    SetDapoHostServices({});
  }
  ScriptedTransport* t = nullptr;
};

TEST_F(DapoLinkTest, ARequestCarriesItsCodeArgumentsAndACountedSequenceNumber) {
  t->replies.push_back(Reply(1, 0));
  t->replies.push_back(Reply(2, 7));
  EXPECT_EQ(DapoDisplayText("HELLO", 5, 1), 0);
  EXPECT_EQ(DapoDisplayText(nullptr, 0, 0), 7) << "the reply's status is the answer";
  ASSERT_EQ(t->sent.size(), 2u);
  const Bytes& first = t->sent[0];
  ASSERT_EQ(first.size(), 25u) << "20 bytes of request, then the text";
  EXPECT_EQ(Get(first, 0), 61457u);
  EXPECT_EQ(Get(first, 4), 5u);
  EXPECT_EQ(Get(first, 8), 1u);
  EXPECT_EQ(Get(first, 16), 1u) << "the first request carries 1";
  EXPECT_EQ(std::string(first.begin() + 20, first.end()), "HELLO");
  EXPECT_EQ(t->sent[1].size(), 20u);
  EXPECT_EQ(Get(t->sent[1], 16), 2u);
}

TEST_F(DapoLinkTest, RefusedRepliesFail) {
  struct Case {
    const char* what;
    Bytes reply;
  };
  // Each reply differs in one respect from one that request 1 would accept. The last is 43 bytes,
  // one less than the header.
  const Case cases[] = {
      {"a reply that echoes 0", Reply(0, 0)},
      {"another request's number", Reply(5, 0)},
      {"reply code 0", Reply(1, 0, 0, 0, 0, "", 0)},
      {"an empty reply", Bytes{}},
      {"a short reply", Bytes(43, 1)},
  };
  for (const Case& c : cases) {
    // Every case must meet a request numbered 1; with a running count the later cases would be
    // refused for their number instead of their own defect.
    ResetDapoSequence();
    t->replies.clear();
    t->replies.push_back(c.reply);
    EXPECT_EQ(DapoEnterDebugger(0), -1) << c.what;
  }
}

// In the reply, r1 = 1 asks for another attempt and r2 gives the length of the text. The first
// request carries the prompt and the 4 bytes of the field; the second carries the prompt and
// "ABC", and its answer "XY" is what the caller gets.
TEST_F(DapoLinkTest, AcceptTextTakesTheNewFieldAndRepeatsWhenAsked) {
  // The first answer asks for another attempt with its text as the field.
  t->replies.push_back(Reply(1, 0, 1, 3, 0, "ABC"));
  t->replies.push_back(Reply(2, 0, 0, 2, 0, "XY"));
  char field[8] = {'.', '.', '.', '.', '.', '.', '.', '.'};
  uint32_t length = 4;
  EXPECT_EQ(DapoAcceptText("P?", 2, field, &length, sizeof field), 0);
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(std::string(field, 2), "XY");
  ASSERT_EQ(t->sent.size(), 2u);
  EXPECT_EQ(Get(t->sent[0], 0), 61490u);
  EXPECT_EQ(std::string(t->sent[0].begin() + 20, t->sent[0].end()), "P?....");
  EXPECT_EQ(Get(t->sent[1], 8), 3u) << "the repeated attempt sends the new field";
  EXPECT_EQ(std::string(t->sent[1].begin() + 20, t->sent[1].end()), "P?ABC");
}

// Nine characters do not fit the 8-byte field: the call fails and the length stays 0 rather than
// reporting a cut text.
TEST_F(DapoLinkTest, AnAcceptAnswerLongerThanTheFieldFails) {
  t->replies.push_back(Reply(1, 0, 0, 9, 0, "123456789"));
  char field[8] = {};
  uint32_t length = 0;
  EXPECT_EQ(DapoAcceptText(nullptr, 0, field, &length, sizeof field), -1);
  EXPECT_EQ(length, 0u);
}

TEST_F(DapoLinkTest, StartSessionTakesTheCommandLineSearchPathsAndEnvironment) {
  // The length is given because the text holds zeros: 4 bytes for A=1, 2 for B, 6 for C=x=y and
  // the closing zero make 13. B has no equals sign and merges as empty; C is split at its first
  // one only.
  const std::string environment("A=1\0B\0C=x=y\0\0", 13);
  t->replies.push_back(Reply(1, 0, 1));                                    // handshake, version 1
  t->replies.push_back(Reply(2, 0, 0, 9, 0x12, "PROG.COB D"));             // 9 of the 10 bytes
  t->replies.push_back(Reply(3, 0, 0, 6, 0, std::string("/a\0/b\0", 6)));  // RUNPATH
  t->replies.push_back(Reply(4, 0, 0, 1, 0, std::string("\0", 1)));        // PATH: its zero only
  t->replies.push_back(Reply(5, 0, 0, static_cast<uint32_t>(environment.size()), 0, environment));
  std::string block;
  ASSERT_EQ(DapoStartSession(&block), 0);
  EXPECT_EQ(block, std::string("PROG.COB \0", 10)) << "the client's n bytes and a zero byte";
  EXPECT_EQ(DapoSessionFlags(), 0x12u);
  EXPECT_EQ(Get(t->sent[0], 0), 61504u);
  EXPECT_EQ(Get(t->sent[0], 4), 2u) << "a transport that carries whole exchanges says so";
  EXPECT_EQ(Get(t->sent[1], 0), 61462u);
  EXPECT_EQ(Get(t->sent[2], 0), 61465u);
  EXPECT_EQ(Get(t->sent[3], 0), 61466u);
  EXPECT_EQ(Get(t->sent[4], 0), 61467u);
  EXPECT_EQ(Merged()["RUNPATH"], "/a;/b");
  EXPECT_EQ(Merged().count("PATH"), 0u) << "a text of length 1 is not merged";
  EXPECT_EQ(Merged()["A"], "1");
  EXPECT_EQ(Merged()["B"], "");
  EXPECT_EQ(Merged()["C"], "x=y");
}

TEST_F(DapoLinkTest, WithHandshakeVersionZeroTheSessionFlagsAreNotTaken) {
  t->replies.push_back(Reply(1, 0, 0));
  // The reply offers flags 0x12, the same as in the test above, yet they must read as 0 after a
  // version 0 handshake.
  t->replies.push_back(Reply(2, 0, 0, 0, 0x12));
  std::string block = "old";
  ASSERT_EQ(DapoStartSession(&block), 0);
  EXPECT_EQ(block, std::string(1, '\0')) << "an empty command line: one zero byte";
  EXPECT_EQ(DapoSessionFlags(), 0u);
  EXPECT_EQ(t->sent.size(), 2u) << "no texts asked";
}

TEST_F(DapoLinkTest, ACommandLineAboveTheLimitFailsTheStart) {
  t->replies.push_back(Reply(1, 0, 1));
  // Only the announced length is too large; no data follows it. The caller's block must stay as it
  // was.
  t->replies.push_back(Reply(2, 0, 0, kDapoCommandDataMax + 1, 0));
  std::string block = "kept";
  EXPECT_EQ(DapoStartSession(&block), -1);
  EXPECT_EQ(block, "kept");
}

TEST_F(DapoLinkTest, EndSessionClosesTheLinkUnlessTheClientKeepsIt) {
  t->replies.push_back(Reply(1, 0, 1));
  EXPECT_EQ(DapoEndSession(), 1);
  EXPECT_TRUE(t->connected) << "keep-open flag";
  EXPECT_TRUE(DapoLinked());
  // With r1 = 0 the same call disconnects and clears the linked state, though its result is still
  // 1.
  t->replies.push_back(Reply(2, 0, 0));
  EXPECT_EQ(DapoEndSession(), 1);
  EXPECT_FALSE(t->connected);
  EXPECT_FALSE(DapoLinked());
}

TEST_F(DapoLinkTest, ShowPositionPutsTheStatementInTheTopByteWhenTheSessionAsks) {
  // Session flag 0x20 from the start-up exchange.
  t->replies.push_back(Reply(1, 0, 1));
  t->replies.push_back(Reply(2, 0, 0, 0, 0x20));
  std::string block;
  ASSERT_EQ(DapoStartSession(&block), 0);
  // With these flags the start asks for no texts, so the position request is the third message and
  // its reply must echo 3.
  t->replies.push_back(Reply(3, 0));
  EXPECT_EQ(DapoShowPosition("PROG", 4, 120, 2, 0), 0);
  EXPECT_EQ(Get(t->sent[2], 8), (2u << 24) | 120u);
}

TEST(LinkTransportTest, SessionNamesAreLettersDigitsAndFewMarks) {
  // The longest good name has 14 characters; the same pattern with 15 is refused below.
  for (const char* good : {"cdIDE1", "cb_x@y-z", "A", "cd345678901234"}) {
    EXPECT_TRUE(ValidLinkSessionName(good)) << good;
  }
  for (const char* bad : {"", "cd../x", "cd/x", "cd x", "cd.x", "cd3456789012345", "cd\x01"}) {
    EXPECT_FALSE(ValidLinkSessionName(bad)) << bad;
    EXPECT_EQ(LinkSocketPath(bad), "") << bad;
  }
}

TEST(LinkTransportTest, TheSocketDirectoryIsPrivate) {
  const zep::test::ScratchDirectory scratch("link");
  const std::string& base = scratch.path();
  ASSERT_FALSE(base.empty());
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string kept = saved != nullptr ? saved : "";
  setenv("XDG_RUNTIME_DIR", base.c_str(), 1);
  const std::string dir = base + "/zep-dapo";
  EXPECT_EQ(LinkSocketDirectory(), dir);
  struct stat st {};
  ASSERT_EQ(lstat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(LinkSocketPath("cdIDE"), dir + "/cdIDE");
  // A directory that others may enter is not taken: the fallback under /tmp is used.
  chmod(dir.c_str(), 0755);
  EXPECT_NE(LinkSocketDirectory(), dir);
  // Unset and empty are different states, so a variable that was missing is removed again instead
  // of being set to "".
  if (saved != nullptr) {
    setenv("XDG_RUNTIME_DIR", kept.c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
}

}  // namespace
}  // namespace zep::engine
