// SYNC over real connections in both byte orders: the SERVERTIME counter,
// counters and their errors, Await blocking one client until another moves
// a counter, alarms and their events, and client priorities deciding who
// is served first.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "rawx.h"

using namespace xt_harness;

namespace {

using Bytes = std::vector<uint8_t>;
constexpr unsigned kSync = 0x10;

enum : uint8_t {
  kInitialize = 0,
  kListSystemCounters = 1,
  kCreateCounter = 2,
  kSetCounter = 3,
  kChangeCounter = 4,
  kQueryCounter = 5,
  kDestroyCounter = 6,
  kAwait = 7,
  kCreateAlarm = 8,
  kChangeAlarm = 9,
  kQueryAlarm = 10,
  kDestroyAlarm = 11,
  kSetPriority = 12,
  kGetPriority = 13,
};
enum : uint32_t { kPosTransition = 0, kNegTransition = 1, kPosComparison = 2, kNegComparison = 3 };
constexpr uint8_t kBadValue = 2, kBadMatch = 8, kBadAccess = 10, kBadIDChoice = 14, kBadLength = 16, kBadRequest = 1;

ServerOptions WithSync() {
  ServerOptions o;
  o.profile["Extensions"] = std::to_string(kSync);
  return o;
}

// A raw client with SYNC's numbers.
struct SyncClient {
  RawX x;
  uint8_t major = 0, event = 0, error = 0;

  SyncClient(int display, char order) : x(display, order) {
    EXPECT_EQ(x.Handshake(), 1);
    Bytes b;
    x.Put16(b, 4);
    x.Put16(b, 0);
    b.insert(b.end(), {'S', 'Y', 'N', 'C'});
    Bytes p = Roundtrip(x.Request(98, 0, b));
    EXPECT_EQ(p[8], 1) << "SYNC present";
    major = p[9];
    event = p[10];
    error = p[11];
    Roundtrip(Req(kInitialize, {0}));  // Initialize: byte 4 major, 5 minor
  }
  uint32_t Id(uint32_t n) const { return x.idBase() | n; }
  uint8_t AlarmNotify() const { return static_cast<uint8_t>(event + 1); }

  Bytes Req(uint8_t minor, std::initializer_list<uint32_t> words) const {
    Bytes b;
    for (uint32_t w : words) x.Put32(b, w);
    return x.Request(major, minor, b);
  }
  Bytes Roundtrip(const Bytes& req) {
    Bytes p;
    EXPECT_TRUE(x.Send(req));
    EXPECT_TRUE(x.ReadReplyOrError(p));
    return p;
  }
  // Sends a request without a reply and a GetInputFocus after it: the
  // error code the first brings, or 0.
  int Check(const Bytes& req, uint32_t* badValue = nullptr) {
    EXPECT_TRUE(x.Send(req));
    EXPECT_TRUE(x.Send(x.Request(43, 0, {})));
    Bytes p;
    EXPECT_TRUE(x.ReadReplyOrError(p));
    if (p[0] == 1) return 0;
    if (badValue) *badValue = x.Get32(p.data() + 4);
    int code = p[1];
    EXPECT_TRUE(x.ReadReplyOrError(p));
    return code;
  }
  int64_t Value(const uint8_t* p) const {
    return static_cast<int64_t>((uint64_t{x.Get32(p)} << 32) | x.Get32(p + 4));
  }
  // The SERVERTIME counter, the one system counter.
  uint32_t ServerTime() {
    Bytes p = Roundtrip(Req(kListSystemCounters, {}));
    return p.size() >= 36 ? x.Get32(p.data() + 32) : 0;
  }
  int64_t Query(uint32_t counter) {
    Bytes p = Roundtrip(Req(kQueryCounter, {counter}));
    EXPECT_EQ(p[0], 1);
    return Value(p.data() + 8);
  }
  // The next event of the SYNC kind given, reading up to the time-out.
  bool NextEvent(uint8_t code, Bytes& e, int timeoutMs = 5000) {
    for (auto it = x.events.begin(); it != x.events.end(); ++it)
      if ((*it)[0] == code) {
        e = *it;
        x.events.erase(it);
        return true;
      }
    for (;;) {
      if (!x.Read(e, timeoutMs)) return false;
      if ((e[0] & 0x7F) == code) return true;
    }
  }
};

TEST(Sync, ServerTimeCounterIsListedAndAdvances) {
  Server srv(WithSync());
  ASSERT_TRUE(srv.ready());
  for (char order : {'l', 'B'}) {
    SCOPED_TRACE(order);
    SyncClient c(srv.display(), order);
    Bytes init = c.Roundtrip(c.Req(kInitialize, {0x0003}));
    EXPECT_EQ(init[8], 3);
    EXPECT_EQ(init[9], 0);

    Bytes p = c.Roundtrip(c.Req(kListSystemCounters, {}));
    ASSERT_EQ(p[0], 1);
    ASSERT_EQ(c.x.Get32(p.data() + 8), 1u);
    ASSERT_EQ(p.size(), 32u + 24u) << "one entry of 14 + 10 bytes, padded";
    const uint8_t* entry = p.data() + 32;
    uint32_t counter = c.x.Get32(entry);
    EXPECT_EQ(c.Value(entry + 4), 4) << "resolution";
    ASSERT_EQ(c.x.Get16(entry + 12), 10);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry + 14), 10), "SERVERTIME");

    int64_t t0 = c.Query(counter);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    int64_t t1 = c.Query(counter);
    EXPECT_GE(t1 - t0, 50);
    EXPECT_LT(t1 - t0, 5000);

    // The system counter is the server's: nobody sets or destroys it.
    uint32_t bad = 0;
    EXPECT_EQ(c.Check(c.Req(kSetCounter, {counter, 0, 5}), &bad), kBadAccess);
    EXPECT_EQ(bad, counter);
    EXPECT_EQ(c.Check(c.Req(kChangeCounter, {counter, 0, 5})), kBadAccess);
    EXPECT_EQ(c.Check(c.Req(kDestroyCounter, {counter})), kBadAccess);
  }
}

TEST(Sync, CountersAndTheirErrors) {
  Server srv(WithSync());
  ASSERT_TRUE(srv.ready());
  for (char order : {'l', 'B'}) {
    SCOPED_TRACE(order);
    SyncClient c(srv.display(), order);
    uint8_t badCounter = c.error;
    uint32_t k = c.Id(1);
    ASSERT_EQ(c.Check(c.Req(kCreateCounter, {k, 0xFFFFFFFFu, 0xFFFFFFFEu})), 0);
    EXPECT_EQ(c.Query(k), -2);
    EXPECT_EQ(c.Check(c.Req(kChangeCounter, {k, 0, 7})), 0);
    EXPECT_EQ(c.Query(k), 5);
    EXPECT_EQ(c.Check(c.Req(kSetCounter, {k, 0x7FFFFFFF, 0xFFFFFFFFu})), 0);
    EXPECT_EQ(c.Query(k), INT64_MAX);

    struct Case {
      const char* name;
      Bytes request;
      uint8_t code;
      int64_t value;  // -1: not checked
    } cases[] = {
        {"overflow", c.Req(kChangeCounter, {k, 0, 1}), kBadValue, 0},
        {"negative overflow", c.Req(kChangeCounter, {k, 0x80000000u, 0}), 0, -1},
        {"unknown counter", c.Req(kQueryCounter, {c.Id(99)}), badCounter, c.Id(99)},
        {"set unknown", c.Req(kSetCounter, {c.Id(98), 0, 0}), badCounter, c.Id(98)},
        {"ID in use", c.Req(kCreateCounter, {k, 0, 0}), kBadIDChoice, k},
        {"ID of another client", c.Req(kCreateCounter, {(c.Id(0) ^ 0x00400000u) | 1, 0, 0}), kBadIDChoice, -1},
        {"short", c.x.Request(c.major, kQueryCounter, {}), kBadLength, -1},
        {"long", c.Req(kCreateCounter, {c.Id(2), 0, 0, 0}), kBadLength, -1},
        {"unknown minor", c.Req(14, {}), kBadRequest, -1},
        {"await nothing", c.Req(kAwait, {}), kBadValue, 0},
        {"await 24 bytes", c.Req(kAwait, {k, 0, 0, 0, 0, 0}), kBadLength, -1},
        {"await counter 0, relative", c.Req(kAwait, {0, 1, 0, 5, kPosComparison, 0, 0}), badCounter, 0},
        {"await test type 4", c.Req(kAwait, {k, 0, 0, 5, 4, 0, 0}), kBadValue, 4},
        {"await value type 2", c.Req(kAwait, {k, 2, 0, 5, 0, 0, 0}), kBadValue, 2},
        {"priority of nobody", c.Req(kGetPriority, {0x00C00000u | 0x1234}), kBadMatch, 0x00C01234},
    };
    for (const Case& t : cases) {
      uint32_t bad = 0;
      EXPECT_EQ(c.Check(t.request, &bad), t.code) << t.name;
      if (t.value >= 0) {
        EXPECT_EQ(bad, static_cast<uint32_t>(t.value)) << t.name;
      }
    }
    // The refused change left the counter; the accepted one moved it.
    EXPECT_EQ(c.Query(k), -1);
    ASSERT_EQ(c.Check(c.Req(kDestroyCounter, {k})), 0);
    EXPECT_EQ(c.Check(c.Req(kQueryCounter, {k})), badCounter);
  }
}

TEST(Sync, AwaitBlocksUntilAnotherClientMovesTheCounter) {
  Server srv(WithSync());
  ASSERT_TRUE(srv.ready());
  for (char order : {'l', 'B'}) {
    SCOPED_TRACE(order);
    SyncClient owner(srv.display(), 'l');
    SyncClient waiter(srv.display(), order);
    uint32_t k = owner.Id(1);
    ASSERT_EQ(owner.Check(owner.Req(kCreateCounter, {k, 0, 0})), 0);

    // counter >= 5, reported when it passes by at least 0.
    ASSERT_TRUE(waiter.x.Send(waiter.Req(kAwait, {k, 0, 0, 5, kPosComparison, 0, 0})));
    ASSERT_TRUE(waiter.x.Send(waiter.x.Request(43, 0, {})));
    Bytes p;
    EXPECT_FALSE(waiter.x.Read(p, 300)) << "the waiter is served before the condition holds";

    ASSERT_EQ(owner.Check(owner.Req(kSetCounter, {k, 0, 3})), 0);
    EXPECT_FALSE(waiter.x.Read(p, 300)) << "3 does not reach 5";

    ASSERT_EQ(owner.Check(owner.Req(kSetCounter, {k, 0, 7})), 0);
    ASSERT_TRUE(waiter.x.Read(p));
    ASSERT_EQ(p[0], waiter.event) << "CounterNotify first";
    EXPECT_EQ(waiter.x.Get32(p.data() + 4), k);
    EXPECT_EQ(waiter.Value(p.data() + 8), 5) << "the test value";
    EXPECT_EQ(waiter.Value(p.data() + 16), 7) << "the counter's value";
    EXPECT_EQ(waiter.x.Get16(p.data() + 28), 0) << "count of events to follow";
    EXPECT_EQ(p[30], 0) << "not destroyed";
    ASSERT_TRUE(waiter.x.Read(p));
    EXPECT_EQ(p[0], 1) << "then the reply to the request behind the Await";

    // Already past the test: the Await returns at once with one event.
    ASSERT_TRUE(waiter.x.Send(waiter.Req(kAwait, {k, 0, 0, 6, kPosComparison, 0, 0})));
    ASSERT_TRUE(waiter.x.Send(waiter.x.Request(43, 0, {})));
    ASSERT_TRUE(waiter.x.Read(p));
    EXPECT_EQ(p[0], waiter.event);
    EXPECT_EQ(waiter.x.Get16(p.data() + 28), 0);
    ASSERT_TRUE(waiter.x.Read(p));
    EXPECT_EQ(p[0], 1);

    // A relative wait: 2 beyond the value now (7), below an event
    // threshold of 5 nothing is reported for that condition.
    ASSERT_TRUE(waiter.x.Send(waiter.Req(kAwait, {k, 1, 0, 2, kPosTransition, 0, 5})));
    ASSERT_TRUE(waiter.x.Send(waiter.x.Request(43, 0, {})));
    EXPECT_FALSE(waiter.x.Read(p, 200));
    ASSERT_EQ(owner.Check(owner.Req(kChangeCounter, {k, 0, 3})), 0);  // 10: passes 9 by 1
    ASSERT_TRUE(waiter.x.Read(p));
    EXPECT_EQ(p[0], 1) << "released without an event";

    // Two conditions on the counter that one change meets: one batch, in
    // the order of the conditions.
    ASSERT_TRUE(waiter.x.Send(waiter.Req(kAwait, {k, 0, 0, 20, kPosComparison, 0, 0,  //
                                                  k, 0, 0, 15, kPosComparison, 0, 0})));
    ASSERT_TRUE(waiter.x.Send(waiter.x.Request(43, 0, {})));
    EXPECT_FALSE(waiter.x.Read(p, 200));
    ASSERT_EQ(owner.Check(owner.Req(kSetCounter, {k, 0, 30})), 0);
    for (auto [test, remaining] : {std::pair<int64_t, int>{20, 1}, {15, 0}}) {
      ASSERT_TRUE(waiter.x.Read(p));
      ASSERT_EQ(p[0], waiter.event);
      EXPECT_EQ(waiter.Value(p.data() + 8), test);
      EXPECT_EQ(waiter.x.Get16(p.data() + 28), remaining);
    }
    ASSERT_TRUE(waiter.x.Read(p));
    EXPECT_EQ(p[0], 1);
  }
}

TEST(Sync, DestroyingACounterReleasesItsAwaits) {
  Server srv(WithSync());
  ASSERT_TRUE(srv.ready());
  SyncClient owner(srv.display(), 'B');
  SyncClient waiter(srv.display(), 'l');
  uint32_t k = owner.Id(1), other = owner.Id(2);
  ASSERT_EQ(owner.Check(owner.Req(kCreateCounter, {k, 0, 0})), 0);
  ASSERT_EQ(owner.Check(owner.Req(kCreateCounter, {other, 0, 0})), 0);
  // Two conditions on the counter that goes and one on another.
  ASSERT_TRUE(waiter.x.Send(waiter.Req(kAwait, {k, 0, 0, 10, kPosComparison, 0, 0,       //
                                                other, 0, 0, 10, kPosComparison, 0, 0,  //
                                                k, 0, 0, 20, kPosTransition, 0, 0})));
  ASSERT_TRUE(waiter.x.Send(waiter.x.Request(43, 0, {})));
  Bytes p;
  EXPECT_FALSE(waiter.x.Read(p, 300));
  ASSERT_EQ(owner.Check(owner.Req(kDestroyCounter, {k})), 0);
  // Both conditions on the destroyed counter are reported, in order.
  for (int remaining : {1, 0}) {
    ASSERT_TRUE(waiter.x.Read(p));
    ASSERT_EQ(p[0], waiter.event);
    EXPECT_EQ(waiter.x.Get32(p.data() + 4), k);
    EXPECT_EQ(p[30], 1) << "destroyed";
    EXPECT_EQ(waiter.x.Get16(p.data() + 28), remaining);
  }
  ASSERT_TRUE(waiter.x.Read(p));
  EXPECT_EQ(p[0], 1);
  // The other counter no longer knows the finished Await.
  ASSERT_EQ(owner.Check(owner.Req(kSetCounter, {other, 0, 50})), 0);
  EXPECT_FALSE(waiter.x.Read(p, 200));

  // A waiter that leaves takes its Await with it.
  {
    SyncClient leaver(srv.display(), 'l');
    ASSERT_TRUE(leaver.x.Send(leaver.Req(kAwait, {other, 0, 0, 100, kPosComparison, 0, 0})));
    ASSERT_TRUE(leaver.x.Send(leaver.x.Request(43, 0, {})));
    EXPECT_FALSE(leaver.x.Read(p, 200));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(owner.Check(owner.Req(kSetCounter, {other, 0, 200})), 0);
  EXPECT_EQ(owner.Query(other), 200);
}

// CreateAlarm's value list, in mask order.
Bytes AlarmRequest(const SyncClient& c, uint8_t minor, uint32_t alarm, uint32_t mask,
                   std::initializer_list<uint32_t> values) {
  Bytes b;
  c.x.Put32(b, alarm);
  c.x.Put32(b, mask);
  for (uint32_t v : values) c.x.Put32(b, v);
  return c.x.Request(c.major, minor, b);
}

TEST(Sync, AlarmsNotifyStepAndEnd) {
  Server srv(WithSync());
  ASSERT_TRUE(srv.ready());
  for (char order : {'l', 'B'}) {
    SCOPED_TRACE(order);
    SyncClient c(srv.display(), order);
    SyncClient watcher(srv.display(), order == 'l' ? 'B' : 'l');
    uint8_t alarmNotify = c.AlarmNotify();
    uint32_t k = c.Id(1), a = c.Id(2);
    ASSERT_EQ(c.Check(c.Req(kCreateCounter, {k, 0, 0})), 0);
    // counter, value type, value, test type, delta.
    ASSERT_EQ(c.Check(AlarmRequest(c, kCreateAlarm, a, 0x1F, {k, 0, 0, 10, kPosTransition, 0, 5})), 0);
    // Another client asks for the alarm's events too.
    ASSERT_EQ(watcher.Check(AlarmRequest(watcher, kChangeAlarm, a, 0x20, {1})), 0);
    Bytes e;

    ASSERT_EQ(c.Check(c.Req(kSetCounter, {k, 0, 23})), 0);
    for (SyncClient* who : {&c, &watcher}) {
      ASSERT_TRUE(who->NextEvent(alarmNotify, e)) << "AlarmNotify";
      EXPECT_EQ(e[1], 1) << "kind";
      EXPECT_EQ(who->x.Get32(e.data() + 4), a);
      EXPECT_EQ(who->Value(e.data() + 8), 23) << "counter value";
      EXPECT_EQ(who->Value(e.data() + 16), 10) << "the test value that fired";
      EXPECT_EQ(e[28], 0) << "active";
    }
    Bytes q = c.Roundtrip(c.Req(kQueryAlarm, {a}));
    ASSERT_EQ(q[0], 1);
    ASSERT_EQ(q.size(), 40u);
    EXPECT_EQ(c.x.Get32(q.data() + 8), k);
    EXPECT_EQ(c.x.Get32(q.data() + 12), 0u) << "absolute";
    EXPECT_EQ(c.Value(q.data() + 16), 25) << "stepped past 23 by the delta";
    EXPECT_EQ(c.x.Get32(q.data() + 24), kPosTransition);
    EXPECT_EQ(c.Value(q.data() + 28), 5);
    EXPECT_EQ(q[36], 1) << "events";
    EXPECT_EQ(q[37], 0) << "active";

    // A comparison with delta 0 fires once and becomes inactive.
    uint32_t once = c.Id(3);
    ASSERT_EQ(c.Check(AlarmRequest(c, kCreateAlarm, once, 0x1F, {k, 0, 0, 20, kPosComparison, 0, 0})), 0);
    ASSERT_TRUE(c.NextEvent(alarmNotify, e));
    EXPECT_EQ(c.x.Get32(e.data() + 4), once);
    EXPECT_EQ(e[28], 1) << "inactive";
    q = c.Roundtrip(c.Req(kQueryAlarm, {once}));
    EXPECT_EQ(q[37], 1);

    uint32_t bad = 0;
    EXPECT_EQ(c.Check(AlarmRequest(c, kCreateAlarm, c.Id(4), 0x18, {kNegComparison, 0, 1})), kBadMatch);
    EXPECT_EQ(c.Check(AlarmRequest(c, kChangeAlarm, a, 0x40, {0}), &bad), kBadValue);
    EXPECT_EQ(bad, 0x40u);
    EXPECT_EQ(c.Check(AlarmRequest(c, kChangeAlarm, a, 0x20, {2}), &bad), kBadValue);
    EXPECT_EQ(bad, 2u);
    EXPECT_EQ(c.Check(AlarmRequest(c, kChangeAlarm, a, 0x1, {})), kBadLength);
    EXPECT_EQ(c.Check(c.Req(kQueryAlarm, {c.Id(77)}), &bad), c.error + 1) << "BadAlarm";
    EXPECT_EQ(bad, c.Id(77));
    // The refused changes left the alarm as it was.
    q = c.Roundtrip(c.Req(kQueryAlarm, {a}));
    EXPECT_EQ(c.Value(q.data() + 16), 25);
    EXPECT_EQ(c.x.Get32(q.data() + 24), kPosTransition);

    // A refused change that named another counter leaves the alarm on its
    // own one, which still tells it of its end.
    uint32_t k2 = c.Id(5);
    ASSERT_EQ(c.Check(c.Req(kCreateCounter, {k2, 0, 0})), 0);
    EXPECT_EQ(c.Check(AlarmRequest(c, kChangeAlarm, a, 0x9, {k2, 7})), kBadValue);
    ASSERT_EQ(c.Check(c.Req(kDestroyCounter, {k2})), 0);
    q = c.Roundtrip(c.Req(kQueryAlarm, {a}));
    EXPECT_EQ(c.x.Get32(q.data() + 8), k);

    // The counter goes: its alarms say so and keep no counter.
    ASSERT_EQ(c.Check(c.Req(kDestroyCounter, {k})), 0);
    ASSERT_TRUE(watcher.NextEvent(alarmNotify, e));
    EXPECT_EQ(e[28], 1) << "inactive when its counter goes";
    q = c.Roundtrip(c.Req(kQueryAlarm, {a}));
    EXPECT_EQ(c.x.Get32(q.data() + 8), 0u);

    ASSERT_EQ(c.Check(c.Req(kDestroyAlarm, {a})), 0);
    ASSERT_TRUE(watcher.NextEvent(alarmNotify, e));
    EXPECT_EQ(e[28], 2) << "destroyed";
    c.x.events.clear();
  }
}

TEST(Sync, ServerTimeWakesAlarmsAndAwaits) {
  Server srv(WithSync());
  ASSERT_TRUE(srv.ready());
  SyncClient c(srv.display(), 'l');
  uint32_t servertime = c.ServerTime();
  uint8_t alarmNotify = c.AlarmNotify();

  // 250 ms from now, relative to the counter; nothing else happens on the
  // connection, so only the server's own wait can bring it.
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(c.Check(AlarmRequest(c, kCreateAlarm, c.Id(1), 0x1F, {servertime, 1, 0, 250, kPosComparison, 0, 0})), 0);
  Bytes e;
  ASSERT_TRUE(c.NextEvent(alarmNotify, e, 5000));
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(200));
  EXPECT_LT(waited, std::chrono::milliseconds(800)) << "the wait ends at the test value";
  EXPECT_GE(c.Value(e.data() + 8), c.Value(e.data() + 16)) << "the counter reached the test value";

  start = std::chrono::steady_clock::now();
  Bytes p;
  ASSERT_TRUE(c.x.Send(c.Req(kAwait, {servertime, 1, 0, 200, kPosComparison, 0, 0})));
  ASSERT_TRUE(c.x.Send(c.x.Request(43, 0, {})));
  ASSERT_TRUE(c.x.Read(p, 5000));
  EXPECT_EQ(p[0], c.event);
  ASSERT_TRUE(c.x.Read(p, 5000));
  EXPECT_EQ(p[0], 1);
  waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(150));
  EXPECT_LT(waited, std::chrono::milliseconds(800)) << "the wait ends at the test value";
}

// An alarm whose test value lies far behind its counter moves on past the
// counter at once (by whole deltas), or ends when that leaves the 64-bit
// range; the server answers throughout.
TEST(Sync, AlarmsFarBehindTheirCounterMoveOnAtOnce) {
  Server srv(WithSync());
  ASSERT_TRUE(srv.ready());
  SyncClient c(srv.display(), 'l');
  uint32_t servertime = c.ServerTime();
  uint8_t alarmNotify = c.AlarmNotify();
  constexpr int64_t kMin = INT64_MIN, kMax = INT64_MAX;
  // The first test value past `counter` in whole steps of `delta` from `test`.
  auto past = [](int64_t counter, int64_t test, int64_t delta) {
    __int128 behind = delta > 0 ? __int128{counter} - test : __int128{test} - counter;
    return static_cast<int64_t>(test + (behind / (delta > 0 ? delta : -delta) + 1) * delta);
  };
  struct Case {
    const char* name;
    int64_t counter;  // a counter of the client's own; servertime when unset
    bool onServerTime;
    int64_t test, delta;
    uint32_t testType;
    int64_t expected;  // the test value afterwards (servertime: checked against the counter)
    uint8_t state;     // 0 active, 1 inactive
  } cases[] = {
      {"the most negative value on SERVERTIME", 0, true, kMin, 1, kPosComparison, 0, 0},
      {"-2^30 on SERVERTIME", 0, true, -(int64_t{1} << 30), 1, kPosComparison, 0, 0},
      {"whole steps of 7 past 1000", 1000, false, kMin, 7, kPosComparison, past(1000, kMin, 7), 0},
      {"downwards past -5 by 3", -5, false, kMax, -3, kNegComparison, past(-5, kMax, -3), 0},
      {"past the largest value", kMax, false, kMin, 1, kPosComparison, kMin, 1},
      {"past the smallest value", kMin, false, kMax, -1, kNegComparison, kMax, 1},
  };
  uint32_t next = 1;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    uint32_t counter = servertime;
    if (!k.onServerTime) {
      counter = c.Id(next++);
      ASSERT_EQ(c.Check(c.Req(kCreateCounter, {counter, static_cast<uint32_t>(static_cast<uint64_t>(k.counter) >> 32),
                                                static_cast<uint32_t>(k.counter)})),
                0);
    }
    uint32_t alarm = c.Id(next++);
    auto hi = [](int64_t v) { return static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32); };
    auto lo = [](int64_t v) { return static_cast<uint32_t>(v); };
    ASSERT_EQ(c.Check(AlarmRequest(c, kCreateAlarm, alarm, 0x1F,
                                   {counter, 0, hi(k.test), lo(k.test), k.testType, hi(k.delta), lo(k.delta)})),
              0);
    // The first AlarmNotify of this alarm (one on SERVERTIME goes on firing
    // until it is destroyed).
    Bytes e;
    do {
      ASSERT_TRUE(c.NextEvent(alarmNotify, e)) << "AlarmNotify";
    } while (c.x.Get32(e.data() + 4) != alarm);
    EXPECT_EQ(c.Value(e.data() + 16), k.test) << "the test value that fired";
    Bytes q = c.Roundtrip(c.Req(kQueryAlarm, {alarm}));
    ASSERT_EQ(q[0], 1);
    EXPECT_EQ(q[37], k.state);
    int64_t now = c.Value(q.data() + 16);
    if (k.onServerTime) {
      int64_t time = c.Query(servertime);
      EXPECT_GT(now, c.Value(e.data() + 8)) << "past the counter when it fired";
      EXPECT_LE(now, time + 1);
    } else {
      EXPECT_EQ(now, k.expected);
    }
    ASSERT_EQ(c.Check(c.Req(kDestroyAlarm, {alarm})), 0);
  }
}

// Appends one letter to a root property, as a request to queue.
Bytes AppendLetter(const RawX& x, uint32_t property, char letter) {
  Bytes b;
  x.Put32(b, x.rootWindow());
  x.Put32(b, property);
  x.Put32(b, 31);  // STRING
  b.push_back(8);
  b.insert(b.end(), 3, 0);
  x.Put32(b, 1);
  b.push_back(static_cast<uint8_t>(letter));
  return x.Request(18, 2, b);  // ChangeProperty, append
}

TEST(Sync, PrioritiesDecideWhoIsServedFirst) {
  Server srv(WithSync());
  ASSERT_TRUE(srv.ready());
  SyncClient boss(srv.display(), 'l');
  SyncClient a(srv.display(), 'l');
  SyncClient b(srv.display(), 'B');
  uint32_t order = boss.x.InternAtom("XT_SYNC_ORDER");
  ASSERT_NE(order, 0u);

  Bytes p = a.Roundtrip(a.Req(kGetPriority, {0}));
  EXPECT_EQ(a.x.Get32(p.data() + 8), 0u);

  for (bool bFirst : {true, false}) {
    SCOPED_TRACE(bFirst ? "b high" : "a high");
    // The boss sets both priorities: b's through a resource of b's.
    ASSERT_EQ(b.Check(b.Req(kCreateCounter, {b.Id(bFirst ? 1 : 2), 0, 0})), 0);
    ASSERT_EQ(boss.Check(boss.Req(kSetPriority, {b.Id(bFirst ? 1 : 2), static_cast<uint32_t>(bFirst ? 10 : -10)})), 0);
    ASSERT_EQ(a.Check(a.Req(kSetPriority, {0, 0})), 0);
    p = boss.Roundtrip(boss.Req(kGetPriority, {b.Id(bFirst ? 1 : 2)}));
    EXPECT_EQ(static_cast<int32_t>(boss.x.Get32(p.data() + 8)), bFirst ? 10 : -10);

    // Both become ready at once when the boss lets the server go.
    ASSERT_EQ(boss.Check(boss.x.Request(36, 0, {})), 0);  // GrabServer
    ASSERT_TRUE(a.x.Send(AppendLetter(a.x, order, 'a')));
    ASSERT_TRUE(b.x.Send(AppendLetter(b.x, order, 'b')));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(boss.Check(boss.x.Request(37, 0, {})), 0);  // UngrabServer
    EXPECT_EQ(a.Roundtrip(a.x.Request(43, 0, {}))[0], 1);
    EXPECT_EQ(b.Roundtrip(b.x.Request(43, 0, {}))[0], 1);

    Bytes get;
    boss.x.Put32(get, boss.x.rootWindow());
    boss.x.Put32(get, order);
    boss.x.Put32(get, 0);
    boss.x.Put32(get, 0);
    boss.x.Put32(get, 16);
    p = boss.Roundtrip(boss.x.Request(20, 1, get));  // GetProperty, delete
    ASSERT_EQ(p[0], 1);
    ASSERT_EQ(boss.x.Get32(p.data() + 16), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data() + 32), 2), bFirst ? "ba" : "ab");
  }
}

}  // namespace
