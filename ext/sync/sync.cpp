// The SYNC extension's requests, in both byte orders: counters, Await,
// alarms and their events, and client priorities; its registration.
#include <cstring>

#include "core/os/connection.h"
#include "core/os/dispatch.h"
#include "core/os/log.h"
#include "core/os/settings.h"
#include "core/os/xalloc.h"
#include "core/protocol/events.h"
#include "core/protocol/extension.h"
#include "core/protocol/input_device.h"
#include "core/protocol/resource.h"
#include "core/protocol/swap.h"
#include "core/protocol/wire.h"
#include "core/protocol/xproto.h"
#include "core/wire/sync.h"
#include "ext/sync/sync.h"
#include "ext/sync/sync_internal.h"

int SyncErrorBase = 0;
int SyncEventBase = 0;

namespace {

struct SyncAlarmEventClient {
  ClientRecord* client;
  uint32_t resource;
  SyncAlarmEventClient* next;
};

struct SyncAlarm {
  SyncTrigger trigger;  // first: a trigger pointer is the alarm's
  ClientRecord* client;
  uint32_t id;
  SyncValue delta;
  bool events;
  int state;
  SyncAlarmEventClient* eventClients;
};

struct SyncAwaitHeader {
  ClientRecord* client;
  uint32_t resource;
  int count;  // conditions registered so far
};

struct SyncAwait {
  SyncTrigger trigger;  // first: a trigger pointer is the entry's
  SyncValue eventThreshold;
  SyncAwaitHeader* header;
};

// Entry 0 of an await block is its header, entries 1..n its conditions.
union SyncAwaitEntry {
  SyncAwaitHeader header;
  SyncAwait await;
};

int gSyncMajor = -1;
ResourceType gAlarmType = 0, gAwaitType = 0, gAlarmClientType = 0;
uint32_t gTypesGeneration = 0;

constexpr int kConditionBytes = 28;

int CounterError(ClientRecord* client, uint32_t id) {
  client->errorValue = id;
  return SyncErrorBase + SyncErrorCounter;
}

int AlarmError(ClientRecord* client, uint32_t id) {
  client->errorValue = id;
  return SyncErrorBase + SyncErrorAlarm;
}

SyncValue ValueAt(const Req& r, uint64_t off) { return SyncValue{r.i32(off), r.u32(off + 4)}; }

void PutValue(ProtocolEvent& e, int off, SyncValue v) {
  e.set32(off, static_cast<uint32_t>(v.hi));
  e.set32(off + 4, v.lo);
}

void PutValue(ClientOrderReply& rep, int off, SyncValue v) {
  rep.u32(off, static_cast<uint32_t>(v.hi));
  rep.u32(off + 4, v.lo);
}

uint32_t ServerMillis() {
  RefreshServerTime();
  return CurrentServerTime().milliseconds;
}

bool IsPositiveTest(int testType) {
  return testType == SyncPositiveTransition || testType == SyncPositiveComparison;
}

// ---- events ----

void SendAlarmNotify(SyncAlarm* a) {
  uint32_t now = ServerMillis();
  ProtocolEvent e{};
  e.set8(0, static_cast<uint8_t>(SyncEventBase + SyncEventAlarmNotify));
  e.set8(1, 1);
  e.set32(4, a->id);
  if (a->trigger.counter) PutValue(e, 8, a->trigger.counter->value);
  PutValue(e, 16, a->trigger.testValue);
  e.set32(24, now);
  e.set8(28, static_cast<uint8_t>(a->state));
  if (a->events && a->client && !a->client->clientGone) {
    e.set16(2, static_cast<uint16_t>(a->client->sequence));
    WriteClientEvents(a->client, 1, &e);
  }
  for (SyncAlarmEventClient* ec = a->eventClients; ec; ec = ec->next) {
    if (ec->client->clientGone) continue;
    e.set16(2, static_cast<uint16_t>(ec->client->sequence));
    WriteClientEvents(ec->client, 1, &e);
  }
}

void SendCounterNotifyBatch(ClientRecord* client, SyncAwait** entries, int count) {
  if (client->clientGone || count <= 0) return;
  auto* events = XallocArray<ProtocolEvent>(static_cast<size_t>(count));
  if (!events) return;
  uint32_t now = ServerMillis();
  for (int i = 0; i < count; ++i) {
    SyncAwait* w = entries[i];
    ProtocolEvent& e = events[i];
    e = ProtocolEvent{};
    e.set8(0, static_cast<uint8_t>(SyncEventBase + SyncEventCounterNotify));
    e.set8(1, 0);
    e.set16(2, static_cast<uint16_t>(client->sequence));
    e.set32(4, w->trigger.counter ? w->trigger.counter->id : 0);
    PutValue(e, 8, w->trigger.testValue);
    if (w->trigger.counter) PutValue(e, 16, w->trigger.counter->value);
    e.set32(24, now);
    e.set16(28, static_cast<uint16_t>(count - i - 1));
    e.set8(30, w->trigger.counter && w->trigger.counter->beingDestroyed ? 1 : 0);
  }
  WriteClientEvents(client, count, events);
  XallocFree(events);
}

// ---- alarms ----

void SyncAlarmTriggerFired(SyncTrigger* t) {
  auto* a = reinterpret_cast<SyncAlarm*>(t);
  if (a->state != SyncAlarmActive) return;
  bool comparison = t->testType == SyncPositiveComparison || t->testType == SyncNegativeComparison;
  if (!t->counter || (SyncValueToInt64(a->delta) == 0 && comparison)) a->state = SyncAlarmInactive;
  SyncValue t0 = t->testValue;
  SyncValue next = t0;
  if (a->state == SyncAlarmActive) {
    // The test value moves on by whole deltas until the counter's value no
    // longer meets it (a transition counts as its comparison here, since
    // the counter does not move meanwhile). The number of steps comes by
    // division: a test value far behind the counter would take billions of
    // single steps. Leaving the 64-bit range ends the alarm.
    __int128 cur = SyncValueToInt64(t->counter->value), from = SyncValueToInt64(t0);
    __int128 d = SyncValueToInt64(a->delta);
    bool positive = IsPositiveTest(t->testType);
    bool overflow = positive ? d < 0 : d > 0;  // it would step without end
    __int128 to = from;
    if (!overflow && d != 0) {
      __int128 behind = positive ? cur - from : from - cur;
      __int128 steps = behind >= 0 ? behind / (d < 0 ? -d : d) + 1 : 1;
      to = from + steps * d;
      overflow = to > INT64_MAX || to < INT64_MIN;
    }
    next = overflow ? t0 : SyncValueFromInt64(static_cast<int64_t>(to));
    if (overflow) a->state = SyncAlarmInactive;
  }
  SendAlarmNotify(a);
  t->testValue = next;
  // A system counter watches its nearest test values.
  if (t->counter && t->counter->system) UpdateSyncBrackets(t->counter);
}

void SyncAlarmCounterGone(SyncTrigger* t) {
  auto* a = reinterpret_cast<SyncAlarm*>(t);
  a->state = SyncAlarmInactive;
  SendAlarmNotify(a);
  t->counter = nullptr;
}

int SelectAlarmEvents(SyncAlarm* a, ClientRecord* client, bool wants) {
  if (client == a->client) {
    a->events = wants;
    return Success;
  }
  for (SyncAlarmEventClient* ec = a->eventClients; ec; ec = ec->next) {
    if (ec->client != client) continue;
    if (!wants) FreeResourceID(ec->resource, RT_NONE);
    return Success;
  }
  if (!wants) return Success;
  auto* ec = static_cast<SyncAlarmEventClient*>(Xalloc(sizeof(SyncAlarmEventClient)));
  if (!ec) return BadAlloc;
  ec->client = client;
  ec->resource = FakeClientID(client->index);
  ec->next = nullptr;
  // The delete procedure finds no record under this ID on a failure, and
  // leaves the record to be freed here.
  if (!AddResource(ec->resource, gAlarmClientType, a)) {
    XallocFree(ec);
    return BadAlloc;
  }
  ec->next = a->eventClients;
  a->eventClients = ec;
  a->trigger.cost++;
  return Success;
}

int PopCount(uint32_t v) { return __builtin_popcount(v); }

uint64_t AlarmValueWords(uint32_t mask) {
  return static_cast<uint64_t>(PopCount(mask)) + static_cast<uint64_t>(PopCount(mask & (SyncCAValue | SyncCADelta)));
}

int ApplyAlarmValues(ClientRecord* client, SyncAlarm* a, uint32_t mask, const Req& r, uint64_t off) {
  SyncTrigger& t = a->trigger;
  uint32_t counterId = t.counter ? t.counter->id : 0;
  SyncValue delta = a->delta;
  // Kept to put back when the values are refused.
  int oldValueType = t.valueType, oldTestType = t.testType;
  SyncValue oldWait = t.waitValue;
  for (uint32_t walk = mask; walk;) {
    uint32_t bit = walk & (~walk + 1);
    walk &= ~bit;
    switch (bit) {
      case SyncCACounter:
        counterId = r.u32(off);
        off += 4;
        break;
      case SyncCAValueType:
        t.valueType = static_cast<int>(r.u32(off));
        off += 4;
        break;
      case SyncCAValue:
        t.waitValue = ValueAt(r, off);
        off += 8;
        break;
      case SyncCATestType:
        t.testType = static_cast<int>(r.u32(off));
        off += 4;
        break;
      case SyncCADelta:
        delta = ValueAt(r, off);
        off += 8;
        break;
      case SyncCAEvents: {
        uint32_t on = r.u32(off);
        off += 4;
        if (on > 1) {
          client->errorValue = on;
          t.valueType = oldValueType;
          t.testType = oldTestType;
          t.waitValue = oldWait;
          return BadValue;
        }
        if (int err = SelectAlarmEvents(a, client, on != 0)) {
          t.valueType = oldValueType;
          t.testType = oldTestType;
          t.waitValue = oldWait;
          return err;
        }
        break;
      }
      default:
        client->errorValue = mask & ~(bit - 1);
        t.valueType = oldValueType;
        t.testType = oldTestType;
        t.waitValue = oldWait;
        return BadValue;
    }
  }
  int err = Success;
  if (mask & (SyncCATestType | SyncCADelta)) {
    int64_t d = SyncValueToInt64(delta);
    bool positive = t.testType == SyncPositiveTransition || t.testType == SyncPositiveComparison;
    bool negative = t.testType == SyncNegativeTransition || t.testType == SyncNegativeComparison;
    if ((positive && d < 0) || (negative && d > 0)) err = BadMatch;
  }
  if (err == Success) err = SetupSyncTrigger(client, &t, counterId, mask & 0xF);
  if (err != Success) {
    t.valueType = oldValueType;
    t.testType = oldTestType;
    t.waitValue = oldWait;
    return err;
  }
  a->delta = delta;
  a->state = SyncAlarmActive;
  return Success;
}

bool TriggerHoldsNow(SyncTrigger* t) { return t->counter && t->check(t, t->counter->value); }

void FreeAlarmEventClients(SyncAlarm* a) {
  while (SyncAlarmEventClient* ec = a->eventClients) {
    // Each record's resource unlinks it; one that is somehow not a
    // resource is unlinked here, so that the loop ends.
    if (!FreeResourceID(ec->resource, RT_NONE) && a->eventClients == ec) {
      a->eventClients = ec->next;
      XallocFree(ec);
    }
  }
}

int DeleteSyncAlarm(void* value, uint32_t) {
  auto* a = static_cast<SyncAlarm*>(value);
  a->state = SyncAlarmDestroyed;
  SendAlarmNotify(a);
  FreeAlarmEventClients(a);
  DetachSyncTrigger(&a->trigger);
  XallocFree(a);
  return Success;
}

int DeleteSyncAlarmClient(void* value, uint32_t id) {
  auto* a = static_cast<SyncAlarm*>(value);
  for (SyncAlarmEventClient** link = &a->eventClients; *link; link = &(*link)->next) {
    SyncAlarmEventClient* ec = *link;
    if (ec->resource != id) continue;
    *link = ec->next;
    XallocFree(ec);
    a->trigger.cost--;
    return Success;
  }
  // A selection whose registration failed: its record was never listed.
  return Success;
}

// ---- await ----

void SyncAwaitTriggerFired(SyncTrigger* t) {
  auto* fired = reinterpret_cast<SyncAwait*>(t);
  SyncAwaitHeader* header = fired->header;
  auto* entries = reinterpret_cast<SyncAwaitEntry*>(header);
  int n = header->count;
  auto** report = XallocArray<SyncAwait*>(static_cast<size_t>(n > 0 ? n : 1));
  int count = 0;
  if (report) {
    for (int i = 1; i <= n; ++i) {
      SyncAwait* w = &entries[i].await;
      SyncCounter* c = w->trigger.counter;
      if (!c) continue;
      if (c->beingDestroyed) {
        report[count++] = w;
        continue;
      }
      SyncValue d;
      if (!SyncValueSubtract(c->value, w->trigger.testValue, &d)) continue;
      int cmp = SyncValueCompare(d, w->eventThreshold);
      if (IsPositiveTest(w->trigger.testType) ? cmp >= 0 : cmp <= 0) report[count++] = w;
    }
    if (count) SendCounterNotifyBatch(header->client, report, count);
    XallocFree(report);
  }
  ResumeClientInput(header->client);
  FreeResourceID(header->resource, RT_NONE);
}

int DeleteSyncAwait(void* value, uint32_t) {
  auto* entries = static_cast<SyncAwaitEntry*>(value);
  int n = entries[0].header.count;
  // Also from a counter being destroyed: that counter takes its nodes one
  // by one and must not meet this block's again.
  for (int i = 1; i <= n; ++i) DetachSyncTrigger(&entries[i].await.trigger);
  XallocFree(entries);
  return Success;
}

// ---- requests ----

int SyncInitialize(ClientRecord* client) {
  if (client->reqLen != 2) return BadLength;
  ClientOrderReply rep(client);
  rep.u8(8, 3);
  rep.u8(9, 0);
  WriteToClient(client, 32, rep.buf);
  return client->noClientException;
}

int SyncListSystemCounters(ClientRecord* client) {
  if (client->reqLen != 1) return BadLength;
  uint64_t total = 0;
  for (int i = 0; i < SyncSystemCounterCount; ++i)
    total += (std::strlen(SyncSystemCounters[i]->system->name) + 17) & ~uint64_t{3};
  auto* list = static_cast<uint8_t*>(XallocZeroed(1, total ? total : 4));
  if (!list) return BadAlloc;
  uint64_t off = 0;
  for (int i = 0; i < SyncSystemCounterCount; ++i) {
    SyncCounter* c = SyncSystemCounters[i];
    size_t n = std::strlen(c->system->name);
    ClientOrderReply field(client);  // its byte-order writer
    field.u32(0, c->id);
    field.u32(4, static_cast<uint32_t>(c->system->resolution.hi));
    field.u32(8, c->system->resolution.lo);
    field.u16(12, static_cast<uint16_t>(n));
    std::memcpy(list + off, field.buf, 14);
    std::memcpy(list + off + 14, c->system->name, n);
    off += (n + 17) & ~size_t{3};
  }
  ClientOrderReply rep(client, static_cast<uint32_t>(total / 4));
  rep.u32(8, static_cast<uint32_t>(SyncSystemCounterCount));
  WriteToClient(client, 32, rep.buf);
  if (total) WriteToClient(client, static_cast<int>(total), list);
  XallocFree(list);
  return client->noClientException;
}

int SyncCreateCounter(ClientRecord* client) {
  if (client->reqLen != 4) return BadLength;
  Req r(client);
  uint32_t id = r.u32(4);
  if (!IsNewClientID(id, client)) {
    client->errorValue = id;
    return BadIDChoice;
  }
  if (!CreateSyncCounterRecord(client, id, ValueAt(r, 8))) return BadAlloc;
  return client->noClientException;
}

SyncCounter* LookupCounter(ClientRecord* client, uint32_t id, uint32_t access) {
  return static_cast<SyncCounter*>(CheckedLookupResourceOfType(client, id, SyncCounterType, access));
}

int SyncSetOrChangeCounter(ClientRecord* client, bool change) {
  if (client->reqLen != 4) return BadLength;
  Req r(client);
  uint32_t id = r.u32(4);
  SyncCounter* c = LookupCounter(client, id, SecurityWriteAccess);
  if (!c) return CounterError(client, id);
  if (c->system) {
    client->errorValue = id;
    return BadAccess;
  }
  SyncValue v = ValueAt(r, 8);
  if (change) {
    SyncValue sum;
    if (!SyncValueAdd(c->value, v, &sum)) {
      client->errorValue = static_cast<uint32_t>(v.hi);
      return BadValue;
    }
    v = sum;
  }
  SetSyncCounterValue(c, v);
  return client->noClientException;
}

int SyncQueryCounter(ClientRecord* client) {
  if (client->reqLen != 2) return BadLength;
  Req r(client);
  uint32_t id = r.u32(4);
  SyncCounter* c = LookupCounter(client, id, SecurityReadAccess);
  if (!c) return CounterError(client, id);
  if (c->system && c->system->queryValue) c->system->queryValue(c, &c->value);
  ClientOrderReply rep(client);
  PutValue(rep, 8, c->value);
  WriteToClient(client, 32, rep.buf);
  return client->noClientException;
}

int SyncDestroyCounter(ClientRecord* client) {
  if (client->reqLen != 2) return BadLength;
  Req r(client);
  uint32_t id = r.u32(4);
  SyncCounter* c = LookupCounter(client, id, SecurityDestroyAccess);
  if (!c) return CounterError(client, id);
  if (c->system) {
    client->errorValue = id;
    return BadAccess;
  }
  FreeResourceID(id, RT_NONE);
  return client->noClientException;
}

int SyncAwaitRequest(ClientRecord* client) {
  if (client->reqLen < 1) return BadLength;
  uint64_t body = uint64_t{client->reqLen} * 4 - 4;
  if (body % kConditionBytes) return BadLength;
  uint64_t n = body / kConditionBytes;
  if (n == 0) {
    client->errorValue = 0;
    return BadValue;
  }
  auto* entries = static_cast<SyncAwaitEntry*>(XallocZeroed(n + 1, sizeof(SyncAwaitEntry)));
  if (!entries) return BadAlloc;
  SyncAwaitHeader* header = &entries[0].header;
  header->client = client;
  header->resource = FakeClientID(client->index);
  header->count = 0;
  // A failed registration has already released the block.
  if (!AddResource(header->resource, gAwaitType, entries)) return BadAlloc;
  Req r(client);
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t off = 4 + i * kConditionBytes;
    uint32_t counterId = r.u32(off);
    if (counterId == 0) {
      FreeResourceID(header->resource, RT_NONE);
      return CounterError(client, 0);
    }
    SyncAwait* w = &entries[i + 1].await;
    w->trigger.counter = nullptr;
    w->trigger.valueType = static_cast<int>(r.u32(off + 4));
    w->trigger.waitValue = ValueAt(r, off + 8);
    w->trigger.testType = static_cast<int>(r.u32(off + 16));
    w->trigger.fired = SyncAwaitTriggerFired;
    w->trigger.counterDestroyed = SyncAwaitTriggerFired;
    w->eventThreshold = ValueAt(r, off + 20);
    w->header = header;
    if (int err = SetupSyncTrigger(client, &w->trigger, counterId, 0xF)) {
      FreeResourceID(header->resource, RT_NONE);
      return err;
    }
    header->count++;
  }
  SuspendClientInput(client);
  for (int i = 1; i <= header->count; ++i) {
    SyncTrigger* t = &entries[i].await.trigger;
    if (t->check(t, t->counter->value)) {
      t->fired(t);
      break;
    }
  }
  return client->noClientException;
}

SyncAlarm* LookupAlarm(ClientRecord* client, uint32_t id, uint32_t access) {
  return static_cast<SyncAlarm*>(CheckedLookupResourceOfType(client, id, gAlarmType, access));
}

int SyncCreateAlarm(ClientRecord* client) {
  if (client->reqLen < 3) return BadLength;
  Req r(client);
  uint32_t id = r.u32(4);
  if (!IsNewClientID(id, client)) {
    client->errorValue = id;
    return BadIDChoice;
  }
  uint32_t mask = r.u32(8);
  if (uint64_t{client->reqLen} != 3 + AlarmValueWords(mask)) return BadLength;
  auto* a = static_cast<SyncAlarm*>(XallocZeroed(1, sizeof(SyncAlarm)));
  if (!a) return BadAlloc;
  a->trigger.valueType = SyncAbsolute;
  a->trigger.waitValue = SyncValue{0, 0};
  a->trigger.testType = SyncPositiveComparison;
  a->trigger.fired = SyncAlarmTriggerFired;
  a->trigger.counterDestroyed = SyncAlarmCounterGone;
  int err = SetupSyncTrigger(client, &a->trigger, 0, 0xF);
  if (err != Success) {
    XallocFree(a);
    return err;
  }
  a->client = client;
  // Its firings and their events are its owner's work, one unit an event.
  a->trigger.chargedTo = client;
  a->trigger.cost = 1;
  a->id = id;
  a->delta = SyncValue{0, 1};
  a->events = true;
  a->state = SyncAlarmInactive;
  err = ApplyAlarmValues(client, a, mask, r, 12);
  if (err != Success) {
    // Not yet a resource: undone here.
    FreeAlarmEventClients(a);
    DetachSyncTrigger(&a->trigger);
    XallocFree(a);
    return err;
  }
  // A failed registration has already released the alarm.
  if (!AddResource(id, gAlarmType, a)) return BadAlloc;
  if (!a->trigger.counter)
    a->state = SyncAlarmInactive;
  else if (TriggerHoldsNow(&a->trigger))
    a->trigger.fired(&a->trigger);
  return client->noClientException;
}

int SyncChangeAlarm(ClientRecord* client) {
  if (client->reqLen < 3) return BadLength;
  Req r(client);
  uint32_t id = r.u32(4);
  SyncAlarm* a = LookupAlarm(client, id, SecurityWriteAccess);
  if (!a) return AlarmError(client, id);
  uint32_t mask = r.u32(8);
  if (uint64_t{client->reqLen} != 3 + AlarmValueWords(mask)) return BadLength;
  if (int err = ApplyAlarmValues(client, a, mask, r, 12)) return err;
  if (!a->trigger.counter || TriggerHoldsNow(&a->trigger)) a->trigger.fired(&a->trigger);
  return client->noClientException;
}

int SyncQueryAlarm(ClientRecord* client) {
  if (client->reqLen != 2) return BadLength;
  Req r(client);
  uint32_t id = r.u32(4);
  SyncAlarm* a = LookupAlarm(client, id, SecurityReadAccess);
  if (!a) return AlarmError(client, id);
  // 40 bytes: the reply's first 32 and the rest, each in the client's order.
  ClientOrderReply head(client, 2);
  ClientOrderReply tail(client);
  head.u32(8, a->trigger.counter ? a->trigger.counter->id : 0);
  head.u32(12, SyncAbsolute);  // the test value is absolute
  PutValue(head, 16, a->trigger.testValue);
  head.u32(24, static_cast<uint32_t>(a->trigger.testType));
  head.u32(28, static_cast<uint32_t>(a->delta.hi));
  std::memset(tail.buf, 0, sizeof tail.buf);
  tail.u32(0, a->delta.lo);
  tail.u8(4, a->events ? 1 : 0);
  tail.u8(5, static_cast<uint8_t>(a->state));
  uint8_t rep[40];
  std::memcpy(rep, head.buf, 32);
  std::memcpy(rep + 32, tail.buf, 8);
  WriteToClient(client, 40, rep);
  return client->noClientException;
}

int SyncDestroyAlarm(ClientRecord* client) {
  if (client->reqLen != 2) return BadLength;
  Req r(client);
  uint32_t id = r.u32(4);
  if (!LookupAlarm(client, id, SecurityDestroyAccess)) return AlarmError(client, id);
  FreeResourceID(id, RT_NONE);
  return client->noClientException;
}

ClientRecord* PriorityTarget(ClientRecord* client, uint32_t id, uint32_t access) {
  if (id == 0) return client;
  ClientRecord* target = ClientForResourceID(id, client);
  // A client with an access check (an untrusted one) reaches only the
  // clients whose resources it may use.
  if (target && client->checkAccess && !CheckedLookupResourceOfClass(client, id, RC_ANY, access)) return nullptr;
  return target;
}

int SyncSetPriority(ClientRecord* client) {
  if (client->reqLen != 3) return BadLength;
  Req r(client);
  uint32_t id = r.u32(4);
  ClientRecord* target = PriorityTarget(client, id, SecurityWriteAccess);
  if (!target) {
    client->errorValue = id;
    return BadMatch;
  }
  int32_t priority = r.i32(8);
  if (target->priority != priority) {
    target->priority = priority;
    // The next wait picks the ready clients by the new priorities.
    DispatchYield = true;
    DispatchExceptionFlags |= DE_ONESHOT;
  }
  return client->noClientException;
}

int SyncGetPriority(ClientRecord* client) {
  if (client->reqLen != 2) return BadLength;
  Req r(client);
  uint32_t id = r.u32(4);
  ClientRecord* target = PriorityTarget(client, id, SecurityReadAccess);
  if (!target) {
    client->errorValue = id;
    return BadMatch;
  }
  ClientOrderReply rep(client);
  rep.u32(8, static_cast<uint32_t>(target->priority));
  WriteToClient(client, 32, rep.buf);
  return client->noClientException;
}

int DispatchSync(ClientRecord* client) {
  switch (client->requestBuffer[1]) {
    case 0: return SyncInitialize(client);
    case 1: return SyncListSystemCounters(client);
    case 2: return SyncCreateCounter(client);
    case 3: return SyncSetOrChangeCounter(client, false);
    case 4: return SyncSetOrChangeCounter(client, true);
    case 5: return SyncQueryCounter(client);
    case 6: return SyncDestroyCounter(client);
    case 7: return SyncAwaitRequest(client);
    case 8: return SyncCreateAlarm(client);
    case 9: return SyncChangeAlarm(client);
    case 10: return SyncQueryAlarm(client);
    case 11: return SyncDestroyAlarm(client);
    case 12: return SyncSetPriority(client);
    case 13: return SyncGetPriority(client);
  }
  return BadRequest;
}

// Only requests of the right length are swapped: the plain handler then
// refuses the others by their length alone.
int DispatchSwappedSync(ClientRecord* client) {
  return SwapExtensionRequest(client, xt::wire::sync::kModule, DispatchSync);
}

void SyncExtensionReset(ExtensionEntry*) {
  // The system counters go with the extension (switched off at run time, or
  // at a reset a little before the server client's other resources):
  // clients waiting on them are told the counter is gone instead of
  // sleeping on for good.
  while (SyncSystemCounterCount > 0) {
    int before = SyncSystemCounterCount;
    FreeResourceID(SyncSystemCounters[before - 1]->id, RT_NONE);
    if (SyncSystemCounterCount == before) break;
  }
  SyncForgetServerTime();
  XallocFree(SyncSystemCounters);
  SyncSystemCounters = nullptr;
  SyncSystemCounterCount = 0;
  // The counter type is kept for the rest of the generation: counters of
  // clients still carry it. The next generation registers it anew.
}

bool RegisterSyncTypes() {
  if (gTypesGeneration == ServerGeneration && gAlarmType && gAwaitType && gAlarmClientType && SyncCounterType)
    return true;
  gAlarmType = gAwaitType = gAlarmClientType = 0;
  if (!EnsureSyncCounterType()) return false;
  gAlarmType = RegisterResourceType(DeleteSyncAlarm);
  gAwaitType = RegisterResourceType(DeleteSyncAwait);
  if (gAwaitType) gAwaitType |= RC_NEVERRETAIN;
  gAlarmClientType = RegisterResourceType(DeleteSyncAlarmClient);
  if (gAlarmClientType) gAlarmClientType |= RC_NEVERRETAIN;
  gTypesGeneration = ServerGeneration;
  return gAlarmType && gAwaitType && gAlarmClientType;
}

}  // namespace

void RegisterSyncExtension() {
  ExtensionEntry* e = nullptr;
  if (RegisterSyncTypes())
    e = AddExtensions("SYNC", 2, 2, DispatchSync, DispatchSwappedSync, SyncExtensionReset, MinorOpcodeFromRequest);
  if (!e) {
    LogPrintf("Sync Extension %d.%d failed to Initialise\n", 3, 0);
    return;
  }
  SetExtensionSecure("SYNC", gCoreSettings.secureExtensionMask & EXT_SYNC);
  gSyncMajor = e->base;
  SyncEventBase = e->eventBase;
  SyncErrorBase = e->errorBase;
  namespace sw = xt::wire::sync;
  EventSwapVector[SyncEventBase + SyncEventCounterNotify] =
      CopySwappedExtensionEvent<sw::kModule, sw::EventCode::CounterNotify>;
  EventSwapVector[SyncEventBase + SyncEventAlarmNotify] = CopySwappedExtensionEvent<sw::kModule, sw::EventCode::AlarmNotify>;
  SyncCreateServerTimeCounter();
}
