// The time of one XML exchange (a request sent, the service program's response collected)
// with a ready service program, each session served by a session host of its own:
//
//   bench_hosting [EXCHANGES [SESSIONS]]
//
// For 1, 50 and 200 sessions at once (or SESSIONS alone), every session starts SVCMEM (it answers each request
// with its own bytes, reading and writing in memory), makes 20 exchanges to warm up, then
// EXCHANGES exchanges (default 200) one after the other; all sessions run at the same time.
// Prints the median and the 99th percentile of every exchange's time beside the aim.
// Measurements only: nothing here is asserted.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "hosting/rpc/session_host.h"

namespace {

using namespace zep;
using hosting::rpc::SessionHost;
using platform::BSTR;
using platform::HRESULT;

constexpr int kWarmUp = 20;

BSTR Text(const std::string& t) { return platform::SysAllocStringByteLen(t.data(), static_cast<uint32_t>(t.size())); }

// One exchange: the request, then function 11 while the response is pending. True when the
// response is the request's bytes.
bool Exchange(SessionHost* host, const std::string& request) {
  BSTR in = Text(request);
  BSTR out = nullptr;
  int32_t disposition = 0;
  HRESULT hr = host->ProcessXMLExchange(1, 5000, in, &out, nullptr, &disposition);
  for (int i = 0; hr == platform::E_PENDING && i < 20; ++i) {
    platform::SysFreeString(out);
    out = nullptr;
    hr = host->ProcessXMLExchange(11, 5000, nullptr, &out, nullptr, &disposition);
  }
  const bool good = hr == platform::S_OK && out != nullptr &&
                    std::string(out, platform::SysStringByteLen(out)) == request;
  platform::SysFreeString(in);
  platform::SysFreeString(out);
  return good;
}

struct Round {
  std::vector<double> microseconds;
  int failures = 0;
};

Round Run(int sessions, int exchanges) {
  std::vector<std::vector<double>> times(static_cast<size_t>(sessions));
  std::atomic<int> failures{0};
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int s = 0; s < sessions; ++s) {
    threads.emplace_back([&, s] {
      hosting::rpc::SpawnOptions options;
      options.zephostPath = std::string(ZEP_BENCH_BIN_DIR) + "/zephost";
      options.environment = {std::string("RUNPATH=") + ZEP_BENCH_PROGRAMS};
      SessionHost* raw = nullptr;
      bool started = SessionHost::Spawn(options, &raw) == platform::S_OK;
      platform::ComPtr<SessionHost> host(raw);
      BSTR command = Text("SVCMEM");
      started = started && host->BeginISAPISession(s, sessions) == platform::S_OK &&
                host->RunCommandAsync(command) == platform::S_OK;
      platform::SysFreeString(command);
      const std::string request = "<?xml version=\"1.0\"?><request><field name=\"session\">" + std::to_string(s) +
                                  "</field></request>";
      for (int i = 0; started && i < kWarmUp; ++i) started = Exchange(host.get(), request);
      if (!started) ++failures;
      ++ready;
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; started && i < exchanges; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const bool good = Exchange(host.get(), request);
        const auto t1 = std::chrono::steady_clock::now();
        if (!good) {
          ++failures;
          break;
        }
        times[static_cast<size_t>(s)].push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      }
      if (host) host->ProcessXMLExchange(-50, 0, nullptr, nullptr, nullptr, nullptr);
    });
  }
  while (ready.load() < sessions) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  go = true;
  for (auto& t : threads) t.join();
  Round round;
  for (auto& v : times) round.microseconds.insert(round.microseconds.end(), v.begin(), v.end());
  round.failures = failures.load();
  return round;
}

double Percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t at = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[at];
}

}  // namespace

int main(int argc, char** argv) {
  const int exchanges = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  std::vector<int> counts{1, 50, 200};
  if (argc > 2) counts = {std::max(1, std::atoi(argv[2]))};
  std::printf("%-9s %10s %10s %10s  %s\n", "sessions", "exchanges", "p50 ms", "p99 ms", "aim");
  for (int sessions : counts) {
    Round r = Run(sessions, exchanges);
    const size_t count = r.microseconds.size();
    const double p50 = Percentile(r.microseconds, 0.50) / 1000;
    const double p99 = Percentile(r.microseconds, 0.99) / 1000;
    const char* aim = sessions == 1    ? "well under 1 ms on an idle session"
                      : sessions == 50 ? "p99 below 2 ms"
                                       : "(no aim)";
    std::printf("%-9d %10zu %10.3f %10.3f  %s", sessions, count, p50, p99, aim);
    if (r.failures != 0) std::printf("  (%d sessions failed)", r.failures);
    std::printf("\n");
    std::fflush(stdout);
  }
  return 0;
}
