#pragma once
// A thread pool setting that only keeps its size and counts the changes.
#include "web/isapi/framework/interfaces.h"

namespace zep::web {

class FakePool final : public platform::ComObject<IThreadPoolConfig> {
 public:
  HRESULT SetSize(int threads) override {
    size = threads;
    ++sets;
    return platform::S_OK;
  }
  HRESULT GetSize(int* threads) override {
    *threads = size;
    return platform::S_OK;
  }
  HRESULT SetTimeout(uint32_t) override { return platform::S_OK; }
  HRESULT GetTimeout(uint32_t* ms) override {
    *ms = 0;
    return platform::S_OK;
  }
  int size = 5;
  int sets = 0;
};

}  // namespace zep::web
