// The round trips of an idle client while other clients misbehave: a
// thread of its own makes one GetInputFocus round trip after another and
// times each. A trip is counted without the time the probe's thread or the
// server's main thread spent waiting for a processor, so that a loaded host
// does not pass for a stalled server; only the server's own work (or its
// waiting for something other than a processor) makes a trip slow.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rawx.h"

namespace xt_harness {

struct RoundTripStats {
  size_t trips = 0;
  bool answered = true;  // no trip went unanswered, the connection stayed
  double p50Ms = 0, p99Ms = 0, maxMs = 0;
  double rawMaxMs = 0;  // the longest trip as the clock saw it
  std::string Describe() const;
};

// Why the trips do not meet the bounds (at least `minTrips` trips, every
// one answered, 99% within `p99Ms` and none over `maxMs`); empty when they
// do.
std::string StallFault(const RoundTripStats& s, double p99Ms = 50, double maxMs = 200, size_t minTrips = 10);

class RoundTripProbe {
 public:
  // Connects (and completes the set-up) at once; the trips begin with
  // Start, so that the probe can be connected before a server grab.
  RoundTripProbe(int display, pid_t serverPid, int pauseMs = 2);
  ~RoundTripProbe();
  RoundTripProbe(const RoundTripProbe&) = delete;
  RoundTripProbe& operator=(const RoundTripProbe&) = delete;

  bool connected() const { return connected_; }
  void Start();
  // Ends the trips (the one in flight is waited for, up to its time-out),
  // once at least ten have been made or three seconds have passed.
  RoundTripStats Stop();
  // Waits until the probe has made at least `trips` round trips since its
  // start, or `maxMs` have passed (a loaded host gives the probe's thread
  // few turns, so a fixed pause can end the probe with too few trips).
  void WaitForTrips(size_t trips, int maxMs = 3000);

 private:
  void Run();

  RawX x_;
  pid_t serverPid_;
  int pauseMs_;
  bool connected_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<double> trips_;
  std::atomic<size_t> made_{0};
  double rawMax_ = 0;
  std::atomic<bool> lost_{false};
};

}  // namespace xt_harness
