// The SYNC extension: 64-bit counters, the triggers that watch them, Await
// blocks, alarms, and the SERVERTIME system counter.
#pragma once

#include <cstdint>

#include "core/os/client.h"

// A signed 64-bit value as two words, high (signed) then low; on the wire
// the high word comes first.
struct SyncValue {
  int32_t hi;
  uint32_t lo;
};

inline int64_t SyncValueToInt64(SyncValue v) {
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(v.hi)) << 32) | v.lo);
}
inline SyncValue SyncValueFromInt64(int64_t n) {
  auto u = static_cast<uint64_t>(n);
  return SyncValue{static_cast<int32_t>(static_cast<uint32_t>(u >> 32)), static_cast<uint32_t>(u)};
}
inline int SyncValueCompare(SyncValue a, SyncValue b) {
  if (a.hi != b.hi) return a.hi < b.hi ? -1 : 1;
  if (a.lo != b.lo) return a.lo < b.lo ? -1 : 1;
  return 0;
}
// false on overflow; *out is then left alone.
bool SyncValueAdd(SyncValue a, SyncValue b, SyncValue* out);
bool SyncValueSubtract(SyncValue a, SyncValue b, SyncValue* out);

constexpr SyncValue kSyncMaxValue{0x7FFFFFFF, 0xFFFFFFFFu};
constexpr SyncValue kSyncMinValue{static_cast<int32_t>(0x80000000u), 0};

enum : int { SyncAbsolute = 0, SyncRelative = 1 };
enum : int {
  SyncPositiveTransition = 0,
  SyncNegativeTransition = 1,
  SyncPositiveComparison = 2,
  SyncNegativeComparison = 3,
};
// System-counter kinds: how the value may move.
enum : int { SyncNeverChanges = 0, SyncNeverIncreases = 1, SyncNeverDecreases = 2, SyncUnrestricted = 3 };
enum : int { SyncAlarmActive = 0, SyncAlarmInactive = 1, SyncAlarmDestroyed = 2 };

struct SyncTrigger;
struct SyncCounter;

struct SyncTriggerNode {
  SyncTrigger* trigger;
  SyncTriggerNode* next;
  SyncTriggerNode* prev;
};

struct SyncSystemCounter {
  const char* name;
  SyncValue resolution;
  SyncValue upper;  // the nearest test value above the counter's value
  SyncValue lower;
  int counterType;
  void (*queryValue)(SyncCounter* counter, SyncValue* out);
  // Either bracket may be null: unchanged.
  void (*bracket)(SyncCounter* counter, const SyncValue* lower, const SyncValue* upper);
  bool bracketsStale;  // to be computed once a run of firings ends
};

struct SyncCounter {
  ClientRecord* client;  // null for a system counter
  uint32_t id;
  SyncValue value;
  SyncTriggerNode* triggers;  // newest first
  bool beingDestroyed;
  SyncSystemCounter* system;
};

// The first member of every alarm and await entry, so that a trigger
// pointer leads to its record.
struct SyncTrigger {
  SyncCounter* counter;
  SyncValue waitValue;
  int valueType;
  int testType;
  SyncValue testValue;
  bool (*check)(SyncTrigger* trigger, SyncValue oldValue);
  void (*fired)(SyncTrigger* trigger);
  void (*counterDestroyed)(SyncTrigger* trigger);
  SyncTriggerNode* node;  // its place on its counter's list, none when off it
  int heldAt;             // 1 + its place among a change's holding triggers
  // The client whose share of the server a firing takes, and how much (the
  // events it writes); none for a trigger that costs next to nothing.
  ClientRecord* chargedTo;
  uint32_t cost;
  // A trigger that held while its client's share was spent waits here to
  // fire at the next round of the wait.
  bool pending;
  SyncTrigger* prevPending;
  SyncTrigger* nextPending;
};

// The trigger tests (a trigger without a counter always holds).
bool SyncTestPositiveTransition(SyncTrigger* trigger, SyncValue oldValue);
bool SyncTestNegativeTransition(SyncTrigger* trigger, SyncValue oldValue);
bool SyncTestPositiveComparison(SyncTrigger* trigger, SyncValue oldValue);
bool SyncTestNegativeComparison(SyncTrigger* trigger, SyncValue oldValue);

// Reads the 32-bit millisecond clock into a 64-bit one: the high word
// counts the wraps of the low one.
void SyncAdvanceClock(SyncValue* clock, uint32_t millis);

void RegisterSyncExtension();
