#pragma once
// A directory of its own for a test under the system's temporary folder, removed with what it
// holds when the test is done; and whole files read and written as bytes.
//
//   ScratchDirectory dir("config");    // /tmp/zep-config-XXXXXX
//   dir.Write("run.cfg", "NAME=1\n");  // folders on the way are made
//   RunIn(dir.path());
#include <string>
#include <string_view>

namespace zep::test {

class ScratchDirectory {
 public:
  // `tag` names the directory (zep-<tag>-XXXXXX) so that one left by a crash tells its test.
  explicit ScratchDirectory(std::string_view tag = "test");
  // Made under `preferred` (such as /dev/shm, a file system in memory) when it can be there,
  // else under the temporary folder.
  ScratchDirectory(std::string_view tag, const std::string& preferred);
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  // Empty when no directory could be made (a test's first use of it then fails).
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Writes the bytes to name inside the directory (folders on the way are made); the full path.
  std::string Write(const std::string& name, std::string_view bytes) const;

 private:
  std::string path_;
};

// The whole file as bytes (empty when it cannot be read).
std::string ReadFile(const std::string& path);
// Replaces the file's bytes.
void WriteFile(const std::string& path, std::string_view bytes);

}  // namespace zep::test
