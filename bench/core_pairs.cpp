// How far apart two processor cores are: the round trip of one cache line
// between a thread on each, in nanoseconds.
//
//   bench_core_pairs A B [A B ...]     prints "A-B NS" for each pair
//
// On a virtual machine two cores the guest sees as neighbours may sit on
// host cores that share a cache (about 100 ns here) or not (about 450 ns),
// and the host moves them from one to the other while a benchmark runs. A
// server and its client exchanging large requests through the kernel run at
// about twice the rate when their cores share a cache, so x11perf-compare.sh
// (--pairs) measures each server's core against the client's core before
// every run.
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

bool Pin(pthread_t t, int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return pthread_setaffinity_np(t, sizeof set, &set) == 0;
}

struct alignas(64) Line {
  std::atomic<long> value{0};
};

// The mean over 40000 round trips: about 20 ms on distant cores.
double RoundTripNs(int a, int b) {
  constexpr long kRounds = 40000;
  Line line;
  bool pinned = true;
  std::thread other([&] {
    for (long i = 0; i < kRounds; i++) {
      while (line.value.load(std::memory_order_acquire) != 2 * i + 1) {
      }
      line.value.store(2 * i + 2, std::memory_order_release);
    }
  });
  pinned = Pin(other.native_handle(), b);
  cpu_set_t saved;
  sched_getaffinity(0, sizeof saved, &saved);
  pinned = Pin(pthread_self(), a) && pinned;
  auto t0 = std::chrono::steady_clock::now();
  for (long i = 0; i < kRounds; i++) {
    line.value.store(2 * i + 1, std::memory_order_release);
    while (line.value.load(std::memory_order_acquire) != 2 * i + 2) {
    }
  }
  auto t1 = std::chrono::steady_clock::now();
  other.join();
  sched_setaffinity(0, sizeof saved, &saved);
  if (!pinned) return -1;
  return std::chrono::duration<double, std::nano>(t1 - t0).count() / kRounds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (argc - 1) % 2 != 0) {
    std::fprintf(stderr, "usage: %s A B [A B ...]\n", argv[0]);
    return 2;
  }
  int status = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    int a = std::atoi(argv[i]), b = std::atoi(argv[i + 1]);
    // Two spinning threads on one core would hand the line over once a
    // time slice.
    double ns = a == b ? -1 : RoundTripNs(a, b);
    if (ns < 0) {
      std::fprintf(stderr, "cannot run on cores %d and %d\n", a, b);
      status = 1;
      continue;
    }
    std::printf("%d-%d %.0f\n", a, b, ns);
  }
  return status;
}
