/*
 * Runs queued work on threads that sleep on one condition variable, with the queue, flags and
 * counters under one mutex. Queue appends an item and wakes one thread; ThreadMain takes the
 * oldest item and runs it with the mutex released. Queue and SetSize are refused until Initialize
 * has succeeded and again once Shutdown begins. Shutdown lets the queue drain and joins the
 * threads, after which the pool can be initialized again.
 */
#include "web/isapi/framework/thread_pool.h"

namespace zep::web {

HRESULT ThreadPool::Initialize(int threads, Hooks hooks) {
  // hardware_concurrency may report 0, which counts as one processor and gives 2 threads; 8
  // processors give 16.
  if (threads <= 0) threads = 2 * static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::lock_guard lock(mutex_);
  if (started_) return platform::E_UNEXPECTED;
  hooks_ = std::move(hooks);
  started_ = true;
  stopping_ = false;
  size_ = threads;
  for (int i = 0; i < threads; ++i) StartThreadLocked();
  return platform::S_OK;
}

// The caller holds the mutex, so a new thread can run its attach hook but not yet look at the
// queue.
void ThreadPool::StartThreadLocked() {
  ++running_;
  threads_.emplace_back([this] { ThreadMain(); });
}

void ThreadPool::ThreadMain() {
  bool attached = !hooks_.attach || hooks_.attach();
  std::unique_lock lock(mutex_);
  while (attached) {
    wake_.wait(lock, [this] { return !queue_.empty() || stopping_ || toEnd_ > 0; });
    // Tested before the queue, so a shrinking pool loses threads even while work is waiting; those
    // that stay run it.
    if (toEnd_ > 0) {
      --toEnd_;
      break;
    }
    if (queue_.empty()) break;  // stopping, and nothing is left to run
    Work work = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    work();
    lock.lock();
  }
  lock.unlock();
  if (attached && hooks_.terminate) hooks_.terminate();
}

void ThreadPool::Shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    if (!started_) return;
    stopping_ = true;
  }
  wake_.notify_all();
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  // Joined with the mutex free, since workers need it to fetch the remaining items. A work item
  // must not call Shutdown, as its thread would join itself.
  for (auto& t : threads) t.join();
  std::lock_guard lock(mutex_);
  started_ = false;
  running_ = size_ = toEnd_ = 0;
}

bool ThreadPool::Queue(Work work) {
  {
    std::lock_guard lock(mutex_);
    if (!started_ || stopping_) return false;
    queue_.push_back(std::move(work));
  }
  wake_.notify_one();
  return true;
}

bool ThreadPool::Running() {
  std::lock_guard lock(mutex_);
  return started_ && !stopping_;
}

HRESULT ThreadPool::QueryInterface(const IID& iid, void** object) {
  if (!object) return platform::E_POINTER;
  *object = nullptr;
  if (iid != IUnknown::kIid && iid != IThreadPoolConfig::kIid) return platform::E_NOINTERFACE;
  *object = static_cast<IThreadPoolConfig*>(this);
  return platform::S_OK;
}

HRESULT ThreadPool::SetSize(int threads) {
  if (threads <= 0) return platform::E_INVALIDARG;
  {
    std::lock_guard lock(mutex_);
    if (!started_ || stopping_) return platform::E_UNEXPECTED;
    while (running_ < threads) StartThreadLocked();
    if (running_ > threads) {
      // From 8 to 3, toEnd_ grows by 5 and running_ becomes 3 at once, though busy threads leave
      // only after their current item.
      toEnd_ += running_ - threads;
      running_ = threads;
    }
    size_ = threads;
  }
  wake_.notify_all();
  return platform::S_OK;
}

HRESULT ThreadPool::GetSize(int* threads) {
  if (!threads) return platform::E_POINTER;
  std::lock_guard lock(mutex_);
  *threads = size_;
  return platform::S_OK;
}

HRESULT ThreadPool::SetTimeout(uint32_t milliseconds) {
  std::lock_guard lock(mutex_);
  timeoutMs_ = milliseconds;
  return platform::S_OK;
}

HRESULT ThreadPool::GetTimeout(uint32_t* milliseconds) {
  if (!milliseconds) return platform::E_POINTER;
  std::lock_guard lock(mutex_);
  *milliseconds = timeoutMs_;
  return platform::S_OK;
}

void* ThreadPool::CurrentWorkerData(int) { return nullptr; }

}  // namespace zep::web
