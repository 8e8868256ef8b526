#pragma once
// The I/O tallies of a service program, a session or the whole run: an object embedded in its
// owner (its references are counted, and it lives as long as the owner does).
#include <atomic>
#include <mutex>
#include <vector>

#include "web/isapi/zep_interfaces.h"

namespace zep::web {

class CKVHistIO final : public IKVHistIO {
 public:
  static constexpr size_t kTallyCount = 19;

  HRESULT QueryInterface(const platform::IID& iid, void** object) override;
  uint32_t AddRef() override { return refs_.fetch_add(1) + 1; }
  uint32_t Release() override { return refs_.fetch_sub(1) - 1; }

  // "- - -" with fewer than 19 tallies, else three sums of tallies separated by spaces.
  std::string* FormatTallies(std::string* text) override;
  HRESULT CopyTallies(int32_t* buffer, uint32_t* count) override;

  void SetTallies(std::vector<int32_t> tallies);
  // Adds another object's tallies: an empty object takes a copy, otherwise each tally below
  // the shorter count is increased by the other's.
  void AddTallies(IKVHistIO* other);

 private:
  std::atomic<uint32_t> refs_{0};
  std::mutex mutex_;
  std::vector<int32_t> tallies_;
};

}  // namespace zep::web
