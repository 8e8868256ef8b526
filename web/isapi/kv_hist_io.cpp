#include "web/isapi/kv_hist_io.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>

namespace zep::web {

HRESULT CKVHistIO::QueryInterface(const platform::IID& iid, void** object) {
  if (!object) return platform::E_POINTER;
  *object = nullptr;
  if (iid != IUnknown::kIid && iid != IKVHistIO::kIid) return platform::E_NOINTERFACE;
  *object = static_cast<IKVHistIO*>(this);
  AddRef();
  return platform::S_OK;
}

std::string* CKVHistIO::FormatTallies(std::string* text) {
  if (!text) return text;
  std::lock_guard lock(mutex_);
  if (tallies_.size() < kTallyCount) {
    *text = "- - -";
    return text;
  }
  // The sums are taken in 64 bits: six 32-bit counts of a long session can pass 2^31, and a
  // 32-bit sum would then write a negative count into the log.
  auto sum = [this](std::initializer_list<int> at) {
    int64_t total = 0;
    for (int i : at) total += tallies_[static_cast<size_t>(i)];
    return std::to_string(total);
  };
  *text = sum({1}) + " " + sum({9, 18, 10}) + " " + sum({6, 15, 5, 14, 12, 11});
  return text;
}

HRESULT CKVHistIO::CopyTallies(int32_t* buffer, uint32_t* count) {
  if (!count) return platform::E_POINTER;
  std::lock_guard lock(mutex_);
  size_t fits = buffer ? std::min<size_t>(*count, tallies_.size()) : 0;
  std::copy_n(tallies_.begin(), fits, buffer);
  *count = static_cast<uint32_t>(tallies_.size());
  return platform::S_OK;
}

void CKVHistIO::SetTallies(std::vector<int32_t> tallies) {
  std::lock_guard lock(mutex_);
  tallies_ = std::move(tallies);
}

void CKVHistIO::AddTallies(IKVHistIO* other) {
  if (!other || other == this) return;
  uint32_t count = 0;
  if (platform::Failed(other->CopyTallies(nullptr, &count))) return;
  std::vector<int32_t> theirs(count);
  if (platform::Failed(other->CopyTallies(theirs.data(), &count))) return;
  theirs.resize(std::min<size_t>(count, theirs.size()));
  std::lock_guard lock(mutex_);
  if (tallies_.empty()) {
    tallies_ = std::move(theirs);
    return;
  }
  size_t both = std::min(tallies_.size(), theirs.size());
  // Each tally stays a 32-bit count: a sum past its range stops at the range's end instead of
  // turning round to the other sign.
  for (size_t i = 0; i < both; ++i) {
    int64_t total = int64_t{tallies_[i]} + theirs[i];
    tallies_[i] = static_cast<int32_t>(std::clamp<int64_t>(total, INT32_MIN, INT32_MAX));
  }
}

}  // namespace zep::web
