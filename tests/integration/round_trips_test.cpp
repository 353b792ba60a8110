// Clients in loops of round trips, as a benchmark's or a toolkit's: the
// server's wait looks for the next request a while before it sleeps once an
// exchange is lively, stops when it is not, and gives way to whatever shares
// its processor. None of that may change a reply, an event or their order:
// every reply here is checked against the first of its kind, whether the
// client keeps the exchange lively, goes idle between bursts, splits its
// requests across writes with gaps, takes turns with other clients, or runs
// on the server's own processor.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "rawx.h"
#include "xcb_client.h"

namespace {

using xt_harness::Server;
using xt_test::XcbClient;

template <typename T>
struct Freer {
  void operator()(T* p) const { free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, Freer<T>>;

std::vector<uint8_t> Bytes(const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + n);
}

// What one client works on: a window with a property, and a pixmap with
// bands of colour for GetImage to read back (100x100, as x11perf's).
struct Scene {
  xcb_window_t window = 0;
  xcb_pixmap_t pixmap = 0;
  xcb_atom_t property = 0;
  std::vector<uint8_t> value;
};

Scene MakeScene(XcbClient& x, int salt) {
  Scene s;
  s.window = x.Window(x.root(), 10, 10, 120, 120);
  xcb_map_window(x.c, s.window);
  s.property = x.Atom(("XT_ROUND_TRIP_" + std::to_string(salt)).c_str());
  for (int i = 0; i < 997; ++i) s.value.push_back(static_cast<uint8_t>(i * 7 + salt));
  xcb_change_property(x.c, XCB_PROP_MODE_REPLACE, s.window, s.property, XCB_ATOM_STRING, 8,
                      static_cast<uint32_t>(s.value.size()), s.value.data());
  s.pixmap = xcb_generate_id(x.c);
  xcb_create_pixmap(x.c, x.screen->root_depth, s.pixmap, x.root(), 100, 100);
  xcb_gcontext_t gc = xcb_generate_id(x.c);
  xcb_create_gc(x.c, gc, s.pixmap, 0, nullptr);
  for (int band = 0; band < 10; ++band) {
    uint32_t fg = static_cast<uint32_t>(0x010203 * (band + 1) + salt) & 0xFFFFFF;
    xcb_change_gc(x.c, gc, XCB_GC_FOREGROUND, &fg);
    xcb_rectangle_t r{0, static_cast<int16_t>(band * 10), 100, 10};
    xcb_poly_fill_rectangle(x.c, s.pixmap, gc, 1, &r);
  }
  xcb_free_gc(x.c, gc);
  x.Sync();
  return s;
}

// The three round trips of the benchmark tests, each reply checked against
// the first one this client had.
struct Checker {
  XcbClient& x;
  const Scene& s;
  std::vector<uint8_t> pointer, image;

  explicit Checker(XcbClient& client, const Scene& scene) : x(client), s(scene) {
    Reply<xcb_query_pointer_reply_t> p(xcb_query_pointer_reply(x.c, xcb_query_pointer(x.c, s.window), nullptr));
    EXPECT_TRUE(p);
    if (p) {
      EXPECT_EQ(p->root, x.root());
      EXPECT_TRUE(p->same_screen);
      pointer = Bytes(reinterpret_cast<uint8_t*>(p.get()) + 8, 24);  // past the sequence number and length
    }
    Reply<xcb_get_image_reply_t> g(
        xcb_get_image_reply(x.c, xcb_get_image(x.c, XCB_IMAGE_FORMAT_Z_PIXMAP, s.pixmap, 0, 0, 100, 100, ~0u), nullptr));
    EXPECT_TRUE(g);
    if (g) {
      image = Bytes(xcb_get_image_data(g.get()), static_cast<size_t>(xcb_get_image_data_length(g.get())));
      EXPECT_GE(image.size(), 100u * 100u);
      // The bands differ from each other: a stale or shifted image shows.
      size_t row = image.size() / 100;
      EXPECT_NE(Bytes(image.data(), row), Bytes(image.data() + 10 * row, row));
      EXPECT_EQ(Bytes(image.data(), row), Bytes(image.data() + 9 * row, row));
    }
  }

  // One of each kind; false at the first that differs.
  bool Round() {
    Reply<xcb_query_pointer_reply_t> p(xcb_query_pointer_reply(x.c, xcb_query_pointer(x.c, s.window), nullptr));
    if (!p || Bytes(reinterpret_cast<uint8_t*>(p.get()) + 8, 24) != pointer) return false;
    Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
        x.c, xcb_get_property(x.c, 0, s.window, s.property, XCB_ATOM_STRING, 0, 1000), nullptr));
    if (!r || r->type != XCB_ATOM_STRING || r->format != 8 || r->bytes_after != 0 ||
        Bytes(xcb_get_property_value(r.get()), static_cast<size_t>(xcb_get_property_value_length(r.get()))) != s.value)
      return false;
    Reply<xcb_get_image_reply_t> g(
        xcb_get_image_reply(x.c, xcb_get_image(x.c, XCB_IMAGE_FORMAT_Z_PIXMAP, s.pixmap, 0, 0, 100, 100, ~0u), nullptr));
    return g && Bytes(xcb_get_image_data(g.get()), static_cast<size_t>(xcb_get_image_data_length(g.get()))) == image;
  }
  // Many round trips of one kind, as a benchmark runs them.
  bool Pointers(int n) {
    for (int i = 0; i < n; ++i) {
      Reply<xcb_query_pointer_reply_t> p(xcb_query_pointer_reply(x.c, xcb_query_pointer(x.c, s.window), nullptr));
      if (!p || Bytes(reinterpret_cast<uint8_t*>(p.get()) + 8, 24) != pointer) return false;
    }
    return true;
  }
};

class RoundTrips : public ::testing::Test {
 protected:
  void SetUp() override {
    srv = std::make_unique<Server>();
    ASSERT_TRUE(srv->ready());
  }
  void TearDown() override {
    if (HasFailure() && srv) std::cerr << srv->logText();
    srv.reset();
  }
  std::unique_ptr<Server> srv;
};

TEST_F(RoundTrips, RepliesStayExactLivelyIdleAndInTurns) {
  struct Case {
    const char* name;
    int clients;     // taking turns, one round each
    int rounds;      // of each client, per burst
    int bursts;
    int idleUs;      // between bursts
  };
  const Case cases[] = {
      {"one lively client", 1, 400, 1, 0},
      {"bursts with short gaps", 1, 100, 4, 200},
      {"bursts with idle gaps", 1, 100, 3, 300000},
      {"two clients taking turns", 2, 150, 2, 1000},
      {"six clients taking turns", 6, 40, 2, 50000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<XcbClient>> xs;
    std::vector<Scene> scenes;
    std::vector<std::unique_ptr<Checker>> checks;
    for (int i = 0; i < c.clients; ++i) {
      xs.push_back(std::make_unique<XcbClient>(*srv));
      ASSERT_TRUE(xs.back()->ok());
      scenes.push_back(MakeScene(*xs.back(), i));
    }
    for (int i = 0; i < c.clients; ++i) checks.push_back(std::make_unique<Checker>(*xs[i], scenes[i]));
    for (int b = 0; b < c.bursts; ++b) {
      for (int r = 0; r < c.rounds; ++r)
        for (int i = 0; i < c.clients; ++i) ASSERT_TRUE(checks[i]->Round()) << "burst " << b << " round " << r;
      for (int i = 0; i < c.clients; ++i) ASSERT_TRUE(checks[i]->Pointers(200)) << "burst " << b;
      if (c.idleUs) usleep(static_cast<useconds_t>(c.idleUs));
    }
    for (auto& x : xs) EXPECT_EQ(xcb_connection_has_error(x->c), 0);
  }
}

// An event another client caused before a request was read comes ahead of
// that request's reply, in a lively exchange as in a slow one.
TEST_F(RoundTrips, EventsComeBeforeTheRepliesAfterThem) {
  XcbClient a(*srv), b(*srv);
  ASSERT_TRUE(a.ok() && b.ok());
  Scene s = MakeScene(a, 3);
  b.Select(s.window, XCB_EVENT_MASK_PROPERTY_CHANGE);
  b.Sync();
  Checker lively(b, s);
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    uint8_t v = static_cast<uint8_t>(i);
    xcb_change_property(a.c, XCB_PROP_MODE_REPLACE, s.window, s.property, XCB_ATOM_STRING, 8, 1, &v);
    a.Sync();
    if (i % 50 == 49) usleep(20000);  // now and then the exchange goes quiet
    ASSERT_TRUE(lively.Pointers(i % 7 + 1));
    // The notice was in the stream before the first reply.
    xcb_generic_event_t* e = xcb_poll_for_queued_event(b.c);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->response_type & 0x7F, XCB_PROPERTY_NOTIFY);
    EXPECT_EQ(reinterpret_cast<xcb_property_notify_event_t*>(e)->atom, s.property);
    free(e);
    e = xcb_poll_for_queued_event(b.c);
    EXPECT_EQ(e, nullptr);
    free(e);
  }
}

// A request that reaches the server in pieces, with gaps between them, while
// the exchange is lively or after it went quiet: the reply is the same.
TEST_F(RoundTrips, RequestsSplitAcrossWritesWithGaps) {
  XcbClient x(*srv);
  ASSERT_TRUE(x.ok());
  Scene s = MakeScene(x, 5);
  xt_harness::RawX raw(srv->display());
  ASSERT_EQ(raw.Handshake(), 1);
  // GetProperty of the scene's property, then QueryPointer, in one stream.
  std::vector<uint8_t> body;  // delete = 0 in the data byte
  raw.Put32(body, s.window);
  raw.Put32(body, s.property);
  raw.Put32(body, XCB_ATOM_STRING);
  raw.Put32(body, 0);
  raw.Put32(body, 1000);
  std::vector<uint8_t> stream = raw.Request(20, 0, body);
  std::vector<uint8_t> qp;
  raw.Put32(qp, s.window);
  std::vector<uint8_t> q = raw.Request(38, 0, qp);
  stream.insert(stream.end(), q.begin(), q.end());
  struct Case {
    const char* name;
    std::vector<size_t> cuts;  // where the stream is cut
    int gapUs;
    bool lively;  // a lively exchange just before
  };
  const Case cases[] = {
      {"whole", {}, 0, true},
      {"inside the header", {2}, 30, true},
      {"after the header", {4}, 30, true},
      {"between the requests", {24}, 30, true},
      {"everywhere, short gaps", {1, 3, 4, 9, 23, 24, 26, 31}, 10, true},
      {"everywhere, gaps past the look", {1, 3, 4, 9, 23, 24, 26, 31}, 400, true},
      {"inside the second, long gap", {27}, 5000, true},
      {"after going quiet", {5, 25}, 100, false},
  };
  std::vector<uint8_t> firstProperty, firstPointer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.lively) {
      // Raw round trips, kept up as a client in a loop would.
      for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(raw.Send(q));
        std::vector<uint8_t> p;
        ASSERT_TRUE(raw.ReadReplyOrError(p));
        ASSERT_EQ(p[0], 1);
      }
    } else {
      usleep(300000);
    }
    size_t at = 0;
    for (size_t cut : c.cuts) {
      ASSERT_TRUE(raw.SendRaw(stream.data() + at, cut - at));
      at = cut;
      usleep(static_cast<useconds_t>(c.gapUs));
    }
    ASSERT_TRUE(raw.SendRaw(stream.data() + at, stream.size() - at));
    std::vector<uint8_t> prop, ptr;
    ASSERT_TRUE(raw.ReadReplyOrError(prop));
    ASSERT_TRUE(raw.ReadReplyOrError(ptr));
    ASSERT_EQ(prop[0], 1);
    ASSERT_EQ(ptr[0], 1);
    ASSERT_EQ(prop.size(), 32u + 1000u);
    EXPECT_EQ(Bytes(prop.data() + 32, 997), s.value);
    EXPECT_EQ(raw.Get16(ptr.data() + 2), static_cast<uint16_t>(raw.Get16(prop.data() + 2) + 1));
    // Past the sequence numbers, each reply as the first of its kind.
    prop.erase(prop.begin() + 2, prop.begin() + 4);
    ptr.erase(ptr.begin() + 2, ptr.begin() + 4);
    if (firstProperty.empty()) {
      firstProperty = prop;
      firstPointer = ptr;
    }
    EXPECT_EQ(prop, firstProperty);
    EXPECT_EQ(ptr, firstPointer);
  }
  EXPECT_TRUE(raw.events.empty());
}

// A client that runs on the server's processor, alone there with it: the
// server's wait must leave it the processor (by giving way, and by stopping
// its looks), and every reply stays exact.
TEST_F(RoundTrips, AClientSharingTheServersProcessor) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  int cpu = -1;
  for (int i = 0; i < CPU_SETSIZE && cpu < 0; ++i)
    if (CPU_ISSET(i, &allowed)) cpu = i;
  ASSERT_GE(cpu, 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  ASSERT_EQ(sched_setaffinity(srv->pid(), sizeof one, &one), 0);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  {
    XcbClient x(*srv), y(*srv);
    ASSERT_TRUE(x.ok() && y.ok());
    Scene s = MakeScene(x, 7), t = MakeScene(y, 8);
    Checker cx(x, s), cy(y, t);
    for (int r = 0; r < 300; ++r) {
      ASSERT_TRUE(cx.Round()) << r;
      ASSERT_TRUE(cx.Pointers(5)) << r;
      if (r % 3 == 0) {
        ASSERT_TRUE(cy.Round()) << r;
      }
    }
  }
  EXPECT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
  EXPECT_EQ(sched_setaffinity(srv->pid(), sizeof allowed, &allowed), 0);
  EXPECT_TRUE(srv->alive());
}

}  // namespace
