// SYNC counters and triggers: 64-bit values, the trigger lists of
// counters, the brackets of system counters, and the SERVERTIME counter
// with the wait hooks that watch its nearest test value.
#include <cstring>

#include "core/protocol/dispatch.h"
#include "core/os/client.h"
#include "core/os/wait.h"
#include "core/os/xalloc.h"
#include "core/protocol/resource.h"
#include "core/os/xproto.h"
#include "ext/sync/sync.h"
#include "ext/sync/sync_internal.h"

SyncCounter** SyncSystemCounters = nullptr;
int SyncSystemCounterCount = 0;
ResourceType SyncCounterType = 0;
uint32_t SyncCounterTypeGeneration = 0;

namespace {

// SERVERTIME: its clock, its counter, the upper bracket it waits for (in
// the counter's system record) and the timer that ends a wait for it.
SyncValue gServerTimeClock{0, 0};
SyncCounter* gServerTimeCounter = nullptr;
const SyncValue* gServerTimeBracket = nullptr;
ServerTimer* gServerTimeWake = nullptr;

}  // namespace

bool SyncValueAdd(SyncValue a, SyncValue b, SyncValue* out) {
  int64_t r;
  if (__builtin_add_overflow(SyncValueToInt64(a), SyncValueToInt64(b), &r)) return false;
  *out = SyncValueFromInt64(r);
  return true;
}

bool SyncValueSubtract(SyncValue a, SyncValue b, SyncValue* out) {
  int64_t r;
  if (__builtin_sub_overflow(SyncValueToInt64(a), SyncValueToInt64(b), &r)) return false;
  *out = SyncValueFromInt64(r);
  return true;
}

bool SyncTestPositiveTransition(SyncTrigger* t, SyncValue old) {
  return !t->counter ||
         (SyncValueCompare(old, t->testValue) < 0 && SyncValueCompare(t->counter->value, t->testValue) >= 0);
}

bool SyncTestNegativeTransition(SyncTrigger* t, SyncValue old) {
  return !t->counter ||
         (SyncValueCompare(old, t->testValue) > 0 && SyncValueCompare(t->counter->value, t->testValue) <= 0);
}

bool SyncTestPositiveComparison(SyncTrigger* t, SyncValue) {
  return !t->counter || SyncValueCompare(t->counter->value, t->testValue) >= 0;
}

bool SyncTestNegativeComparison(SyncTrigger* t, SyncValue) {
  return !t->counter || SyncValueCompare(t->counter->value, t->testValue) <= 0;
}

SyncCheckProc SyncCheckForTestType(int testType) {
  switch (testType) {
    case SyncPositiveTransition: return SyncTestPositiveTransition;
    case SyncNegativeTransition: return SyncTestNegativeTransition;
    case SyncPositiveComparison: return SyncTestPositiveComparison;
    case SyncNegativeComparison: return SyncTestNegativeComparison;
  }
  return nullptr;
}

void SyncAdvanceClock(SyncValue* clock, uint32_t millis) {
  if (millis < clock->lo) clock->hi++;
  clock->lo = millis;
}

namespace {

// The triggers a change of value found holding, while they fire. A fired
// procedure may free other triggers (an Await ends with all of its
// conditions): one taken off its list is struck out here first.
SyncTrigger** gHeld = nullptr;

void Unlink(SyncCounter* c, SyncTriggerNode* node) {
  SyncTrigger* t = node->trigger;
  if (node->prev)
    node->prev->next = node->next;
  else
    c->triggers = node->next;
  if (node->next) node->next->prev = node->prev;
  t->node = nullptr;
  if (t->heldAt && gHeld) gHeld[t->heldAt - 1] = nullptr;
  t->heldAt = 0;
  XallocFree(node);
}

}  // namespace

bool SyncTriggerIsAttached(SyncTrigger* trigger) { return trigger->counter && trigger->node; }

// ---- shares and postponed firings ----

namespace {

// What a client's triggers have fired in the current round of the wait:
// at most a turn's worth of requests, or a turn's time, like its requests.
struct Share {
  uint64_t round;
  uint32_t used;
  uint32_t since;
};
Share gShares[MAXCLIENTS];

bool TakeShare(ClientRecord* client, uint32_t cost) {
  if (!client || client->index < 0 || client->index >= MAXCLIENTS) return true;
  Share& s = gShares[client->index];
  uint32_t now = ServerTimeMillis();
  if (s.round != WaitRounds) s = Share{WaitRounds, 0, now};
  if (s.used >= kSliceRequests || now - s.since >= kSliceMs) return false;
  s.used += cost ? cost : 1;
  return true;
}

// Triggers that held while their client's share was spent, oldest first.
SyncTrigger* gPendingHead = nullptr;
SyncTrigger* gPendingTail = nullptr;
bool gPendingQueued = false;

void Postpone(SyncTrigger* t);

// The brackets of system counters are computed once after a run of
// firings, or before the next wait, not each time a trigger comes, goes or
// moves: thousands of alarms on SERVERTIME would make every one of those
// quadratic. Nothing reads them in between: the wait's hooks and the
// counter's timer come after the work queue, and a bracket left too near
// only brings a look at the counter that computes them afresh.
int gBracketsHeld = 0;
bool gBracketsQueued = false;

void ComputeBrackets(SyncCounter* counter);

void ComputeStaleBrackets() {
  for (int i = 0; i < SyncSystemCounterCount; ++i)
    if (SyncSystemCounters[i]->system->bracketsStale) ComputeBrackets(SyncSystemCounters[i]);
}

bool ComputeQueuedBrackets(ClientRecord*, void*) {
  gBracketsQueued = false;
  ComputeStaleBrackets();
  return true;
}

void HoldBrackets() { ++gBracketsHeld; }

void ReleaseBrackets() {
  if (--gBracketsHeld == 0) ComputeStaleBrackets();
}

// Fires a held trigger now when its client's share allows, else later.
void FireOrPostpone(SyncTrigger* t) {
  if (TakeShare(t->chargedTo, t->cost))
    t->fired(t);
  else
    Postpone(t);
}

// The work item that fires postponed triggers, a share of each client a
// round; done once none is left.
bool FirePending(ClientRecord*, void*) {
  HoldBrackets();
  // Those postponed again go to the end: the round ends when the ones
  // waiting at its start have each been looked at.
  size_t waiting = 0;
  for (SyncTrigger* t = gPendingHead; t; t = t->nextPending) ++waiting;
  for (; waiting && gPendingHead; --waiting) {
    SyncTrigger* t = gPendingHead;
    ForgetPendingSyncTrigger(t);
    FireOrPostpone(t);
  }
  ReleaseBrackets();
  gPendingQueued = gPendingHead != nullptr;
  return !gPendingQueued;
}

void Postpone(SyncTrigger* t) {
  if (t->pending) return;
  t->pending = true;
  t->nextPending = nullptr;
  t->prevPending = gPendingTail;
  if (gPendingTail)
    gPendingTail->nextPending = t;
  else
    gPendingHead = t;
  gPendingTail = t;
  if (!gPendingQueued) gPendingQueued = QueueWorkItem(FirePending, nullptr, nullptr);
  if (t->counter && t->counter->system) UpdateSyncBrackets(t->counter);
}

}  // namespace

void ForgetPendingSyncTrigger(SyncTrigger* t) {
  if (!t->pending) return;
  t->pending = false;
  if (t->prevPending)
    t->prevPending->nextPending = t->nextPending;
  else
    gPendingHead = t->nextPending;
  if (t->nextPending)
    t->nextPending->prevPending = t->prevPending;
  else
    gPendingTail = t->prevPending;
  t->prevPending = t->nextPending = nullptr;
}

void UpdateSyncBrackets(SyncCounter* counter) {
  SyncSystemCounter* sys = counter->system;
  if (!sys || sys->counterType == SyncNeverChanges) return;
  sys->bracketsStale = true;
  if (gBracketsHeld) return;
  if (!gBracketsQueued) gBracketsQueued = QueueWorkItem(ComputeQueuedBrackets, nullptr, nullptr);
  if (!gBracketsQueued) ComputeBrackets(counter);
}

namespace {

void ComputeBrackets(SyncCounter* counter) {
  SyncSystemCounter* sys = counter->system;
  sys->bracketsStale = false;
  SyncValue oldUpper = sys->upper, oldLower = sys->lower;
  sys->upper = kSyncMaxValue;
  sys->lower = kSyncMinValue;
  SyncValue v = counter->value;
  auto lowerUpper = [&](SyncValue t) {
    if (SyncValueCompare(v, t) < 0 && SyncValueCompare(t, sys->upper) < 0) {
      sys->upper = t;
      return true;
    }
    return false;
  };
  auto raiseLower = [&](SyncValue t) {
    if (SyncValueCompare(v, t) > 0 && SyncValueCompare(t, sys->lower) > 0) sys->lower = t;
  };
  for (SyncTriggerNode* n = counter->triggers; n; n = n->next) {
    SyncTrigger* t = n->trigger;
    // A postponed trigger fires from its queue, whatever the counter does.
    if (t->pending) continue;
    SyncValue tv = t->testValue;
    switch (t->testType) {
      case SyncPositiveComparison:
        if (sys->counterType != SyncNeverIncreases) lowerUpper(tv);
        break;
      case SyncNegativeComparison:
        if (sys->counterType != SyncNeverDecreases) raiseLower(tv);
        break;
      case SyncPositiveTransition:
      case SyncNegativeTransition: {
        bool positive = t->testType == SyncPositiveTransition;
        if ((positive && sys->counterType != SyncNeverIncreases) ||
            (!positive && sys->counterType != SyncNeverDecreases)) {
          if (!lowerUpper(tv)) raiseLower(tv);
        }
        break;
      }
    }
  }
  // The counter hears of a bracket only when it moved; one reset to its
  // extreme (no trigger left on that side) is passed on too, so that the
  // counter can stop watching.
  bool upperChanged = SyncValueCompare(oldUpper, sys->upper) != 0;
  bool lowerChanged = SyncValueCompare(oldLower, sys->lower) != 0;
  if ((upperChanged || lowerChanged) && sys->bracket)
    sys->bracket(counter, lowerChanged ? &sys->lower : nullptr, upperChanged ? &sys->upper : nullptr);
}

}  // namespace

void SetSyncCounterValue(SyncCounter* counter, SyncValue newValue) {
  SyncValue old = counter->value;
  counter->value = newValue;
  // The triggers that hold are taken first, then fired, each only while it
  // is still on its list.
  int n = 0;
  for (SyncTriggerNode* node = counter->triggers; node; node = node->next) n++;
  HoldBrackets();
  if (n) {
    SyncTrigger* small[16];
    SyncTrigger** held = n <= 16 ? small : XallocArray<SyncTrigger*>(static_cast<size_t>(n));
    // Without memory for the whole list, the first 16 that hold fire now
    // and the others at the next change.
    if (!held) {
      held = small;
      n = 16;
    }
    int k = 0;
    for (SyncTriggerNode* node = counter->triggers; node && k < n; node = node->next) {
      SyncTrigger* t = node->trigger;
      if (t->pending || !t->check(t, old)) continue;
      held[k++] = t;
      t->heldAt = k;
    }
    SyncTrigger** outer = gHeld;
    gHeld = held;
    for (int i = 0; i < k; ++i) {
      SyncTrigger* t = held[i];
      if (!t) continue;
      t->heldAt = 0;
      held[i] = nullptr;
      FireOrPostpone(t);
    }
    gHeld = outer;
    if (held != small) XallocFree(held);
  }
  // The value moved past the old brackets: they are computed afresh, or a
  // counter waited for at a bracket already passed would be checked at
  // every wait.
  if (counter->system) UpdateSyncBrackets(counter);
  ReleaseBrackets();
}

int AttachSyncTrigger(SyncTrigger* trigger) {
  SyncCounter* c = trigger->counter;
  if (!c) return Success;
  if (SyncTriggerIsAttached(trigger)) return Success;
  auto* node = static_cast<SyncTriggerNode*>(Xalloc(sizeof(SyncTriggerNode)));
  if (!node) return BadAlloc;
  node->trigger = trigger;
  node->next = c->triggers;
  node->prev = nullptr;
  if (c->triggers) c->triggers->prev = node;
  c->triggers = node;
  trigger->node = node;
  if (c->system) UpdateSyncBrackets(c);
  return Success;
}

void DetachSyncTrigger(SyncTrigger* trigger) {
  ForgetPendingSyncTrigger(trigger);
  SyncCounter* c = trigger->counter;
  if (!c) return;
  if (!trigger->node) return;
  Unlink(c, trigger->node);
  if (c->system && !c->beingDestroyed) UpdateSyncBrackets(c);
}

int SetupSyncTrigger(ClientRecord* client, SyncTrigger* trigger, uint32_t counterId, uint32_t mask) {
  // A firing still owed under the trigger's old values is made first.
  if (trigger->pending) {
    ForgetPendingSyncTrigger(trigger);
    trigger->fired(trigger);
  }
  // Everything is checked before the trigger changes, so that an error
  // leaves it where it was (and on the list it was on).
  SyncCounter* counter = trigger->counter;
  if (mask & SyncCACounter) {
    if (counterId == 0) {
      counter = nullptr;
    } else {
      counter = static_cast<SyncCounter*>(
          CheckedLookupResourceOfType(client, counterId, SyncCounterType, SecurityReadAccess));
      if (!counter) {
        client->errorValue = counterId;
        return SyncErrorBase + SyncErrorCounter;
      }
    }
  }
  if (counter && counter->system && counter->system->queryValue)
    counter->system->queryValue(counter, &counter->value);
  if ((mask & SyncCAValueType) && trigger->valueType != SyncAbsolute && trigger->valueType != SyncRelative) {
    client->errorValue = static_cast<uint32_t>(trigger->valueType);
    return BadValue;
  }
  SyncCheckProc check = trigger->check;
  if (mask & SyncCATestType) {
    check = SyncCheckForTestType(trigger->testType);
    if (!check) {
      client->errorValue = static_cast<uint32_t>(trigger->testType);
      return BadValue;
    }
  }
  SyncValue testValue = trigger->testValue;
  if (mask & (SyncCAValueType | SyncCAValue)) {
    if (trigger->valueType == SyncAbsolute) {
      testValue = trigger->waitValue;
    } else {
      if (!counter) return BadMatch;
      if (!SyncValueAdd(counter->value, trigger->waitValue, &testValue)) {
        client->errorValue = static_cast<uint32_t>(trigger->waitValue.hi);
        return BadValue;
      }
    }
  }
  bool isNew = counter != trigger->counter;
  if (isNew) {
    DetachSyncTrigger(trigger);
    trigger->counter = counter;
  }
  trigger->check = check;
  trigger->testValue = testValue;
  if (isNew) {
    int err = AttachSyncTrigger(trigger);
    // A trigger that could not join its counter's list must not keep a
    // counter that would never tell it of its end.
    if (err != Success) trigger->counter = nullptr;
    return err;
  }
  if (counter && counter->system) UpdateSyncBrackets(counter);
  return Success;
}

SyncCounter* CreateSyncCounterRecord(ClientRecord* client, uint32_t id, SyncValue initial) {
  auto* c = static_cast<SyncCounter*>(XallocZeroed(1, sizeof(SyncCounter)));
  if (!c) return nullptr;
  c->client = client;
  c->id = id;
  c->value = initial;
  // A failed registration has already released the record.
  if (!AddResource(id, SyncCounterType, c)) return nullptr;
  return c;
}

bool EnsureSyncCounterType() {
  if (SyncCounterType && SyncCounterTypeGeneration == ServerGeneration) return true;
  SyncCounterType = RegisterResourceType(DeleteSyncCounter);
  SyncCounterTypeGeneration = ServerGeneration;
  return SyncCounterType != 0;
}

SyncCounter* CreateSyncSystemCounter(const char* name, SyncValue initial, SyncValue resolution, int counterType,
                                     void (*query)(SyncCounter*, SyncValue*),
                                     void (*bracket)(SyncCounter*, const SyncValue*, const SyncValue*)) {
  auto* grown = static_cast<SyncCounter**>(
      XallocResize(SyncSystemCounters, sizeof(SyncCounter*) * (static_cast<size_t>(SyncSystemCounterCount) + 1)));
  if (!grown) return nullptr;
  SyncSystemCounters = grown;
  if (!EnsureSyncCounterType()) return nullptr;
  uint32_t id = FakeClientID(0);
  SyncCounter* c = CreateSyncCounterRecord(nullptr, id, initial);
  if (!c) return nullptr;
  auto* sys = static_cast<SyncSystemCounter*>(XallocZeroed(1, sizeof(SyncSystemCounter)));
  if (!sys) {
    FreeResourceID(id, RT_NONE);
    return nullptr;
  }
  sys->name = name;
  sys->resolution = resolution;
  sys->upper = kSyncMaxValue;
  sys->lower = kSyncMinValue;
  sys->counterType = counterType;
  sys->queryValue = query;
  sys->bracket = bracket;
  c->system = sys;
  SyncSystemCounters[SyncSystemCounterCount++] = c;
  return c;
}

int DeleteSyncCounter(void* value, uint32_t) {
  auto* c = static_cast<SyncCounter*>(value);
  c->beingDestroyed = true;
  // Taken from the head one at a time: a counter-destroyed procedure may
  // take other nodes off this list (an Await frees all its conditions).
  while (SyncTriggerNode* node = c->triggers) {
    SyncTrigger* t = node->trigger;
    Unlink(c, node);
    ForgetPendingSyncTrigger(t);
    if (t->counterDestroyed) t->counterDestroyed(t);
  }
  if (c->system) {
    if (c == gServerTimeCounter) SyncForgetServerTime();
    for (int i = 0; i < SyncSystemCounterCount; ++i) {
      if (SyncSystemCounters[i] != c) continue;
      for (int j = i + 1; j < SyncSystemCounterCount; ++j) SyncSystemCounters[j - 1] = SyncSystemCounters[j];
      SyncSystemCounterCount--;
      break;
    }
    XallocFree(c->system);
  }
  XallocFree(c);
  return Success;
}

// ---- SERVERTIME ----

namespace {

void ReadServerTimeClock() { SyncAdvanceClock(&gServerTimeClock, ServerTimeMillis()); }

bool ClockReached(const SyncValue* bracket) { return SyncValueCompare(gServerTimeClock, *bracket) >= 0; }

// Milliseconds from the clock to the bracket, bounded to what a timer and
// a wait can take.
uint32_t MillisToBracket(const SyncValue* bracket) {
  SyncValue d;
  if (!SyncValueSubtract(*bracket, gServerTimeClock, &d)) return 0x7FFFFFFF;
  int64_t ms = SyncValueToInt64(d);
  if (ms <= 0) return 0;
  return ms > 0x7FFFFFFF ? 0x7FFFFFFFu : static_cast<uint32_t>(ms);
}

void ServerTimeCheckBracketNow() {
  if (!gServerTimeBracket || !gServerTimeCounter) return;
  ReadServerTimeClock();
  if (ClockReached(gServerTimeBracket)) SetSyncCounterValue(gServerTimeCounter, gServerTimeClock);
}

void ServerTimeLimitTimeout(void*, WaitTimeout** timeout, SocketMask*) {
  if (!gServerTimeBracket) return;
  ReadServerTimeClock();
  ShortenWaitTimeout(timeout, ClockReached(gServerTimeBracket) ? 0 : MillisToBracket(gServerTimeBracket));
}

void ServerTimeCheckBracket(void*, int, SocketMask*) { ServerTimeCheckBracketNow(); }

// The host's wait and the bare select both wait for the first server
// timer, not for the wait hooks' time-out: a timer at the bracket makes
// the wait end in time.
uint32_t ServerTimeWakeFired(ServerTimer*, uint32_t, void*) {
  ServerTimeCheckBracketNow();
  return 0;
}

void ArmServerTimeWake() {
  if (!gServerTimeBracket) {
    ServerTimerCancel(gServerTimeWake);
    return;
  }
  ReadServerTimeClock();
  uint32_t ms = MillisToBracket(gServerTimeBracket);
  ServerTimer* t = ServerTimerSet(gServerTimeWake, 0, ms ? ms : 1, ServerTimeWakeFired, nullptr);
  if (t) gServerTimeWake = t;
}

void ServerTimeReadCounter(SyncCounter*, SyncValue* out) {
  ReadServerTimeClock();
  *out = gServerTimeClock;
}

void ServerTimeSetBracket(SyncCounter*, const SyncValue*, const SyncValue* upper) {
  if (!upper) return;  // the upper bracket did not move
  // At the maximum no trigger lies above: nothing to wait for.
  if (SyncValueCompare(*upper, kSyncMaxValue) == 0) {
    if (gServerTimeBracket) RemoveWaitHooks(ServerTimeLimitTimeout, ServerTimeCheckBracket, nullptr);
    gServerTimeBracket = nullptr;
    ServerTimerCancel(gServerTimeWake);
    return;
  }
  if (!gServerTimeBracket) AddWaitHooks(ServerTimeLimitTimeout, ServerTimeCheckBracket, nullptr);
  gServerTimeBracket = upper;
  ArmServerTimeWake();
}

}  // namespace

void SyncForgetServerTime() {
  if (gServerTimeBracket) RemoveWaitHooks(ServerTimeLimitTimeout, ServerTimeCheckBracket, nullptr);
  gServerTimeBracket = nullptr;
  ServerTimerFree(gServerTimeWake);
  gServerTimeWake = nullptr;
  gServerTimeCounter = nullptr;
}

bool SyncCreateServerTimeCounter() {
  gServerTimeClock = SyncValue{0, ServerTimeMillis()};
  gServerTimeBracket = nullptr;
  gServerTimeCounter = CreateSyncSystemCounter("SERVERTIME", gServerTimeClock, SyncValue{0, 4}, SyncNeverDecreases,
                                               ServerTimeReadCounter, ServerTimeSetBracket);
  return gServerTimeCounter != nullptr;
}
