#include "tests/support/scratch_directory.h"

#include <pthread.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace zep::test {

namespace fs = std::filesystem;

namespace {

// A new directory zep-<tag>-XXXXXX under base; empty when it cannot be made.
std::string MakeDirectory(const fs::path& base, std::string_view tag) {
  std::string pattern = (base / ("zep-" + std::string(tag) + "-XXXXXX")).string();
  return ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

fs::path TemporaryFolder() {
  std::error_code ignored;
  fs::path base = fs::temp_directory_path(ignored);
  return base.empty() ? fs::path("/tmp") : base;
}

// ZEP_FILE_LOCKS=mixed (the ctest runs "mixed."): the test process keeps the lock table's road,
// every process it forks prefers the kernel's locks (ZEP_FILE_LOCKS=ofd), so that the tests of
// processes together run with processes of both kinds on one file.
const bool mixedLockRoads = [] {
  const char* roads = ::getenv("ZEP_FILE_LOCKS");
  if (roads && std::strcmp(roads, "mixed") == 0)
    ::pthread_atfork(nullptr, nullptr, [] { ::setenv("ZEP_FILE_LOCKS", "ofd", 1); });
  return true;
}();

}  // namespace

ScratchDirectory::ScratchDirectory(std::string_view tag) : path_(MakeDirectory(TemporaryFolder(), tag)) {}

ScratchDirectory::ScratchDirectory(std::string_view tag, const std::string& preferred)
    : path_(MakeDirectory(preferred, tag)) {
  if (path_.empty()) path_ = MakeDirectory(TemporaryFolder(), tag);
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

std::string ScratchDirectory::Write(const std::string& name, std::string_view bytes) const {
  const fs::path file(File(name));
  std::error_code ignored;
  fs::create_directories(file.parent_path(), ignored);
  WriteFile(file.string(), bytes);
  return file.string();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace zep::test
