#pragma once
#include <string>

namespace zep::platform {

// Full path of the running program's image (what a host reports as its own module path).
std::string ProcessImagePath();

// Full path of the image (program or shared library) that holds the address, with symbolic
// links resolved; "" when no image holds it.
std::string ImagePathOf(const void* address);

// Whether the process runs with the rights of the system's administrator (as root).
bool ProcessRunsElevated();

// Directory part of a path, without the trailing separator ("." when there is none).
std::string DirectoryOf(const std::string& path);

// Has the C heap keep freed memory at its top for reuse (up to 32 MiB) instead of handing it
// back to the system after each large free: the file layer frees and allocates index nodes of
// tens of kilobytes per update, and each return costs the system calls and page faults of
// taking the memory again. Allocations of 4 MiB and more still come from and go back to the
// system at once. For the runtime's own programs; a host of the engine keeps its own settings.
void KeepHeapForReuse();

}  // namespace zep::platform
