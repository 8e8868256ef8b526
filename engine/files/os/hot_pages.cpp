#include "engine/files/os/hot_pages.h"

#include <new>

namespace zep::engine {

bool HotPages::CopyInto(uint64_t page) {
  if (!slots_) {
    slots_.reset(new (std::nothrow) Slot[kSlots]);
    if (!slots_) return false;
  }
  // Slots taken in this interval lie in runs from their home; a slot of an earlier one is free.
  uint32_t at = static_cast<uint32_t>((page * 0x9E3779B97F4A7C15ull) >> 52) & (kSlots - 1);
  for (uint32_t probe = 0; probe < kProbes; ++probe, at = (at + 1) & (kSlots - 1)) {
    Slot& slot = slots_[at];
    if (slot.interval != interval_) {
      slot = Slot{page, interval_, 1};
      return false;
    }
    if (slot.page == page) {
      if (slot.writes >= kWritesBeforeCopy) return true;
      ++slot.writes;
      return false;
    }
  }
  return false;
}

void HotPages::StartInterval() {
  if (++interval_ == 0) {
    // Slots of interval 0 would pass for taken: after four thousand million barriers the table
    // starts afresh.
    if (slots_) {
      for (uint32_t i = 0; i < kSlots; ++i) slots_[i] = Slot{};
    }
    interval_ = 1;
  }
}

void HotPages::Reset() {
  slots_.reset();
  interval_ = 1;
}

}  // namespace zep::engine
