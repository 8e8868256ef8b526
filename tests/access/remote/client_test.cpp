// The remote file client's pieces that need no server: remote names and the path filter, the
// login and resync frames byte by byte, the resync answers accepted, the settings of
// kvpxclnt.ini, and the password file with the challenge and its answer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "access/remote/client.h"
#include "access/remote/config.h"
#include "access/remote/login.h"
#include "tests/access/remote/key_material.h"
#include "tests/web/scratch_directory.h"

namespace {

using namespace zep::access::remote;
using zep::web::testing::ScratchDirectory;
using namespace zep::access::remote::testing;

// Takes two hex digits per byte and steps over blanks, so "01 FF" gives the bytes 1 and 255.
// Blanks may stand only between pairs, and a single digit left over at the end is dropped.
std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

// Goes by the length of `text` and not by a terminator, so zero bytes inside it are kept. `bytes`
// is taken by value, so the caller's vector stays as it was.
std::vector<uint8_t> WithText(std::vector<uint8_t> bytes, const std::string& text) {
  bytes.insert(bytes.end(), text.begin(), text.end());
  return bytes;
}

TEST(RemoteNameTest, TwoEqualSeparatorsAndAServerNameMakeARemoteName) {
  struct Case {
    const char* name;
    bool remote;
    const char* server;
    const char* path;
  } cases[] = {
      {"//SRV/DATA/CUST.DAT", true, "SRV", "/DATA/CUST.DAT"},
      {"\\\\SRV\\DATA\\CUST.DAT", true, "SRV", "\\DATA\\CUST.DAT"},
      {"\\\\?\\UNC\\SRV\\D\\F.DAT", true, "SRV", "\\D\\F.DAT"},
      {"\\\\?\\C:\\DATA\\F.DAT", false, "", ""},
      {"//SRV", false, "", ""},
      {"/\\SRV/X", false, "", ""},
      {"\\\\SRV/X", true, "SRV", "/X"},
      {"DATA/F.DAT", false, "", ""},
      {"///X", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string server, path;
    ASSERT_EQ(SplitRemoteName(c.name, &server, &path), c.remote);
    // For a name that is not remote only the return value counts; what is left in `server` and
    // `path` is not checked.
    if (!c.remote) continue;
    EXPECT_EQ(server, c.server);
    EXPECT_EQ(path, c.path);
  }
}

TEST(PathFilterTest, TheLongestMatchingPrefixOfEachListDecides) {
  // The blanks around the comma and the separator that closes a prefix are dropped, so both
  // prefixes come out in the form the matching uses.
  const std::vector<std::string> included = ParsePrefixList("//SRV/DATA/ , //SRV2");
  EXPECT_EQ(included, (std::vector<std::string>{"//SRV/DATA", "//SRV2"}));
  const std::vector<std::string> excluded = {"//SRV/DATA/TMP"};
  struct Case {
    const char* name;
    bool includedOnly, excludedOnly, both;
  } cases[] = {
      {"//SRV/DATA/TMP/X", true, false, false},
      {"//SRV/DATA/TMPX", true, true, true},
      {"\\\\srv\\data\\f", true, true, true},
      // With both lists, a name neither list matches is served (0 >= 0).
      {"//SRV/DATAX/F", false, true, true},
      {"//OTHER/F", false, true, true},
  };
  // A prefix matches whole path parts only, whatever the case or the kind of separator, and with
  // both lists the longer match wins. //SRV/DATA/TMP/X matches 10 included and 14 excluded
  // characters, so it is not served. //SRV/DATA/TMPX does not match the 14 and is served.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(IsServedPath(c.name, {}, {}));
    EXPECT_EQ(IsServedPath(c.name, included, {}), c.includedOnly);
    EXPECT_EQ(IsServedPath(c.name, {}, excluded), c.excludedOnly);
    EXPECT_EQ(IsServedPath(c.name, included, excluded), c.both);
  }
}

TEST(LoginFrameTest, TheEstablishCopyLogsInWithUserClientAndFlagsLast) {
  // The engine's establish request: fields 0 = 16, 19 = 2, 34 = 9, 35 = 1.
  const std::vector<uint8_t> establish = Hex("01 FF 0C 00 00 01 10 13 01 02 22 01 09 23 01 01");
  // The copy keeps fields 0, 19 and 34 in their order, adds the system name, the user and the
  // client, and moves field 35 to the end.
  const std::vector<uint8_t> copy = BuildEstablishCopy(establish.data(), static_cast<uint32_t>(establish.size()),
                                                       "ANNA", "PC1");
  ASSERT_FALSE(copy.empty());
  // The third and fourth bytes count what follows the four-byte head, low byte first. 0x23 is 35:
  // 9 for the three kept fields, 12 for the system name, 6 for the user, 5 for the client and 3
  // for the flags.
  std::vector<uint8_t> expected = Hex("01 FF 23 00 00 01 10 13 01 02 22 01 09 26 0A");
  expected = WithText(expected, "MS_WINDOWS");
  // Tag and length are a literal of their own because a hex escape takes in every hex digit behind
  // it: in "\x04ANNA" the first A would become part of the number.
  expected = WithText(WithText(expected, std::string("\x3C\x04", 2)), "ANNA");
  expected = WithText(WithText(expected, std::string("\x3B\x03", 2)), "PC1");
  expected = WithText(expected, std::string("\x23\x01\x15", 3));
  // The flags add up to 21, the 0x15 in the last field, which replaces the 1 of the engine's own
  // request.
  EXPECT_EQ(BuildLoginFrame(copy, 1 + 4 + 16), expected);
  // Without field 34 or 35 there is no copy.
  const std::vector<uint8_t> partial = Hex("01 FF 06 00 00 01 10 22 01 09");
  EXPECT_TRUE(BuildEstablishCopy(partial.data(), static_cast<uint32_t>(partial.size()), "A", "B").empty());
}

TEST(ResyncTest, TheRequestCarriesNumbersCountStepAndStatus) {
  // Field 37 (0x25) carries 19 (0x13) characters of text, and the head counts 27 (0x1B): two
  // fields of 3 bytes, tag and length, and the text. The status is written in hex, with 10054 as
  // 0x2746 in its upper half; the closing 1 is the `true`.
  const std::vector<uint8_t> expected = WithText(Hex("01 FF 1B 00 00 01 10 22 01 09 25 13"), "7 12 5 R 27461530 1");
  EXPECT_EQ(BuildResyncRequest(7, 12, 5, 'R', NetworkStatus(10054), true), expected);
}

// All five parts must be there, the first two numbers must be the client's 7 and 12, and the step
// must be a known letter. A count that is one off passes only with certain steps: 4 against 5
// passes with S when R was interrupted, but not when S was. Two off is refused even with G.
TEST(ResyncTest, AnswersAreAcceptedWhenTheCountsAgreeForTheInterruptedStep) {
  struct Case {
    const char* answer;
    uint32_t sent;
    char step;
    bool accepted;
  } cases[] = {
      {"7 12 5 S 0", 5, 'R', true},  {"7 12 5 R 0", 5, 'S', true},  {"7 12 4 S 0", 5, 'R', true},
      {"7 12 4 S 0", 5, 'S', false}, {"7 12 4 G 0", 5, 'S', true},  {"7 12 6 S 0", 5, 'S', true},
      {"7 12 6 R 0", 5, 'R', false}, {"7 12 6 G 0", 5, 'R', true},  {"7 12 7 G 0", 5, 'R', false},
      {"8 12 5 G 0", 5, 'R', false}, {"7 12 5 X 0", 5, 'R', false}, {"7 12 5", 5, 'R', false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(ResyncAnswerAccepted(c.answer, 7, 12, c.sent, c.step), c.accepted);
  }
}

// Builds the settings from text alone, with HOST1 in the place of the machine's name.
ClientConfig ConfigOf(const std::string& text) {
  return ReadClientConfiguration(zep::platform::ProfileFile::FromText(text), "HOST1");
}

TEST(ClientConfigTest, DefaultsHoldWithoutAFile) {
  const ClientConfig c = ConfigOf("");
  EXPECT_TRUE(c.keepSession);
  EXPECT_TRUE(c.compress);
  EXPECT_TRUE(c.reconnectEnable);
  EXPECT_EQ(c.reconnectDelay, 100u);
  EXPECT_FALSE(c.encrypt);
  EXPECT_EQ(c.passwordFile, "pxpwfile");
  EXPECT_EQ(c.clientName, "HOST1");
  EXPECT_EQ(c.maxSendLength, 65536u);
  // An optional keeps a setting of 0 apart from no setting at all, which is what Linger=maybe
  // leaves.
  EXPECT_EQ(c.linger, std::optional<int>(0));
  EXPECT_EQ(c.noDelay, std::optional<int>(1));
}

TEST(ClientConfigTest, EachSettingIsReadAsItsTableRowSays) {
  // Out-of-range values are not all treated alike: a MaxSendSize of 100 is raised to 512 and 70000
  // lowered to 65536, but a ReconnectDelay of 5 falls back to the default 100. An unknown word
  // turns KeepSession off yet leaves ReconnectEnable on. Where two names set one value,
  // MaxSendSize and EncodeData win.
  struct Case {
    const char* text;
    // The lambdas capture nothing, so they convert to plain function pointers and each row can
    // carry its own check.
    bool (*check)(const ClientConfig&);
  } cases[] = {
      {"[TCP]\nMaxSendSize=100\n", [](const ClientConfig& c) { return c.maxSendLength == 512; }},
      {"[TCP]\nMaxSendSize=0\n", [](const ClientConfig& c) { return c.maxSendLength == 65536; }},
      {"[TCP]\nKvPxTcpMaxSendSize=2048\n", [](const ClientConfig& c) { return c.maxSendLength == 2048; }},
      {"[TCP]\nMaxSendSize=70000\nKvPxTcpMaxSendSize=2048\n",
       [](const ClientConfig& c) { return c.maxSendLength == 65536; }},
      {"[Options]\nReconnectDelay=5\n", [](const ClientConfig& c) { return c.reconnectDelay == 100; }},
      {"[Options]\nReconnectDelay=1s\n", [](const ClientConfig& c) { return c.reconnectDelay == 100; }},
      {"[Options]\nReconnectDelay=65000\n", [](const ClientConfig& c) { return c.reconnectDelay == 65000; }},
      {"[Options]\nKeepSession=no\n", [](const ClientConfig& c) { return !c.keepSession; }},
      {"[Options]\nKeepSession=maybe\n", [](const ClientConfig& c) { return !c.keepSession; }},
      {"[Options]\nReconnectEnable=x\n", [](const ClientConfig& c) { return c.reconnectEnable; }},
      {"[Options]\nReconnectEnable=n\n", [](const ClientConfig& c) { return !c.reconnectEnable; }},
      {"[Options]\nPxCompress=No\n", [](const ClientConfig& c) { return !c.compress; }},
      {"[TCP]\nLinger=maybe\n", [](const ClientConfig& c) { return !c.linger.has_value(); }},
      {"[TCP]\nNoDelay=n\n", [](const ClientConfig& c) { return c.noDelay == std::optional<int>(0); }},
      {"[Security]\nPxEncrypt=Y\nEncodeData=N\n", [](const ClientConfig& c) { return !c.encrypt; }},
      {"[Security]\nEncodeData=yes\n", [](const ClientConfig& c) { return c.encrypt; }},
      {"[security]\nclientname = \"PC 7\"\n", [](const ClientConfig& c) { return c.clientName == "PC 7"; }},
      {"[Options]\nPathPrefixIncluded=//SRV/DATA/ , //SRV2\n",
       [](const ClientConfig& c) {
         return c.pathPrefixIncluded == std::vector<std::string>{"//SRV/DATA", "//SRV2"};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(c.check(ConfigOf(c.text)));
  }
  // An empty name, or one that begins with a control character, is replaced by the fixed name; a
  // long one is cut to 15 characters.
  EXPECT_EQ(ClientComputerName(""), "MSWINDOWS32");
  EXPECT_EQ(ClientComputerName("\x01name"), "MSWINDOWS32");
  EXPECT_EQ(ClientComputerName("averyveryverylongname"), "averyveryverylo");
}

TEST(ClientConfigTest, TheFileIsFoundAlongPxconfigThenTheTwoDirectories) {
  ScratchDirectory dir;
  const std::string other = dir.Write("conf/other.ini", "");
  // A value that ends in a separator is a directory: the file name is added and the backslashes
  // become slashes. The file need not exist, as only other.ini was written there.
  EXPECT_EQ(FindConfigurationFile((dir.path() + "\\conf\\").c_str(), "/nowhere", "/nowhere"),
            dir.path() + "/conf/kvpxclnt.ini");
  EXPECT_EQ(FindConfigurationFile(other.c_str(), "/nowhere", "/nowhere"), other);
  const std::string beside = dir.Write("module/kvpxclnt.ini", "");
  // An empty value counts as none, and the program directory has no file yet, so the module
  // directory is used.
  EXPECT_EQ(FindConfigurationFile("", dir.path() + "/program", dir.path() + "/module"), beside);
  const std::string program = dir.Write("program/kvpxclnt.ini", "");
  // Now both directories have the file and the program's wins. The order of the two writes
  // matters, since this file would have hidden the module's above.
  EXPECT_EQ(FindConfigurationFile(nullptr, dir.path() + "/program", dir.path() + "/module"), program);
  EXPECT_EQ(FindConfigurationFile(nullptr, "/nowhere", "/nowhere"), "/etc/zep/kvpxclnt.ini");
}

TEST(PasswordFileTest, TheFirstRecordForServerAndClientGivesUserPasswordAndLevel) {
  ScratchDirectory dir;
  const std::vector<uint8_t> material = TestKeyMaterial();
  const KeyMaterial keys = KeyMaterialFrom(material.data(), material.size());
  ASSERT_TRUE(keys.loaded);
  // The first record is for another server. The second matches without regard to case and must win
  // over the third, which matches exactly but comes later.
  const std::string path = dir.Write("pxpwfile", PasswordRecord(keys, "OTHER", "PC1", "BOB", "x", '1') +
                                                     PasswordRecord(keys, "srv", "pc1", "ANNA", "secret", '3') +
                                                     PasswordRecord(keys, "SRV", "PC1", "LATE", "y", '4'));
  chmod(path.c_str(), 0600);
  PasswordEntry entry;
  ASSERT_EQ(ReadPasswordFile(path, "SRV", "PC1", &entry, &keys), 0u);
  EXPECT_EQ(entry.user, "ANNA");
  EXPECT_EQ(entry.password, "secret");
  EXPECT_EQ(entry.securityLevel, 3u);
  // A file without a matching record gives the same code as an unusable one; only a file that is
  // not there has its own.
  EXPECT_EQ(ReadPasswordFile(path, "NONE", "PC1", &entry, &keys), kCodePasswordFileUnusable);
  EXPECT_EQ(ReadPasswordFile(dir.File("missing"), "SRV", "PC1", &entry, &keys), kCodePasswordFileMissing);
  // A length byte of 64 is an empty password; one above 91 is unusable.
  std::string empty = PasswordRecord(keys, "SRV", "PC1", "EVE", "", '0');
  // 122 is where the password begins in a record, and the length byte holds 64 plus the length.
  EXPECT_TRUE(UnscrambleStoredPassword(keys, reinterpret_cast<const uint8_t*>(empty.data()) + 122, 64,
                                       &entry.password));
  EXPECT_EQ(entry.password, "");
  // 92 would mean 28 characters, but byte 27 of the field holds the seed, which leaves room for
  // 27.
  EXPECT_FALSE(UnscrambleStoredPassword(keys, reinterpret_cast<const uint8_t*>(empty.data()) + 122, 92,
                                        &entry.password));
  // Others may read it: refused.
  chmod(path.c_str(), 0644);
  // The content is the same that was read above, so only the mode can be the cause.
  EXPECT_EQ(ReadPasswordFile(path, "SRV", "PC1", &entry, &keys), kCodePasswordFileUnusable);
}

TEST(KeyMaterialTest, AFileOthersMayReadIsRefused) {
  ScratchDirectory dir;
  const std::vector<uint8_t> material = TestKeyMaterial();
  const std::string path = dir.Write("keys", std::string(material.begin(), material.end()));
  chmod(path.c_str(), 0600);
  EXPECT_TRUE(LoadKeyMaterial(path).loaded);
  // Read permission for the group alone is enough to refuse the file.
  chmod(path.c_str(), 0640);
  EXPECT_FALSE(LoadKeyMaterial(path).loaded);
  const std::string shortFile = dir.Write("short", "abc");
  // With the mode in order, the refusal below can come only from the three bytes of content.
  chmod(shortFile.c_str(), 0600);
  EXPECT_FALSE(LoadKeyMaterial(shortFile).loaded);
}

}  // namespace
