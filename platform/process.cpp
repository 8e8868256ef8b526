#include "platform/process.h"

#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace zep::platform {

std::string ProcessImagePath() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<size_t>(n));
}

std::string ImagePathOf(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr || *info.dli_fname == '\0') return {};
  // The main program's own entry may carry a bare name; its image is the process image.
  std::string name = info.dli_fname;
  if (name.find('/') == std::string::npos) return ProcessImagePath();
  char resolved[PATH_MAX];
  if (realpath(name.c_str(), resolved) == nullptr) return name;
  return resolved;
}

bool ProcessRunsElevated() { return geteuid() == 0; }

std::string DirectoryOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

void KeepHeapForReuse() {
  // Setting either threshold fixes both (no adjustment at run time): both are set.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
}

}  // namespace zep::platform
