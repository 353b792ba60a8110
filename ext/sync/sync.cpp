// The SYNC extension's requests, in both byte orders: counters, Await,
// alarms and their events, and client priorities; its registration.
#include <cstring>

#include "core/os/connection.h"
#include "core/protocol/clients.h"
#include "core/protocol/dispatch.h"
#include "core/os/log.h"
#include "core/os/settings.h"
#include "core/os/xalloc.h"
#include "core/protocol/events.h"
#include "core/protocol/extension.h"
#include "core/protocol/input_device.h"
#include "core/protocol/resource.h"
#include "core/protocol/swap.h"
#include "core/protocol/wire.h"
#include "core/os/xproto.h"
#include "core/wire/client_order.h"
#include "core/wire/sync.h"
#include "ext/sync/sync.h"
#include "ext/sync/sync_internal.h"

namespace sw = xt::wire::sync;

// Lets clients wait on 64-bit counters or be told when one reaches a value. DispatchSync hands
// each request to a handler, which checks it and works on counters, await blocks or alarms, all
// held as resources. Awaits and alarms embed a trigger tied to a counter; when it fires, or its
// counter goes, a callback set here sends the events. An await then resumes its client and frees
// itself, while an alarm steps its test value and may stay active. RegisterSyncExtension has to
// come first, as it sets the resource types and the event and error bases.
int SyncErrorBase = 0;
int SyncEventBase = 0;

namespace {

// One client other than the owner that wants an alarm's events. The record is listed on the alarm
// and also registered under its own resource ID, so it can end with the selecting client or with
// the alarm, whichever goes first.
struct SyncAlarmEventClient {
  ClientRecord* client;
  uint32_t resource;
  SyncAlarmEventClient* next;
};

// A trigger with an owner and a step. The owner's wish for events is the events flag alone; other
// clients stand in eventClients, where the owner is not listed.
struct SyncAlarm {
  SyncTrigger trigger;  // first: a trigger pointer is the alarm's
  ClientRecord* client;
  uint32_t id;
  // Added to the test value after a firing. Its sign has to agree with the direction of the test,
  // and 0 makes a comparison alarm stop after one firing.
  SyncValue delta;
  bool events;
  int state;
  SyncAlarmEventClient* eventClients;
};

// Shared by the conditions of one Await request. Freeing resource releases the whole block,
// conditions included, so nothing in the block may be touched afterwards.
struct SyncAwaitHeader {
  ClientRecord* client;
  uint32_t resource;
  int count;  // conditions registered so far
};

struct SyncAwait {
  SyncTrigger trigger;  // first: a trigger pointer is the entry's
  // How far the counter must be past the test value for this condition to be reported. It decides
  // on the event only, not on whether the client wakes.
  SyncValue eventThreshold;
  SyncAwaitHeader* header;
};

// Entry 0 of an await block is its header, entries 1..n its conditions.
union SyncAwaitEntry {
  SyncAwaitHeader header;
  SyncAwait await;
};

int gSyncMajor = -1;
// Zero means not registered; RegisterSyncTypes fills these once in a server generation.
ResourceType gAlarmType = 0, gAwaitType = 0, gAlarmClientType = 0;
uint32_t gTypesGeneration = 0;

// Error codes are relative to the base the server gave the extension, and the offending ID goes
// back to the client in errorValue.
int CounterError(ClientRecord* client, uint32_t id) {
  client->errorValue = id;
  return SyncErrorBase + SyncErrorCounter;
}

int AlarmError(ClientRecord* client, uint32_t id) {
  client->errorValue = id;
  return SyncErrorBase + SyncErrorAlarm;
}

template <class O>
SyncValue ValueOf(const sw::ordered::INT64<O>& v) {
  return SyncValue{v.hi(), v.lo()};
}

// A 64-bit value of a value list: its high word first.
SyncValue ValueAt(const xt::wire::Values<xt::wire::Lsb, uint32_t>& list, uint64_t k) {
  // Takes words k and k + 1, so the caller moves k on by 2. The high word carries the sign: 1 and
  // 0 make 4294967296, while two words of 0xFFFFFFFF make -1.
  return SyncValue{static_cast<int32_t>(list[k]), list[k + 1]};
}

uint32_t ServerMillis() {
  // The clock is refreshed first, so that an event carries the time of its sending and not that of
  // an earlier refresh.
  RefreshServerTime();
  return CurrentServerTime().milliseconds;
}

// The callers treat a test type not named here as a falling test.
bool IsPositiveTest(int testType) {
  return testType == SyncPositiveTransition || testType == SyncPositiveComparison;
}

// ---- events ----

void SendAlarmNotify(SyncAlarm* a) {
  uint32_t now = ServerMillis();
  // One event is built and written to each recipient in turn. Only the sequence number is set
  // anew, since it has to be the recipient's own.
  ProtocolEvent e{};
  sw::AlarmNotifyEvent notify(e.bytes);
  notify.init(static_cast<uint8_t>(SyncEventBase)).kind(1);
  notify.alarm(a->id);
  // Without a counter the value fields keep the zeroes the event was initialised with.
  if (a->trigger.counter) {
    notify.counterValueHi(a->trigger.counter->value.hi);
    notify.counterValueLo(a->trigger.counter->value.lo);
  }
  notify.alarmValueHi(a->trigger.testValue.hi);
  notify.alarmValueLo(a->trigger.testValue.lo);
  notify.timestamp(now);
  notify.state(static_cast<uint8_t>(a->state));
  if (a->events && a->client && !a->client->clientGone) {
    notify.sequence(static_cast<uint16_t>(a->client->sequence));
    WriteClientEvents(a->client, 1, &e);
  }
  for (SyncAlarmEventClient* ec = a->eventClients; ec; ec = ec->next) {
    if (ec->client->clientGone) continue;
    notify.sequence(static_cast<uint16_t>(ec->client->sequence));
    WriteClientEvents(ec->client, 1, &e);
  }
}

// Sends the events of one finished wait in a single write. If the array cannot be allocated the
// events are dropped, but the caller resumes the client all the same.
void SendCounterNotifyBatch(ClientRecord* client, SyncAwait** entries, int count) {
  if (client->clientGone || count <= 0) return;
  auto* events = XallocArray<ProtocolEvent>(static_cast<size_t>(count));
  if (!events) return;
  uint32_t now = ServerMillis();
  for (int i = 0; i < count; ++i) {
    SyncAwait* w = entries[i];
    sw::CounterNotifyEvent notify(events[i].bytes);
    notify.init(static_cast<uint8_t>(SyncEventBase)).kind(0);
    notify.sequence(static_cast<uint16_t>(client->sequence));
    notify.counter(w->trigger.counter ? w->trigger.counter->id : 0);
    notify.waitValueHi(w->trigger.testValue.hi);
    notify.waitValueLo(w->trigger.testValue.lo);
    if (w->trigger.counter) {
      notify.counterValueHi(w->trigger.counter->value.hi);
      notify.counterValueLo(w->trigger.counter->value.lo);
    }
    notify.timestamp(now);
    // The number of events still to follow: a batch of three carries 2, 1 and 0.
    notify.count(static_cast<uint16_t>(count - i - 1));
    notify.destroyed(w->trigger.counter && w->trigger.counter->beingDestroyed ? 1 : 0);
  }
  WriteClientEvents(client, count, events);
  XallocFree(events);
}

// ---- alarms ----

void SyncAlarmTriggerFired(SyncTrigger* t) {
  auto* a = reinterpret_cast<SyncAlarm*>(t);
  // ApplyAlarmValues makes an alarm active before the handlers call this, so a changed alarm
  // without a counter gets past this test and is reported as inactive.
  if (a->state != SyncAlarmActive) return;
  bool comparison = t->testType == SyncPositiveComparison || t->testType == SyncNegativeComparison;
  // With a delta of 0 a comparison would go on holding at the same test value, so the alarm ends
  // with this event. A transition may stay active, as the counter has to cross the value again.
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
    // In 128 bits neither the difference of two 64-bit values nor the stepped value can overflow,
    // so the range is tested once, after the step.
    __int128 d = SyncValueToInt64(a->delta);
    bool positive = IsPositiveTest(t->testType);
    bool overflow = positive ? d < 0 : d > 0;  // it would step without end
    __int128 to = from;
    if (!overflow && d != 0) {
      __int128 behind = positive ? cur - from : from - cur;
      // A counter at 100, a test value of 10 and a delta of 25 give 90 / 25 + 1 = 4 steps and a
      // new test value of 110. From 50 it is 50 / 25 + 1 = 3 steps to 125: stopping at 100 would
      // still meet the test, hence the + 1. A test value not yet reached moves by one step.
      __int128 steps = behind >= 0 ? behind / (d < 0 ? -d : d) + 1 : 1;
      to = from + steps * d;
      overflow = to > INT64_MAX || to < INT64_MIN;
    }
    next = overflow ? t0 : SyncValueFromInt64(static_cast<int64_t>(to));
    if (overflow) a->state = SyncAlarmInactive;
  }
  // Sent before the test value moves, so that the event names the value that was met, while its
  // state is already the one after the firing.
  SendAlarmNotify(a);
  t->testValue = next;
  // A system counter watches its nearest test values.
  if (t->counter && t->counter->system) UpdateSyncBrackets(t->counter);
}

void SyncAlarmCounterGone(SyncTrigger* t) {
  auto* a = reinterpret_cast<SyncAlarm*>(t);
  // The event goes out while the counter is still attached and so carries its last value. Only
  // then is the pointer dropped, because the counter is about to vanish.
  a->state = SyncAlarmInactive;
  SendAlarmNotify(a);
  t->counter = nullptr;
}

// Turns one client's interest in the alarm on or off. Asking for what is already so succeeds and
// changes nothing, so a client is listed once at most.
int SelectAlarmEvents(SyncAlarm* a, ClientRecord* client, bool wants) {
  if (client == a->client) {
    a->events = wants;
    return Success;
  }
  for (SyncAlarmEventClient* ec = a->eventClients; ec; ec = ec->next) {
    if (ec->client != client) continue;
    // This runs DeleteSyncAlarmClient, which unlinks and frees ec, so the function returns without
    // following ec again.
    if (!wants) FreeResourceID(ec->resource, RT_NONE);
    return Success;
  }
  if (!wants) return Success;
  auto* ec = static_cast<SyncAlarmEventClient*>(Xalloc(sizeof(SyncAlarmEventClient)));
  if (!ec) return BadAlloc;
  ec->client = client;
  // An ID made for the selecting client, so that the selection goes when that client does, even if
  // the alarm lives on.
  ec->resource = FakeClientID(client->index);
  ec->next = nullptr;
  // The delete procedure finds no record under this ID on a failure, and
  // leaves the record to be freed here.
  if (!AddResource(ec->resource, gAlarmClientType, a)) {
    XallocFree(ec);
    return BadAlloc;
  }
  // Listed only once it is registered. The cost rises here and falls in DeleteSyncAlarmClient, in
  // step with the list.
  ec->next = a->eventClients;
  a->eventClients = ec;
  a->trigger.cost++;
  return Success;
}

int PopCount(uint32_t v) { return __builtin_popcount(v); }

// Value and delta take two words each, every other attribute one: a mask of counter, value and
// delta gives 3 + 2 = 5.
uint64_t AlarmValueWords(uint32_t mask) {
  return static_cast<uint64_t>(PopCount(mask)) + static_cast<uint64_t>(PopCount(mask & (SyncCAValue | SyncCADelta)));
}

// Reads the values in the order of the mask bits, lowest first. The callers compare the request's
// length with AlarmValueWords beforehand, and that is what keeps k inside the list. The new
// counter and delta stay in locals until they have been checked.
int ApplyAlarmValues(ClientRecord* client, SyncAlarm* a, uint32_t mask,
                     const xt::wire::Values<xt::wire::Lsb, uint32_t>& values) {
  uint64_t k = 0;  // the next word of the values
  SyncTrigger& t = a->trigger;
  uint32_t counterId = t.counter ? t.counter->id : 0;
  SyncValue delta = a->delta;
  // Kept to put back when the values are refused.
  int oldValueType = t.valueType, oldTestType = t.testType;
  SyncValue oldWait = t.waitValue;
  for (uint32_t walk = mask; walk;) {
    // Isolates the lowest set bit: a walk of 0b10100 gives 0b100 in this round and 0b10000 in the
    // next.
    uint32_t bit = walk & (~walk + 1);
    walk &= ~bit;
    switch (bit) {
      case SyncCACounter:
        counterId = values[k++];
        break;
      case SyncCAValueType:
        t.valueType = static_cast<int>(values[k++]);
        break;
      case SyncCAValue:
        t.waitValue = ValueAt(values, k);
        k += 2;
        break;
      case SyncCATestType:
        t.testType = static_cast<int>(values[k++]);
        break;
      case SyncCADelta:
        delta = ValueAt(values, k);
        k += 2;
        break;
      case SyncCAEvents: {
        uint32_t on = values[k++];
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
        // The bits already handled are masked off, which leaves the unknown bit and whatever is
        // set above it.
        client->errorValue = mask & ~(bit - 1);
        t.valueType = oldValueType;
        t.testType = oldTestType;
        t.waitValue = oldWait;
        return BadValue;
    }
  }
  int err = Success;
  // The step has to go the way the counter is tested: a delta of -5 with a positive test is
  // BadMatch, while 0 passes with either direction. If the mask names neither attribute, the pair
  // was accepted earlier.
  if (mask & (SyncCATestType | SyncCADelta)) {
    int64_t d = SyncValueToInt64(delta);
    bool positive = t.testType == SyncPositiveTransition || t.testType == SyncPositiveComparison;
    bool negative = t.testType == SyncNegativeTransition || t.testType == SyncNegativeComparison;
    if ((positive && d < 0) || (negative && d > 0)) err = BadMatch;
  }
  // Comes after the sign check, so that a mismatched delta is refused before the trigger is set up
  // with its new values.
  if (err == Success) err = SetupSyncTrigger(client, &t, counterId, mask & 0xF);
  if (err != Success) {
    t.valueType = oldValueType;
    t.testType = oldTestType;
    t.waitValue = oldWait;
    return err;
  }
  a->delta = delta;
  // An accepted change revives an inactive alarm. The callers then deal with one that has no
  // counter or whose test already holds.
  a->state = SyncAlarmActive;
  return Success;
}

bool TriggerHoldsNow(SyncTrigger* t) { return t->counter && t->check(t, t->counter->value); }

void FreeAlarmEventClients(SyncAlarm* a) {
  // Each round takes the head anew, because the free below removes and releases the record;
  // following next from it would read freed memory.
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
  // The order matters. The event goes out while the list of its recipients still exists, and the
  // trigger leaves its counter before the memory holding it is released.
  a->state = SyncAlarmDestroyed;
  SendAlarmNotify(a);
  FreeAlarmEventClients(a);
  DetachSyncTrigger(&a->trigger);
  XallocFree(a);
  return Success;
}

int DeleteSyncAlarmClient(void* value, uint32_t id) {
  auto* a = static_cast<SyncAlarm*>(value);
  // Walks the links and not the records, so that the first record is unlinked in the same way as a
  // later one.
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
  // Ends the whole wait when one condition fires or loses its counter. All conditions are then
  // examined, since others may have earned an event too.
  auto* fired = reinterpret_cast<SyncAwait*>(t);
  SyncAwaitHeader* header = fired->header;
  // The header is entry 0 of the block, so its address is also that of the array.
  auto* entries = reinterpret_cast<SyncAwaitEntry*>(header);
  int n = header->count;
  auto** report = XallocArray<SyncAwait*>(static_cast<size_t>(n > 0 ? n : 1));
  int count = 0;
  // Without memory for the report the client gets no events but is still resumed below; it would
  // otherwise stay asleep.
  if (report) {
    for (int i = 1; i <= n; ++i) {
      SyncAwait* w = &entries[i].await;
      SyncCounter* c = w->trigger.counter;
      if (!c) continue;
      // A counter being destroyed is reported whatever the threshold says, and its event has the
      // destroyed flag set.
      if (c->beingDestroyed) {
        report[count++] = w;
        continue;
      }
      SyncValue d;
      if (!SyncValueSubtract(c->value, w->trigger.testValue, &d)) continue;
      // With the counter at 12, a test value of 10 and a threshold of 5, the difference of 2 falls
      // short and the condition gets no event, although the client wakes. A threshold of 2 would
      // be met.
      int cmp = SyncValueCompare(d, w->eventThreshold);
      if (IsPositiveTest(w->trigger.testType) ? cmp >= 0 : cmp <= 0) report[count++] = w;
    }
    if (count) SendCounterNotifyBatch(header->client, report, count);
    XallocFree(report);
  }
  ResumeClientInput(header->client);
  // Has to come last: it runs DeleteSyncAwait, which frees the block with the header and the fired
  // trigger in it.
  FreeResourceID(header->resource, RT_NONE);
}

int DeleteSyncAwait(void* value, uint32_t) {
  auto* entries = static_cast<SyncAwaitEntry*>(value);
  // The count covers only conditions whose setup succeeded, so a request that fails halfway
  // detaches just those.
  int n = entries[0].header.count;
  // Also from a counter being destroyed: that counter takes its nodes one
  // by one and must not meet this block's again.
  for (int i = 1; i <= n; ++i) DetachSyncTrigger(&entries[i].await.trigger);
  XallocFree(entries);
  return Success;
}

// ---- requests ----

int SyncInitialize(ClientRecord* client) {
  if (!sw::Initialize(client).sizeMatches()) return BadLength;
  // The answer is 3.0 whatever version the client names.
  return xt::wire::WriteReplyInClientOrder<sw::ordered::InitializeReply>(client, [&](auto& rep) {
    rep.majorVersion(3);
    rep.minorVersion(0);
  });
}

template <class O>
int WriteSystemCounters(ClientRecord* client) {
  // A record is 14 fixed bytes and the name, padded to a multiple of 4. Adding 17 and clearing the
  // low two bits does both: a name of 10 letters gives 27, cut to 24, and one of 11 gives 28.
  uint64_t total = 0;
  for (int i = 0; i < SyncSystemCounterCount; ++i)
    total += (std::strlen(SyncSystemCounters[i]->system->name) + 17) & ~uint64_t{3};
  // Zeroed, so that the padding behind the names goes out as zeroes.
  auto* list = static_cast<uint8_t*>(XallocZeroed(1, total ? total : 4));
  if (!list) return BadAlloc;
  uint64_t off = 0;
  for (int i = 0; i < SyncSystemCounterCount; ++i) {
    SyncCounter* c = SyncSystemCounters[i];
    size_t n = std::strlen(c->system->name);
    sw::ordered::SYSTEMCOUNTEROut<O> field(list + off);
    field.counter(c->id);
    field.resolutionHi(c->system->resolution.hi);
    field.resolutionLo(c->system->resolution.lo);
    field.nameLen(static_cast<uint16_t>(n));
    std::memcpy(list + off + field.kNameOffset, c->system->name, n);
    // Has to round just as the sizing loop did, or the records would not fit the total.
    off += (n + 17) & ~size_t{3};
  }
  sw::ordered::ListSystemCountersReply<O> rep(client, static_cast<uint32_t>(total / 4));
  rep.countersLen(static_cast<uint32_t>(SyncSystemCounterCount));
  WriteToClient(client, rep.size(), rep.data());
  if (total) WriteToClient(client, static_cast<int>(total), list);
  XallocFree(list);
  return client->noClientException;
}

int SyncListSystemCounters(ClientRecord* client) {
  if (!sw::ListSystemCounters(client).sizeMatches()) return BadLength;
  // The byte order arrives as a type, so that one template writes the list for both kinds of
  // client.
  return xt::wire::InClientOrder(client, [&](auto order) { return WriteSystemCounters<decltype(order)>(client); });
}

int SyncCreateCounter(ClientRecord* client) {
  sw::CreateCounter r(client);
  if (!r.sizeMatches()) return BadLength;
  uint32_t id = r.id();
  if (!IsNewClientID(id, client)) {
    client->errorValue = id;
    return BadIDChoice;
  }
  if (!CreateSyncCounterRecord(client, id, ValueOf(r.initialValue()))) return BadAlloc;
  return client->noClientException;
}

SyncCounter* LookupCounter(ClientRecord* client, uint32_t id, uint32_t access) {
  return static_cast<SyncCounter*>(CheckedLookupResourceOfType(client, id, SyncCounterType, access));
}

// SetCounter and ChangeCounter: the value is set, or added.
int SetOrChangeCounter(ClientRecord* client, uint32_t id, SyncValue v, bool change) {
  SyncCounter* c = LookupCounter(client, id, SecurityWriteAccess);
  if (!c) return CounterError(client, id);
  // Clients may read a system counter but not set or change it.
  if (c->system) {
    client->errorValue = id;
    return BadAccess;
  }
  if (change) {
    SyncValue sum;
    // A sum outside the 64-bit range is refused and the counter keeps its value. The error has
    // room for one word, so it reports the high word of the amount.
    if (!SyncValueAdd(c->value, v, &sum)) {
      client->errorValue = static_cast<uint32_t>(v.hi);
      return BadValue;
    }
    v = sum;
  }
  SetSyncCounterValue(c, v);
  return client->noClientException;
}

int SyncSetCounter(ClientRecord* client) {
  sw::SetCounter r(client);
  if (!r.sizeMatches()) return BadLength;
  return SetOrChangeCounter(client, r.counter(), ValueOf(r.value()), false);
}

int SyncChangeCounter(ClientRecord* client) {
  sw::ChangeCounter r(client);
  if (!r.sizeMatches()) return BadLength;
  return SetOrChangeCounter(client, r.counter(), ValueOf(r.amount()), true);
}

int SyncQueryCounter(ClientRecord* client) {
  sw::QueryCounter r(client);
  if (!r.sizeMatches()) return BadLength;
  uint32_t id = r.counter();
  SyncCounter* c = LookupCounter(client, id, SecurityReadAccess);
  if (!c) return CounterError(client, id);
  // The stored value of a system counter may be out of date, so one with a query routine is asked
  // before the reply is built.
  if (c->system && c->system->queryValue) c->system->queryValue(c, &c->value);
  return xt::wire::WriteReplyInClientOrder<sw::ordered::QueryCounterReply>(client, [&](auto& rep) {
    rep.counterValueHi(c->value.hi);
    rep.counterValueLo(c->value.lo);
  });
}

int SyncDestroyCounter(ClientRecord* client) {
  sw::DestroyCounter r(client);
  if (!r.sizeMatches()) return BadLength;
  uint32_t id = r.counter();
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
  sw::Await r(client);
  if (!r.sizeAtLeast()) return BadLength;
  auto conditions = r.waitList();
  if (r.rest().size()) return BadLength;  // not a whole number of conditions
  uint64_t n = conditions.size();
  if (n == 0) {
    client->errorValue = 0;
    return BadValue;
  }
  // One entry more than there are conditions, for the header.
  auto* entries = static_cast<SyncAwaitEntry*>(XallocZeroed(n + 1, sizeof(SyncAwaitEntry)));
  if (!entries) return BadAlloc;
  SyncAwaitHeader* header = &entries[0].header;
  header->client = client;
  // The block becomes a resource before its conditions are set up, so that one FreeResourceID
  // undoes any later failure, however many conditions are attached by then.
  header->resource = FakeClientID(client->index);
  header->count = 0;
  // A failed registration has already released the block.
  if (!AddResource(header->resource, gAwaitType, entries)) return BadAlloc;
  for (uint64_t i = 0; i < n; ++i) {
    auto condition = conditions[i];
    auto trigger = condition.trigger();
    uint32_t counterId = trigger.counter();
    // A condition without a counter could not be met. An alarm, by contrast, may exist without
    // one.
    if (counterId == 0) {
      FreeResourceID(header->resource, RT_NONE);
      return CounterError(client, 0);
    }
    SyncAwait* w = &entries[i + 1].await;
    w->trigger.counter = nullptr;
    w->trigger.valueType = static_cast<int>(trigger.waitType());
    w->trigger.waitValue = ValueOf(trigger.waitValue());
    w->trigger.testType = static_cast<int>(trigger.testType());
    w->trigger.fired = SyncAwaitTriggerFired;
    // Losing the counter ends the wait through the same routine, which tells the two cases apart
    // by the counter's beingDestroyed flag.
    w->trigger.counterDestroyed = SyncAwaitTriggerFired;
    w->eventThreshold = ValueOf(condition.eventThreshold());
    w->header = header;
    if (int err = SetupSyncTrigger(client, &w->trigger, counterId, 0xF)) {
      FreeResourceID(header->resource, RT_NONE);
      return err;
    }
    // Counted only after a successful setup, as DeleteSyncAwait detaches exactly this many
    // conditions.
    header->count++;
  }
  // The client is suspended before the conditions are tested, because one that already holds
  // resumes it from within fired. In the reverse order the client would be left asleep.
  SuspendClientInput(client);
  for (int i = 1; i <= header->count; ++i) {
    SyncTrigger* t = &entries[i].await.trigger;
    if (t->check(t, t->counter->value)) {
      // This frees the block, so the loop has to end here without reading the header or another
      // entry.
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
  sw::CreateAlarm r(client);
  if (!r.sizeAtLeast()) return BadLength;
  uint32_t id = r.id();
  if (!IsNewClientID(id, client)) {
    client->errorValue = id;
    return BadIDChoice;
  }
  uint32_t mask = r.valueMask();
  // Three fixed words come before the values: a mask of value and events needs 3 + 2 + 1 = 6 words
  // in all. The match has to be exact, since ApplyAlarmValues reads as many words as the mask
  // calls for.
  if (uint64_t{client->reqLen} != 3 + AlarmValueWords(mask)) return BadLength;
  auto* a = static_cast<SyncAlarm*>(XallocZeroed(1, sizeof(SyncAlarm)));
  if (!a) return BadAlloc;
  // Defaults for what the mask leaves out: no counter, an absolute value of 0, a positive
  // comparison, and further down a delta of 1 with events on.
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
  // Set before the values are applied, since SelectAlarmEvents tells the owner from other clients
  // by it.
  a->client = client;
  // Its firings and their events are its owner's work, one unit an event.
  a->trigger.chargedTo = client;
  a->trigger.cost = 1;
  a->id = id;
  a->delta = SyncValue{0, 1};
  a->events = true;
  a->state = SyncAlarmInactive;
  err = ApplyAlarmValues(client, a, mask, r.valueList());
  if (err != Success) {
    // Not yet a resource: undone here.
    FreeAlarmEventClients(a);
    DetachSyncTrigger(&a->trigger);
    XallocFree(a);
    return err;
  }
  // A failed registration has already released the alarm.
  if (!AddResource(id, gAlarmType, a)) return BadAlloc;
  // Nothing could fire an alarm without a counter, so it becomes inactive here without an event.
  // One whose test already holds fires at once, now that it is a registered resource.
  if (!a->trigger.counter)
    a->state = SyncAlarmInactive;
  else if (TriggerHoldsNow(&a->trigger))
    a->trigger.fired(&a->trigger);
  return client->noClientException;
}

int SyncChangeAlarm(ClientRecord* client) {
  sw::ChangeAlarm r(client);
  if (!r.sizeAtLeast()) return BadLength;
  uint32_t id = r.id();
  SyncAlarm* a = LookupAlarm(client, id, SecurityWriteAccess);
  if (!a) return AlarmError(client, id);
  uint32_t mask = r.valueMask();
  if (uint64_t{client->reqLen} != 3 + AlarmValueWords(mask)) return BadLength;
  if (int err = ApplyAlarmValues(client, a, mask, r.valueList())) return err;
  // Unlike at creation, an alarm left without a counter is fired too: that turns it inactive and
  // tells its clients so.
  if (!a->trigger.counter || TriggerHoldsNow(&a->trigger)) a->trigger.fired(&a->trigger);
  return client->noClientException;
}

int SyncQueryAlarm(ClientRecord* client) {
  sw::QueryAlarm r(client);
  if (!r.sizeMatches()) return BadLength;
  uint32_t id = r.alarm();
  SyncAlarm* a = LookupAlarm(client, id, SecurityReadAccess);
  if (!a) return AlarmError(client, id);
  return xt::wire::WriteReplyInClientOrder<sw::ordered::QueryAlarmReply>(client, [&](auto& rep) {
    rep.triggerCounter(a->trigger.counter ? a->trigger.counter->id : 0);
    rep.triggerWaitType(SyncAbsolute);  // the test value is absolute
    // The test value moves with the firings, so the reply shows where the alarm stands now and not
    // the value it was created with.
    rep.triggerWaitValueHi(a->trigger.testValue.hi);
    rep.triggerWaitValueLo(a->trigger.testValue.lo);
    rep.triggerTestType(static_cast<uint32_t>(a->trigger.testType));
    rep.deltaHi(a->delta.hi);
    rep.deltaLo(a->delta.lo);
    rep.events(a->events ? 1 : 0);
    rep.state(static_cast<uint8_t>(a->state));
  });
}

int SyncDestroyAlarm(ClientRecord* client) {
  sw::DestroyAlarm r(client);
  if (!r.sizeMatches()) return BadLength;
  uint32_t id = r.alarm();
  // The lookup serves only to check the ID and the access; freeing the resource then runs
  // DeleteSyncAlarm, which sends the last event.
  if (!LookupAlarm(client, id, SecurityDestroyAccess)) return AlarmError(client, id);
  FreeResourceID(id, RT_NONE);
  return client->noClientException;
}

ClientRecord* PriorityTarget(ClientRecord* client, uint32_t id, uint32_t access) {
  // ID 0 stands for the requesting client itself; another client is named by a resource ID
  // belonging to it.
  if (id == 0) return client;
  ClientRecord* target = ClientForResourceID(id, client);
  // A client with an access check (an untrusted one) reaches only the
  // clients whose resources it may use.
  if (target && client->checkAccess && !CheckedLookupResourceOfClass(client, id, RC_ANY, access)) return nullptr;
  return target;
}

int SyncSetPriority(ClientRecord* client) {
  sw::SetPriority r(client);
  if (!r.sizeMatches()) return BadLength;
  uint32_t id = r.id();
  ClientRecord* target = PriorityTarget(client, id, SecurityWriteAccess);
  if (!target) {
    client->errorValue = id;
    return BadMatch;
  }
  int32_t priority = r.priority();
  // Setting the priority a client already has does not interrupt the dispatch loop.
  if (target->priority != priority) {
    target->priority = priority;
    // The next wait picks the ready clients by the new priorities.
    DispatchYield = true;
    DispatchExceptionFlags |= DE_ONESHOT;
  }
  return client->noClientException;
}

int SyncGetPriority(ClientRecord* client) {
  sw::GetPriority r(client);
  if (!r.sizeMatches()) return BadLength;
  uint32_t id = r.id();
  ClientRecord* target = PriorityTarget(client, id, SecurityReadAccess);
  if (!target) {
    client->errorValue = id;
    return BadMatch;
  }
  return xt::wire::WriteReplyInClientOrder<sw::ordered::GetPriorityReply>(client, [&](auto& rep) {
    rep.priority(target->priority);
  });
}

int DispatchSync(ClientRecord* client) {
  using Minor = sw::MinorOpcode;
  switch (static_cast<Minor>(client->requestBuffer[1])) {
    case Minor::Initialize: return SyncInitialize(client);
    case Minor::ListSystemCounters: return SyncListSystemCounters(client);
    case Minor::CreateCounter: return SyncCreateCounter(client);
    case Minor::SetCounter: return SyncSetCounter(client);
    case Minor::ChangeCounter: return SyncChangeCounter(client);
    case Minor::QueryCounter: return SyncQueryCounter(client);
    case Minor::DestroyCounter: return SyncDestroyCounter(client);
    case Minor::Await: return SyncAwaitRequest(client);
    case Minor::CreateAlarm: return SyncCreateAlarm(client);
    case Minor::ChangeAlarm: return SyncChangeAlarm(client);
    case Minor::QueryAlarm: return SyncQueryAlarm(client);
    case Minor::DestroyAlarm: return SyncDestroyAlarm(client);
    case Minor::SetPriority: return SyncSetPriority(client);
    case Minor::GetPriority: return SyncGetPriority(client);
    default: break;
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
    // Counters are freed from the end of the array, and each free is expected to lower the count.
    // If one does not, the loop stops instead of trying the same counter for ever.
    int before = SyncSystemCounterCount;
    FreeResourceID(SyncSystemCounters[before - 1]->id, RT_NONE);
    if (SyncSystemCounterCount == before) break;
  }
  SyncForgetServerTime();
  // The array goes only after the loop that reads the IDs from it.
  XallocFree(SyncSystemCounters);
  SyncSystemCounters = nullptr;
  SyncSystemCounterCount = 0;
  // The counter type is kept for the rest of the generation: counters of
  // clients still carry it. The next generation registers it anew.
}

bool RegisterSyncTypes() {
  // Within one generation the types are registered once, even if the extension is switched off and
  // on, so that alarms and awaits made earlier keep a type that is still known.
  if (gTypesGeneration == ServerGeneration && gAlarmType && gAwaitType && gAlarmClientType && SyncCounterType)
    return true;
  // Cleared first, so that a failure further on leaves a zero behind and the next call registers
  // again.
  gAlarmType = gAwaitType = gAlarmClientType = 0;
  if (!EnsureSyncCounterType()) return false;
  gAlarmType = RegisterResourceType(DeleteSyncAlarm);
  gAwaitType = RegisterResourceType(DeleteSyncAwait);
  // The flag becomes part of the type's value, so it has to be in place before the first resource
  // is added. It keeps a wait from being retained after its client has closed down, when nobody is
  // left to resume.
  if (gAwaitType) gAwaitType |= RC_NEVERRETAIN;
  gAlarmClientType = RegisterResourceType(DeleteSyncAlarmClient);
  if (gAlarmClientType) gAlarmClientType |= RC_NEVERRETAIN;
  gTypesGeneration = ServerGeneration;
  return gAlarmType && gAwaitType && gAlarmClientType;
}

}  // namespace

void RegisterSyncExtension() {
  ExtensionEntry* e = nullptr;
  // The types come first, since requests may create resources of them once the extension is known.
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
  // Swappers sit at the event's final number, base included, so they can be installed only after
  // the base is known. Clients of the other byte order get their events through them.
  EventSwapVector[SyncEventBase + SyncEventCounterNotify] =
      CopySwappedExtensionEvent<sw::kModule, sw::EventCode::CounterNotify>;
  EventSwapVector[SyncEventBase + SyncEventAlarmNotify] = CopySwappedExtensionEvent<sw::kModule, sw::EventCode::AlarmNotify>;
  SyncCreateServerTimeCounter();
}
