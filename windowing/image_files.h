#pragma once
// Files the program names, found as given or along RUNPATH, and the icons and bitmaps loaded
// from them.
#include <string>

#include "platform/window/types.h"

namespace zep::kaz {

// A program's file name for the file system: the platform's "\" becomes "/".
std::string FileSystemPath(const std::string& name);
// The name when it opens as given, else the first RUNPATH directory (split at ";" or ":")
// in which it opens, joined with the name; empty when none.
std::string FindFileOnRunPath(const std::string& name);
// An icon from the found file at the default size, else at 32 x 32, else at 16 x 16; 0 when
// none loads.
window::HICON LoadIconFile(const std::string& name);
// A bitmap from the found file at its own size; 0 when it cannot be read.
window::HBITMAP LoadBitmapFile(const std::string& name);

}  // namespace zep::kaz
