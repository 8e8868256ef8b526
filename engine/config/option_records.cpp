#include "engine/config/option_records.h"

// Placeholder bodies; the record processor follows.
namespace zep::engine {
RuntimeOptionSettings& RuntimeOptions() { static RuntimeOptionSettings s; return s; }
ListItem* RuntimeOptionList() { static ListItem head{&head, &head, kListHeadFlag}; return &head; }
OptionEntry* NewOptionEntry(size_t, uint16_t) { return nullptr; }
OptionEntry* AddOptionEntry(size_t, uint16_t, const char*, bool) { return nullptr; }
OptionEntry* FindOptionEntry(ListItem*, uint16_t) { return nullptr; }
OptionEntry* FindRuntimeOption(uint16_t) { return nullptr; }
void FreeRuntimeOptions() {}
bool ProcessOptionRecords(const uint8_t*, size_t) { return false; }
void ShowBanner() {}
void ShowUsage() {}
void ShowOptionError(const char*, char) {}
void ReportConfigurationError(uint32_t, uint32_t, uint32_t, const char*, size_t, int) {}
void ResetBannerShown() {}
}  // namespace zep::engine
