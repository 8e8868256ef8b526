#pragma once
// The extension's request queue and its pool of worker threads. The pool's size can be read
// and changed while it runs (IThreadPoolConfig); each new thread first runs the attach hook
// and each ending thread the terminate hook.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "web/isapi/framework/interfaces.h"

namespace zep::web {

class ThreadPool final : public IThreadPoolConfig {
 public:
  using Work = std::function<void()>;
  struct Hooks {
    std::function<bool()> attach;     // false: the thread ends at once
    std::function<void()> terminate;  // after the thread's last work item
  };

  ThreadPool() = default;
  ~ThreadPool() { Shutdown(); }
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Starts threads threads (the framework's default: two per processor when threads is 0).
  HRESULT Initialize(int threads, Hooks hooks);
  // Runs what is queued, then ends every thread.
  void Shutdown();
  // Queues work; false when the pool is not running.
  bool Queue(Work work);
  bool Running();

  // Held by its owner: references are not counted.
  HRESULT QueryInterface(const IID& iid, void** object) override;
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  HRESULT SetSize(int threads) override;
  HRESULT GetSize(int* threads) override;
  HRESULT SetTimeout(uint32_t milliseconds) override;
  HRESULT GetTimeout(uint32_t* milliseconds) override;

  // The calling thread's worker data item, or null (the plain worker hands out none).
  static void* CurrentWorkerData(int item);

 private:
  void StartThreadLocked();
  void ThreadMain();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Work> queue_;
  std::vector<std::thread> threads_;
  Hooks hooks_;
  int size_ = 0;     // the size asked for
  int running_ = 0;  // threads started and not told to end
  int toEnd_ = 0;    // threads to end when the pool shrinks
  bool started_ = false;
  bool stopping_ = false;
  uint32_t timeoutMs_ = 36000000;
};

}  // namespace zep::web
