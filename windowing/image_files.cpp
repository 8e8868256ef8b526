/*
 * Resolves a file name to a path that opens and loads an icon or a bitmap from it. Both loaders go
 * through FindFileOnRunPath, which judges a file by opening it read-only, so one that exists but
 * cannot be read counts as not found. The search runs anew on each call; no result is kept.
 */
#include "windowing/image_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/window/controls.h"
#include "platform/window/gdi.h"

namespace zep::kaz {

namespace {

bool Opens(const std::string& name) {
  int fd = ::open(FileSystemPath(name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

std::string FileSystemPath(const std::string& name) {
  std::string path = name;
  for (char& c : path) c = c == '\\' ? '/' : c;
  return path;
}

std::string FindFileOnRunPath(const std::string& name) {
  if (name.empty()) return {};
  if (Opens(name)) return name;
  const char* runPath = std::getenv("RUNPATH");
  if (runPath == nullptr) return {};
  std::string list = runPath;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find_first_of(";:", start);  // ";", or ":" as the engine's program search takes it
    if (end == std::string::npos) end = list.size();
    std::string directory = list.substr(start, end - start);
    // An empty piece, as between the separators of "/a;;/b", is passed over; joined with "/" it
    // would name a file at the root.
    if (!directory.empty()) {
      char last = directory.back();
      std::string candidate = directory + (last == '\\' || last == '/' ? "" : "/") + name;
      if (Opens(candidate)) return candidate;
    }
    start = end + 1;
  }
  return {};
}

window::HICON LoadIconFile(const std::string& name) {
  // Opens converts only its own copy, so the name found may still hold "\" and is converted again
  // for LoadImage. An empty name stays empty.
  std::string found = FileSystemPath(FindFileOnRunPath(name));
  if (found.empty()) return 0;
  const int sizes[] = {0, 32, 16};
  for (int size : sizes) {
    window::UINT flags = window::LR_LOADFROMFILE | (size == 0 ? window::LR_DEFAULTSIZE : 0);
    if (window::HANDLE icon = window::LoadImage(0, found, window::IMAGE_ICON, size, size, flags)) return icon;
  }
  return 0;
}

window::HBITMAP LoadBitmapFile(const std::string& name) {
  std::string found = FileSystemPath(FindFileOnRunPath(name));
  if (found.empty()) return 0;
  return window::LoadImage(0, found, window::IMAGE_BITMAP, 0, 0, window::LR_LOADFROMFILE);
}

}  // namespace zep::kaz
