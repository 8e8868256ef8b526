/*
 * Keeps the process's one settings object, created on first use.
 */
#include "engine/files/sort/sort_settings.h"

namespace zep::engine {

SortSettings& TheSortSettings() {
  static SortSettings settings;
  return settings;
}

}  // namespace zep::engine
