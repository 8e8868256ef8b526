#pragma once
#include <string>

namespace zep::platform {

// Full path of the running program's image (what a host reports as its own module path).
std::string ProcessImagePath();

// Full path of the image (program or shared library) that holds the address, with symbolic
// links resolved; "" when no image holds it.
std::string ImagePathOf(const void* address);

// Directory part of a path, without the trailing separator ("." when there is none).
std::string DirectoryOf(const std::string& path);

}  // namespace zep::platform
