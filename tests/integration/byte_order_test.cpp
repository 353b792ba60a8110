// Clients of either byte order are served alike: one scripted scenario run
// by a least-significant-first client and by a most-significant-first one
// gives the same replies, events and errors, byte for byte once the second
// client's packets are turned into the first one's order.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "harness.h"
#include "rawx.h"
#include "wire_layout.h"

using namespace xt_harness;

namespace {

constexpr int kReply = -1;    // the step answers with a reply
constexpr int kNothing = -2;  // the step answers with nothing
constexpr int64_t kAnyValue = -1;

// One step: a request built in the client's own order and what a client
// gets for it (a reply, nothing, or an error code with its bad value).
struct Step {
  const char* name;
  std::function<std::vector<uint8_t>(const RawX&)> request;
  int expect;
  int64_t errorValue = kAnyValue;
};

std::vector<uint8_t> Body(const RawX& x, std::initializer_list<std::pair<int, uint32_t>> fields,
                          const std::string& tail = "") {
  std::vector<uint8_t> b;
  for (auto [width, v] : fields) {
    if (width == 1) RawX::Put8(b, static_cast<uint8_t>(v));
    if (width == 2) x.Put16(b, static_cast<uint16_t>(v));
    if (width == 4) x.Put32(b, v);
  }
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

std::vector<uint8_t> InternAtom(const RawX& x, const std::string& name, uint8_t onlyIfExists) {
  return x.Request(16, onlyIfExists, Body(x, {{2, static_cast<uint32_t>(name.size())}, {2, 0}}, name));
}

std::vector<uint8_t> QueryExtension(const RawX& x, const std::string& name) {
  return x.Request(98, 0, Body(x, {{2, static_cast<uint32_t>(name.size())}, {2, 0}}, name));
}

std::vector<uint8_t> SetScreenSaver(const RawX& x, int16_t timeout, int16_t interval, uint8_t blank, uint8_t expose) {
  return x.Request(107, 0,
                   Body(x, {{2, static_cast<uint16_t>(timeout)}, {2, static_cast<uint16_t>(interval)}, {1, blank},
                            {1, expose}, {2, 0}}));
}

// The scenario. Extend it as requests get their handlers (windows,
// properties, selections, events, drawing and GetImage, fonts, colours):
// a step must not depend on the client's resource-ID base, so that both
// clients get the same bytes.
std::vector<Step> Scenario() {
  return {
      {"InternAtom creates", [](const RawX& x) { return InternAtom(x, "XT_BYTE_ORDER_TEST", 0); }, kReply},
      {"InternAtom finds", [](const RawX& x) { return InternAtom(x, "WM_CLASS", 1); }, kReply},
      {"InternAtom misses", [](const RawX& x) { return InternAtom(x, "XT_NO_SUCH_ATOM", 1); }, kReply},
      {"InternAtom bad flag", [](const RawX& x) { return InternAtom(x, "X", 2); }, 2, 2},
      {"InternAtom name past the request",
       [](const RawX& x) { return x.Request(16, 0, Body(x, {{2, 100}, {2, 0}}, "ABCD")); }, 16},
      {"GetAtomName", [](const RawX& x) { return x.Request(17, 0, Body(x, {{4, 68}})); }, kReply},
      {"GetAtomName BadAtom", [](const RawX& x) { return x.Request(17, 0, Body(x, {{4, 0x7FFFFFF}})); }, 5,
       0x7FFFFFF},
      {"GetAtomName too long", [](const RawX& x) { return x.Request(17, 0, Body(x, {{4, 39}, {4, 0}})); }, 16},
      {"QueryExtension present",
       [](const RawX& x) { return QueryExtension(x, "MIT-SUNDRY-NONSTANDARD"); }, kReply},
      {"QueryExtension absent", [](const RawX& x) { return QueryExtension(x, "XT-NO-SUCH-EXTENSION"); }, kReply},
      {"ListExtensions", [](const RawX& x) { return x.Request(99, 0, {}); }, kReply},
      {"GetScreenSaver", [](const RawX& x) { return x.Request(108, 0, {}); }, kReply},
      {"SetScreenSaver", [](const RawX& x) { return SetScreenSaver(x, 300, 45, 1, 0); }, kNothing},
      {"GetScreenSaver changed", [](const RawX& x) { return x.Request(108, 0, {}); }, kReply},
      {"SetScreenSaver bad blanking", [](const RawX& x) { return SetScreenSaver(x, 1, 1, 3, 0); }, 2, 3},
      {"SetScreenSaver bad timeout", [](const RawX& x) { return SetScreenSaver(x, -2, 1, 0, 0); }, 2, 0xFFFFFFFE},
      {"QueryBestSize", [](const RawX& x) { return x.Request(97, 1, Body(x, {{4, x.rootWindow()}, {2, 17}, {2, 33}})); },
       kReply},
      {"QueryBestSize bad class",
       [](const RawX& x) { return x.Request(97, 3, Body(x, {{4, x.rootWindow()}, {2, 1}, {2, 1}})); }, 2, 3},
      {"QueryBestSize BadDrawable", [](const RawX& x) { return x.Request(97, 0, Body(x, {{4, 0x42}, {2, 1}, {2, 1}})); },
       9, 0x42},
      {"TranslateCoordinates",
       [](const RawX& x) {
         return x.Request(40, 0, Body(x, {{4, x.rootWindow()}, {4, x.rootWindow()}, {2, 10}, {2, 0xFFFB}}));
       },
       kReply},
      {"TranslateCoordinates BadWindow",
       [](const RawX& x) { return x.Request(40, 0, Body(x, {{4, 0x1234}, {4, x.rootWindow()}, {2, 0}, {2, 0}})); }, 3,
       0x1234},
      {"SetCloseDownMode bad mode", [](const RawX& x) { return x.Request(112, 5, {}); }, 2, 5},
      {"SetCloseDownMode", [](const RawX& x) { return x.Request(112, 0, {}); }, kNothing},
      {"KillClient of no client", [](const RawX& x) { return x.Request(113, 0, Body(x, {{4, 0x1FC00001}})); }, 2,
       0x1FC00001},
      {"GrabServer", [](const RawX& x) { return x.Request(36, 0, {}); }, kNothing},
      {"UngrabServer", [](const RawX& x) { return x.Request(37, 0, {}); }, kNothing},
      {"NoOperation with a body", [](const RawX& x) { return x.Request(127, 0, Body(x, {{4, 1}, {4, 2}, {4, 3}})); },
       kNothing},
      {"length zero", [](const RawX&) { return std::vector<uint8_t>{127, 0, 0, 0}; }, 16},
      {"opcode 0", [](const RawX& x) { return x.Request(0, 0, Body(x, {{4, 7}})); }, 1},
      {"opcode 120", [](const RawX& x) { return x.Request(120, 0, Body(x, {{4, 7}})); }, 1},
      {"opcode 126", [](const RawX& x) { return x.Request(126, 0, {}); }, 1},
      {"opcode 255, no extension", [](const RawX& x) { return x.Request(255, 9, Body(x, {{4, 7}})); }, 1},
      {"SetScreenSaver defaults", [](const RawX& x) { return SetScreenSaver(x, -1, -1, 2, 2); }, kNothing},
  };
}

// Runs the scenario; every packet each step brings, in the least
// significant-first encoding, then the reply of a GetScreenSaver that
// marks the step's end.
std::vector<std::vector<std::vector<uint8_t>>> RunScenario(RawX& x) {
  std::vector<std::vector<std::vector<uint8_t>>> all;
  uint16_t seq = 0;
  for (const Step& s : Scenario()) {
    std::vector<uint8_t> req = s.request(x);
    int opcode = req[0];
    std::vector<uint8_t> sync = x.Request(108, 0, {});
    req.insert(req.end(), sync.begin(), sync.end());
    EXPECT_TRUE(x.Send(req)) << s.name;
    seq = static_cast<uint16_t>(seq + 2);
    std::vector<std::vector<uint8_t>> got;
    for (;;) {
      std::vector<uint8_t> p;
      if (!x.Read(p)) {
        ADD_FAILURE() << s.name << ": no answer";
        return all;
      }
      bool end = p[0] == 1 && x.Get16(p.data() + 2) == seq;
      if (x.big()) PacketToLsbFirst(p, end ? 108 : opcode);
      got.push_back(p);
      if (end) break;
    }
    all.push_back(got);
  }
  return all;
}

TEST(ByteOrder, TheScenarioGivesTheSameAnswersInEitherOrder) {
  Server srv;
  ASSERT_TRUE(srv.ready());
  // Keeps the generation (and its atoms) between the two runs.
  RawX keeper(srv.display());
  ASSERT_EQ(keeper.Handshake(), 1);
  RawX lsb(srv.display(), 'l');
  ASSERT_EQ(lsb.Handshake(), 1);
  auto a = RunScenario(lsb);
  RawX msb(srv.display(), 'B');
  ASSERT_EQ(msb.Handshake(), 1);
  auto b = RunScenario(msb);
  std::vector<Step> steps = Scenario();
  ASSERT_EQ(a.size(), steps.size());
  ASSERT_EQ(b.size(), steps.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    const auto& got = a[i];
    ASSERT_FALSE(got.empty());
    size_t answers = got.size() - 1;  // the last one is the step's end
    if (s.expect == kNothing) {
      EXPECT_EQ(answers, 0u) << s.name;
    } else {
      ASSERT_EQ(answers, 1u) << s.name;
      const std::vector<uint8_t>& p = got[0];
      if (s.expect == kReply) {
        EXPECT_EQ(p[0], 1) << s.name << " error " << int{p[1]};
      } else {
        EXPECT_EQ(p[0], 0) << s.name;
        EXPECT_EQ(p[1], s.expect) << s.name;
        if (s.errorValue != kAnyValue) {
          EXPECT_EQ(lsb.Get32(p.data() + 4), static_cast<uint32_t>(s.errorValue)) << s.name;
        }
      }
    }
    EXPECT_EQ(a[i], b[i]) << s.name;
  }
  EXPECT_TRUE(srv.alive());
}

// Requests sent while another client holds the server are held back, then
// served in order, in either byte order. (Only a grab-exempt client can run
// a GrabServer that must wait; that path is in the unit tests.)
TEST(ByteOrder, RequestsHeldBackByAGrabAreServedInEitherOrder) {
  Server srv;
  ASSERT_TRUE(srv.ready());
  for (char order : {'l', 'B'}) {
    RawX holder(srv.display());
    ASSERT_EQ(holder.Handshake(), 1);
    RawX waiter(srv.display(), order);
    ASSERT_EQ(waiter.Handshake(), 1);
    ASSERT_TRUE(holder.Send(holder.Request(36, 0, {})));
    ASSERT_EQ(holder.InternAtom("PRIMARY", true), 1u);
    // The waiter's GrabServer waits, and its InternAtom behind it.
    std::vector<uint8_t> reqs = waiter.Request(36, 0, {});
    std::vector<uint8_t> intern = InternAtom(waiter, "SECONDARY", 1);
    reqs.insert(reqs.end(), intern.begin(), intern.end());
    ASSERT_TRUE(waiter.Send(reqs));
    std::vector<uint8_t> p;
    EXPECT_FALSE(waiter.Read(p, 300)) << order;
    ASSERT_TRUE(holder.Send(holder.Request(37, 0, {})));
    ASSERT_TRUE(waiter.ReadReplyOrError(p)) << order;
    ASSERT_EQ(p[0], 1) << order << " error " << int{p[1]};
    EXPECT_EQ(waiter.Get16(p.data() + 2), 2) << order;
    EXPECT_EQ(waiter.Get32(p.data() + 8), 2u) << order;
    // The waiter holds the grab now and is served as usual.
    EXPECT_EQ(waiter.InternAtom("ATOM", true), 4u) << order;
    ASSERT_TRUE(waiter.Send(waiter.Request(37, 0, {})));
    EXPECT_EQ(waiter.InternAtom("ARC", true), 3u) << order;
    EXPECT_EQ(holder.InternAtom("BITMAP", true), 5u) << order;
  }
  EXPECT_TRUE(srv.alive());
}

}  // namespace
