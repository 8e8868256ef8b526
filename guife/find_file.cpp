/*
 * Finds files by name and starts programs from a command line. The search tries the name as given,
 * then walks a directory list built afresh at each call from this library's own location and PATH.
 * Starting splits the line into words, hands them to posix_spawnp and leaves a detached thread to
 * collect the child's status.
 */
#include "guife/find_file.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <thread>

#include "platform/dynlib.h"
#include "platform/process.h"

extern char** environ;

namespace zep::guife {

namespace {
bool IsFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
}  // namespace

bool FindFileIn(std::string& name, const std::vector<std::string>& directories) {
  if (IsFile(name)) return true;
  if (name.empty() || name.find('/') != std::string::npos) return false;
  for (const std::string& d : directories) {
    if (d.empty()) continue;
    const std::string path = d.back() == '/' ? d + name : d + "/" + name;
    if (IsFile(path)) {
      name = path;
      return true;
    }
  }
  return false;
}

std::vector<std::string> FileSearchDirectories() {
  std::vector<std::string> dirs;
  const std::string self = platform::ImagePathOf(reinterpret_cast<const void*>(&FileSearchDirectories));
  if (!self.empty()) dirs.push_back(platform::DirectoryOf(self));
  // Without PATH the search is left with the library's own directory.
  if (const char* path = std::getenv("PATH")) {
    for (const std::string& d : platform::SplitSearchList(path)) dirs.push_back(d);
  }
  return dirs;
}

bool FindFile(std::string& name) { return FindFileIn(name, FileSearchDirectories()); }

std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, any = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      // A quote counts as content, so "" yields an empty word: a "" b splits into three words, the
      // second empty.
      any = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word.push_back(c);
      any = true;
    }
  }
  if (any) words.push_back(word);
  return words;
}

bool StartCommandLine(const std::string& line) {
  const std::vector<std::string> words = SplitCommandLine(line);
  if (words.empty()) return false;
  std::vector<char*> argv;
  // The pointers borrow the text of words, which must stay unchanged until posix_spawnp returns.
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  // Not waited for: a helper thread reaps it so that no zombie stays.
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return true;
}

}  // namespace zep::guife
