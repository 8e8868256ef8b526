#pragma once
// Helpers of the file layer tests: a scratch directory per test, whether its file system keeps
// mappings coherent, and child processes that hold files and locks while the test process
// contends with them (tests/support/processes_together.h).
#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "engine/files/os/os_file.h"
#include "tests/support/processes_together.h"
#include "tests/support/scratch_directory.h"

namespace zep::engine::testing {

using zep::test::ScratchDirectory;

inline void WriteFileBytes(const std::string& path, const std::string& bytes) { zep::test::WriteFile(path, bytes); }
inline std::string ReadFileBytes(const std::string& path) { return zep::test::ReadFile(path); }

// Whether the directory's file system keeps a mapping of a file coherent, so that reads of
// files there that ask for it are served from a mapping.
inline bool MappableDirectory(const std::string& path) {
  struct statfs fs;
  return ::statfs(path.c_str(), &fs) == 0 && OsMappingCoherent(static_cast<unsigned long>(fs.f_type));
}

}  // namespace zep::engine::testing
