#pragma once
// C$FILE: byte and line access to operating-system files through a control area that the
// program keeps. The descriptors it opened are kept in a table, and only those are used.
#include <cstddef>
#include <cstdint>

#include "engine/core/dope.h"

namespace zep::engine {

int32_t CFileRoutine(const char* name, uint16_t count, CobolDescriptor* arguments, int32_t initial);

// Descriptors C$FILE holds open (tests).
size_t CFileOpenCount();
// Closes every descriptor C$FILE holds (the end of a run).
void CloseCFiles();

}  // namespace zep::engine
