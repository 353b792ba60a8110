// A busy client and an idle one, for the fairness checks and benchmarks: the
// busy one sends a long run of requests without replies, the idle one makes
// round trips meanwhile.
#pragma once

#include <cstdint>
#include <vector>

#include "rawx.h"

namespace xt_harness {

// Creates and maps an InputOutput child of the root, w by h at (10, 10);
// returns its ID (the next of `x`'s IDs from `*nextId`) or 0.
uint32_t MapChildWindow(RawX& x, uint32_t* nextId, int w, int h);
// `count` PolyFillRectangle requests of one w by h rectangle each, drawn on
// a mapped window of `x` with a GC of its own (both made here); empty when
// the setup failed.
std::vector<uint8_t> FillFlood(RawX& x, uint32_t* nextId, int count, int w, int h);
// GetInputFocus: the cheapest round trip.
std::vector<uint8_t> GetInputFocusRequest(const RawX& x);

struct RaceResult {
  bool runWritten = false;   // busy's whole run went into its socket at once
  bool floodSeen = false;    // idle saw the flood's first request served
  bool idleAnswered = false; // idle's round trip came back
  bool busyFirst = false;    // busy had its reply already by then
};
// Busy's run is a ChangeProperty on the root (which idle watches), then
// `flood`, then a GetInputFocus; it is written while idle holds a server
// grab, so it must fit in the socket (some 150 KB). Once the property
// change reaches idle (the flood is being served), idle sends its own
// GetInputFocus.
RaceResult RaceRoundTrips(RawX& busy, RawX& idle, const std::vector<uint8_t>& flood, int timeoutMs = 120000);

}  // namespace xt_harness
