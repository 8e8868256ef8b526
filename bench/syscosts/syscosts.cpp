// The unit cost, in microseconds, of each system call the file rules make per operation,
// measured in DIR's file system on a file of about 20 MB:
//
//   bench_syscosts DIR
//
// Prints one line per kind, "KIND MICROSECONDS DESCRIPTION", each the median over 31 samples
// (after 5 samples of warm-up) of a batch's time per call: fcntl F_SETLK lock and unlock of a
// byte range (per call), F_GETLK, pwrite and pread of 4,096 bytes at a random 4 KB-aligned
// offset, an 80-byte pwrite at the end of the file (a sequential record's write), fdatasync after
// the file has grown by 8 blocks of 4 KB and one block was rewritten (a growth commit), fstat,
// and a 4 KB copy from a mapped page of the file (no call: a block read from a mapping).
// Measurements only: nothing here is asserted.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t kBlock = 4096;
constexpr size_t kBlocks = 5120;  // 20 MB
constexpr int kWarmUp = 5;
constexpr int kSamples = 31;

[[noreturn]] void Die(const char* what) {
  std::perror(what);
  std::exit(2);
}

// The median over the samples of the time per call of `calls` calls of `batch`, in microseconds;
// `prepare` runs before each sample, outside the time.
double Median(
    int calls, const std::function<void()>& batch, const std::function<void()>& prepare = [] {}) {
  std::vector<double> samples;
  for (int s = 0; s < kWarmUp + kSamples; ++s) {
    prepare();
    auto t0 = std::chrono::steady_clock::now();
    batch();
    double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    if (s >= kWarmUp) samples.push_back(us / calls);
  }
  std::nth_element(samples.begin(), samples.begin() + kSamples / 2, samples.end());
  return samples[kSamples / 2];
}

void Print(const char* kind, double us, const char* what) { std::printf("%-12s %9.3f  %s\n", kind, us, what); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_syscosts DIR\n");
    return 2;
  }
  const std::string path = std::string(argv[1]) + "/syscosts.dat";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) Die(path.c_str());
  std::vector<char> block(kBlock, 'b');
  for (size_t b = 0; b < kBlocks; ++b)
    if (::pwrite(fd, block.data(), kBlock, static_cast<off_t>(b * kBlock)) != static_cast<ssize_t>(kBlock))
      Die("pwrite");
  if (::fsync(fd) != 0) Die("fsync");

  std::mt19937_64 random(12345);
  auto blockAt = [&] { return static_cast<off_t>(random() % kBlocks * kBlock); };
  constexpr int kCalls = 1000;
  bool failed = false;
  auto check = [&](bool ok) { failed = failed || !ok; };

  auto lock = [&](short type, off_t at) {
    struct flock l {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = at;
    l.l_len = 1;
    return ::fcntl(fd, F_SETLK, &l) == 0;
  };
  Print("fcntl_setlk",
        Median(2 * kCalls,
               [&] {
                 for (int i = 0; i < kCalls; ++i) {
                   off_t at = 1000000 + i;
                   check(lock(F_WRLCK, at) && lock(F_UNLCK, at));
                 }
               }),
        "fcntl F_SETLK lock or unlock of a byte range (per call)");
  Print("fcntl_getlk",
        Median(kCalls,
               [&] {
                 for (int i = 0; i < kCalls; ++i) {
                   struct flock l {};
                   l.l_type = F_WRLCK;
                   l.l_whence = SEEK_SET;
                   l.l_start = 1000000 + i;
                   l.l_len = 1;
                   check(::fcntl(fd, F_GETLK, &l) == 0);
                 }
               }),
        "fcntl F_GETLK of a byte range");

  constexpr int kIoCalls = 200;
  Print("pwrite_4k",
        Median(kIoCalls,
               [&] {
                 for (int i = 0; i < kIoCalls; ++i)
                   check(::pwrite(fd, block.data(), kBlock, blockAt()) == static_cast<ssize_t>(kBlock));
               }),
        "pwrite of 4,096 bytes at a random 4 KB-aligned offset");
  Print("pread_4k",
        Median(kIoCalls,
               [&] {
                 for (int i = 0; i < kIoCalls; ++i)
                   check(::pread(fd, block.data(), kBlock, blockAt()) == static_cast<ssize_t>(kBlock));
               }),
        "pread of 4,096 bytes at a random 4 KB-aligned offset");

  // The records are appended past the 20 MB the other measurements use.
  off_t end = static_cast<off_t>(kBlocks * kBlock);
  Print("append_80",
        Median(kCalls,
               [&] {
                 for (int i = 0; i < kCalls; ++i, end += 80) check(::pwrite(fd, block.data(), 80, end) == 80);
               }),
        "pwrite of 80 bytes at the end of the file (a sequential record)");

  // Each sample grows the file by 8 blocks and rewrites one block, then times the fdatasync.
  end = (end + static_cast<off_t>(kBlock) - 1) / static_cast<off_t>(kBlock) * static_cast<off_t>(kBlock);
  Print("fdatasync",
        Median(
            1, [&] { check(::fdatasync(fd) == 0); },
            [&] {
              for (int b = 0; b < 8; ++b, end += kBlock)
                check(::pwrite(fd, block.data(), kBlock, end) == static_cast<ssize_t>(kBlock));
              check(::pwrite(fd, block.data(), kBlock, blockAt()) == static_cast<ssize_t>(kBlock));
            }),
        "fdatasync after the file grew by 8 blocks of 4 KB and one block was rewritten");

  Print("fstat",
        Median(kCalls,
               [&] {
                 struct stat st;
                 for (int i = 0; i < kCalls; ++i) check(::fstat(fd, &st) == 0);
               }),
        "fstat of the file");

  void* mapped = ::mmap(nullptr, kBlocks * kBlock, PROT_READ, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) Die("mmap");
  const char* pages = static_cast<const char*>(mapped);
  volatile char sink = 0;
  for (size_t b = 0; b < kBlocks; ++b) sink = sink + pages[b * kBlock];  // every page mapped in first
  Print("mapped_copy",
        Median(kCalls,
               [&] {
                 for (int i = 0; i < kCalls; ++i) {
                   std::memcpy(block.data(), pages + blockAt(), kBlock);
                   sink = sink + block[static_cast<size_t>(i) % kBlock];
                 }
               }),
        "4 KB copy from a mapped page of the file (no system call)");
  ::munmap(mapped, kBlocks * kBlock);
  ::close(fd);
  ::unlink(path.c_str());
  if (failed) {
    std::fprintf(stderr, "bench_syscosts: a call failed during the measurement\n");
    return 1;
  }
  return 0;
}
