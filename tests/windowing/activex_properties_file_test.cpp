// The ActiveX properties file as a program's PropertyBag property writes and reads it: the
// bytes on disk, the round trip of data longer than one 512-byte piece, and the refusals of
// damaged files and of files of another class.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/scratch_directory.h"
#include "windowing/activex_properties_file.h"

namespace zep::kaz {
namespace {

using test::ReadFile;
using test::ScratchDirectory;
using test::WriteFile;

// The file's bytes built by hand: u32 n little-endian, the class text, u32 m, the data.
std::string FileBytes(const std::string& classId, const std::string& data) {
  std::string out;
  auto word = [&out](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  };
  word(static_cast<uint32_t>(classId.size()));
  out += classId;
  word(static_cast<uint32_t>(data.size()));
  out += data;
  return out;
}

std::string Save(const std::string& path, const std::string& classId, const std::string& data,
                 std::vector<uint32_t>* asked = nullptr) {
  size_t at = 0;
  return WritePropertiesFile(path, classId, data.size(), [&](uint8_t* out, uint32_t want) {
    if (asked != nullptr) asked->push_back(want);
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(want, data.size() - at));
    std::copy_n(data.data() + at, n, out);
    at += n;
    return n;
  });
}

std::string Load(const std::string& path, const std::string& classId, std::string& data) {
  data.clear();
  return ReadPropertiesFile(path, classId, [&](const uint8_t* in, uint32_t n) {
    data.append(reinterpret_cast<const char*>(in), n);
    return n;
  });
}

const std::string kClass = "{6F3A1C20-7B44-4E0B-9D51-2A8C0E4F7A11}";

TEST(ActiveXPropertiesFile, SavesTheDocumentedLayoutAndLoadsItBackInPieces) {
  ScratchDirectory dir;
  std::string data;
  for (int i = 0; i < 1300; ++i) data.push_back(static_cast<char>(i * 7));
  std::vector<uint32_t> asked;
  std::string path = dir.File("state.axp");
  ASSERT_EQ(Save(path, kClass, data, &asked), "");
  EXPECT_EQ(ReadFile(path), FileBytes(kClass, data));
  EXPECT_EQ(asked, (std::vector<uint32_t>{512, 512, 276}));  // several pieces of at most 512
  std::string back;
  ASSERT_EQ(Load(path, kClass, back), "");
  EXPECT_EQ(back, data);
}

TEST(ActiveXPropertiesFile, AFailedSaveLeavesTheOldFileAndNoTemporaryFile) {
  ScratchDirectory dir;
  std::string path = dir.File("state.axp");
  WriteFile(path, "earlier");
  // The control's data ends before its announced length: the write fails.
  std::string text = WritePropertiesFile(path, kClass, 600, [](uint8_t* out, uint32_t want) {
    static bool first = true;
    if (!first) return 0u;
    first = false;
    std::fill_n(out, want, 'x');
    return want;
  });
  EXPECT_EQ(text, kPropsWriteFailed);
  EXPECT_EQ(ReadFile(path), "earlier");
  EXPECT_EQ(Save(dir.File("missing/state.axp"), kClass, "abc"), kPropsCreateFailed);
  EXPECT_EQ(WritePropertiesFile(path, kClass, uint64_t{1} << 32, [](uint8_t*, uint32_t) { return 0u; }),
            kPropsTooLarge);
  // Nothing but the file itself is left in the directory.
  EXPECT_EQ(ReadFile(path), "earlier");
  std::string listing = test::CommandOutput("ls -A " + dir.path());
  EXPECT_EQ(listing, "state.axp\n");
}

TEST(ActiveXPropertiesFile, RefusesDamagedFilesAndFilesOfAnotherClass) {
  ScratchDirectory dir;
  std::string good = FileBytes(kClass, "0123456789");
  struct Case {
    const char* what;
    std::string bytes;
    const char* box;
  } cases[] = {
      {"another class", FileBytes("{00000000-0000-0000-0000-000000000001}", "0123"), kPropsOtherClass},
      {"class text of length 0", FileBytes("", "0123"), kPropsReadFailed},
      {"length word cut", good.substr(0, 3), kPropsReadFailed},
      {"class text cut", good.substr(0, 20), kPropsReadFailed},
      {"class text longer than any class identifier", FileBytes(std::string(300, 'A'), ""), kPropsReadFailed},
      {"class length 2^31", std::string("\0\0\0\x80", 4) + kClass, kPropsReadFailed},
      {"data length word cut", good.substr(0, 4 + kClass.size() + 2), kPropsReadFailed},
      {"data cut", good.substr(0, good.size() - 1), kPropsCopyFailed},
  };
  for (const Case& c : cases) {
    std::string path = dir.Write("bad.axp", c.bytes);
    std::string data = "untouched";
    EXPECT_EQ(Load(path, kClass, data), c.box) << c.what;
  }
  std::string data;
  EXPECT_EQ(Load(dir.File("none.axp"), kClass, data), kPropsOpenFailed);
}

}  // namespace
}  // namespace zep::kaz
