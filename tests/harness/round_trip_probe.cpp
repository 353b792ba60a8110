/*
 * Measures how quickly a server answers one idle client. A thread sends the same request over and
 * over and times each answer, subtracting the growth in run-queue wait of its own thread and of
 * the server's main thread. It appends to plain members, so Stop joins it before sorting and
 * summarising them; meanwhile other threads watch just the atomic count and flags.
 */
#include "round_trip_probe.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace xt_harness {

namespace {

// Nanoseconds a thread has spent runnable but waiting for a processor (the
// second field of its schedstat), or 0 where the kernel does not say.
class RunQueueWait {
 public:
  explicit RunQueueWait(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~RunQueueWait() {
    if (fd_ >= 0) close(fd_);
  }
  uint64_t Read() const {
    char buf[96];
    // Reading at offset 0 each time lets one descriptor serve the whole run.
    ssize_t n = fd_ >= 0 ? pread(fd_, buf, sizeof buf - 1, 0) : -1;
    if (n <= 0) return 0;
    buf[n] = 0;
    char* end = nullptr;
    // This first parse just moves `end` past the first number.
    std::strtoull(buf, &end, 10);
    return std::strtoull(end, nullptr, 10);
  }

 private:
  int fd_;
};

double Percentile(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return 0;
  // Nearest rank, counted from 1: with 10 values, 0.5 gives rank 5 (index 4) and 0.99 gives
  // ceil(9.9) = 10 (index 9).
  size_t k = static_cast<size_t>(std::ceil(q * static_cast<double>(sorted.size())));
  return sorted[std::min(sorted.size() - 1, k ? k - 1 : 0)];
}

}  // namespace

std::string RoundTripStats::Describe() const {
  char buf[200];
  std::snprintf(buf, sizeof buf, "%zu round trips%s: p50 %.1f ms, p99 %.1f ms, max %.1f ms (%.1f ms by the clock)",
                trips, answered ? "" : ", the last unanswered", p50Ms, p99Ms, maxMs, rawMaxMs);
  return buf;
}

std::string StallFault(const RoundTripStats& s, double p99Ms, double maxMs, size_t minTrips) {
  if (!s.answered || s.trips < minTrips || s.p99Ms > p99Ms || s.maxMs > maxMs) return s.Describe();
  return {};
}

RoundTripProbe::RoundTripProbe(int display, pid_t serverPid, int pauseMs)
    : x_(display), serverPid_(serverPid), pauseMs_(pauseMs) {
  connected_ = x_.Handshake() == 1;
}

RoundTripProbe::~RoundTripProbe() {
  // Destroying a std::thread that is still joinable would terminate the process.
  if (thread_.joinable()) Stop();
}

void RoundTripProbe::Start() {
  if (!connected_ || thread_.joinable()) return;
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
}

RoundTripStats RoundTripProbe::Stop() {
  // Fewer trips than StallFault asks for would fail however fast they were.
  WaitForTrips(10);
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  RoundTripStats s;
  std::vector<double> sorted = trips_;
  std::sort(sorted.begin(), sorted.end());
  s.trips = sorted.size();
  // A probe that never connected has no trips and counts as unanswered.
  s.answered = connected_ && !lost_;
  s.p50Ms = Percentile(sorted, 0.5);
  s.p99Ms = Percentile(sorted, 0.99);
  s.maxMs = sorted.empty() ? 0 : sorted.back();
  s.rawMaxMs = rawMax_;
  return s;
}

void RoundTripProbe::WaitForTrips(size_t trips, int maxMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
  // Gives up early when the thread is not running or a trip was lost, as the count can no longer
  // grow.
  while (thread_.joinable() && !lost_ && made_.load(std::memory_order_acquire) < trips &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void RoundTripProbe::Run() {
  // Opened here because the thread id must be the probe thread's own.
  RunQueueWait self("/proc/self/task/" + std::to_string(syscall(SYS_gettid)) + "/schedstat");
  RunQueueWait server("/proc/" + std::to_string(serverPid_) + "/task/" + std::to_string(serverPid_) + "/schedstat");
  const std::vector<uint8_t> request = x_.Request(43, 0, {});
  std::vector<uint8_t> reply;
  while (!stop_) {
    uint64_t waited = self.Read() + server.Read();
    auto t0 = std::chrono::steady_clock::now();
    if (!x_.Send(request) || !x_.ReadReplyOrError(reply, 10000)) {
      // The failed trip is not added to the times; this flag alone reports it.
      lost_ = true;
      return;
    }
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // Nanoseconds to milliseconds: a 12 ms trip during which the counters grew by 3,000,000 counts
    // as 9 ms.
    double host = static_cast<double>(self.Read() + server.Read() - waited) / 1e6;
    rawMax_ = std::max(rawMax_, ms);
    // The two threads' waits can overlap, so their sum may exceed the elapsed time.
    trips_.push_back(std::max(0.0, ms - host));
    made_.store(trips_.size(), std::memory_order_release);
    x_.events.clear();
    if (pauseMs_) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs_));
  }
}

}  // namespace xt_harness
