// The coalescing of repeated drawing requests is invisible to clients: a
// run of drawing requests sent in one write gives the same pixels, the same
// errors and the same sequence numbers with coalescing on as with it off,
// in either byte order. The request trace of the server that coalesces
// shows which requests it left out, so the cases that should coalesce are
// seen to.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"
#include "rawx.h"

using namespace xt_harness;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// GC value-mask bits.
enum : uint32_t {
  kFunction = 1u << 0,
  kForeground = 1u << 2,
  kLineWidth = 1u << 4,
  kLineStyle = 1u << 5,
  kFillStyle = 1u << 8,
  kFillRule = 1u << 9,
  kTile = 1u << 10,
  kTileX = 1u << 12,
  kTileY = 1u << 13,
};

// Requests in the client's order.
struct Wire {
  const RawX& x;
  Bytes Words(std::initializer_list<uint32_t> words) const {
    Bytes b;
    for (uint32_t w : words) x.Put32(b, w);
    return b;
  }
  Bytes Shorts(std::initializer_list<int> values) const {
    Bytes b;
    for (int v : values) x.Put16(b, static_cast<uint16_t>(v));
    return b;
  }
  Bytes CreatePixmap(uint32_t id, uint8_t depth, int w, int h) const {
    return x.Request(53, depth, Words({id, x.rootWindow()}) + Shorts({w, h}));
  }
  // Values in the order of their mask bits.
  Bytes CreateGC(uint32_t id, uint32_t drawable, uint32_t mask, std::initializer_list<uint32_t> values) const {
    Bytes body = Words({id, drawable, mask});
    for (uint32_t v : values) x.Put32(body, v);
    return x.Request(55, 0, body);
  }
  Bytes Draw(uint8_t opcode, uint8_t data, uint32_t drawable, uint32_t gc, const Bytes& items) const {
    return x.Request(opcode, data, Words({drawable, gc}) + items);
  }
  Bytes GetImage(uint32_t drawable, int w, int h) const {
    return x.Request(73, 2, Words({drawable}) + Shorts({0, 0, w, h}) + Words({0xFFFFFFFFu}));
  }
  Bytes GetInputFocus() const { return x.Request(43, 0, {}); }
};

constexpr int kSize = 40;

// What a client sees of a run: the errors (code, major opcode, sequence
// number, bad value) and the pixmap's pixels after it.
struct Seen {
  std::vector<std::string> errors;
  Bytes image;
};

// The resources of a case: pixmaps and GCs, numbered within the client.
struct Ids {
  const RawX& x;
  uint32_t operator()(uint32_t n) const { return x.idBase() | n; }
};
constexpr uint32_t kTarget = 1, kBitmap = 2, kCopy = 10, kCopyBlue = 11, kXor = 12, kWide = 13, kWinding = 14,
                   kEvenOdd = 15, kDepth1 = 16, kTileSelf = 17, kDashed = 18, kMissing = 99;

// The GCs every case may use, made on the target pixmap (and one on a
// 1-bit pixmap, for a GC the target cannot take).
Bytes MakeGCs(const Wire& w, const Ids& id, uint8_t depth) {
  uint32_t t = id(kTarget);
  return w.CreatePixmap(t, depth, kSize, kSize) + w.CreatePixmap(id(kBitmap), 1, 8, 8) +
         w.CreateGC(id(kCopy), t, kForeground, {0xC03020}) +
         w.CreateGC(id(kCopyBlue), t, kForeground, {0x2040E0}) +
         w.CreateGC(id(kXor), t, kFunction | kForeground, {6, 0x5A5A5A}) +
         w.CreateGC(id(kWide), t, kForeground | kLineWidth, {0x20A040, 5}) +
         w.CreateGC(id(kWinding), t, kForeground | kFillRule, {0xE0E040, 1}) +
         w.CreateGC(id(kEvenOdd), t, kForeground | kFillRule, {0x4040E0, 0}) +
         w.CreateGC(id(kDepth1), id(kBitmap), kForeground, {1}) +
         w.CreateGC(id(kTileSelf), t, kFillStyle | kTile | kTileX | kTileY, {1, t, 3, 5}) +
         w.CreateGC(id(kDashed), t, kForeground | kLineStyle, {0x808080, 2});
}

// A patterned start, so that a tile taken from the target shows where it
// was taken.
Bytes Background(const Wire& w, const Ids& id) {
  uint32_t t = id(kTarget);
  Bytes b;
  for (int i = 0; i < 4; ++i)
    b = b + w.Draw(70, 0, t, id(i % 2 ? kCopy : kCopyBlue), w.Shorts({i * 9, i * 7, 9 + i, 30 - 5 * i}));
  return b;
}

struct Case {
  const char* name;
  // The run, sent in one write.
  std::function<Bytes(const Wire&, const Ids&)> run;
  int requests;  // drawing requests in the run
  int dropped;   // of them, left out by coalescing
  int errors;
};

Bytes Rects(const Wire& w) { return w.Shorts({2, 3, 20, 11, 15, 18, 12, 9}); }
Bytes Line(const Wire& w) { return w.Shorts({1, 1, 30, 8, 12, 35, 38, 20}); }
// A pentagram: the fill rule decides its centre.
Bytes Star(const Wire& w) { return w.Shorts({20, 1, 32, 38, 1, 14, 39, 14, 8, 38}); }
Bytes Arcs(const Wire& w) { return w.Shorts({3, 4, 30, 25, 0, 360 * 64}); }

Bytes Repeat(int n, const std::function<Bytes()>& one) {
  Bytes b;
  for (int i = 0; i < n; ++i) b = b + one();
  return b;
}

const Case kCases[] = {
    {"three alike fills with one copy GC", [](const Wire& w, const Ids& id) {
       return Repeat(3, [&] { return w.Draw(70, 0, id(kTarget), id(kCopy), Rects(w)); });
     }, 3, 2, 0},
    {"three alike fills with an xor GC are all drawn", [](const Wire& w, const Ids& id) {
       return Repeat(3, [&] { return w.Draw(70, 0, id(kTarget), id(kXor), Rects(w)); });
     }, 3, 0, 0},
    {"lines whose GCs differ only in colour", [](const Wire& w, const Ids& id) {
       return w.Draw(65, 0, id(kTarget), id(kCopy), Line(w)) + w.Draw(65, 0, id(kTarget), id(kCopyBlue), Line(w));
     }, 2, 1, 0},
    {"lines whose GCs differ in width", [](const Wire& w, const Ids& id) {
       return w.Draw(65, 0, id(kTarget), id(kWide), Line(w)) + w.Draw(65, 0, id(kTarget), id(kCopy), Line(w));
     }, 2, 0, 0},
    {"lines of other coordinate modes", [](const Wire& w, const Ids& id) {
       return w.Draw(65, 0, id(kTarget), id(kCopy), Line(w)) + w.Draw(65, 1, id(kTarget), id(kCopy), Line(w));
     }, 2, 0, 0},
    {"dashed lines with one GC", [](const Wire& w, const Ids& id) {
       return Repeat(2, [&] { return w.Draw(65, 0, id(kTarget), id(kDashed), Line(w)); });
     }, 2, 1, 0},
    {"polygons of other fill rules", [](const Wire& w, const Ids& id) {
       Bytes shape = w.Shorts({0, 0}) + Star(w);  // complex, origin
       return w.Draw(69, 0, id(kTarget), id(kWinding), shape) + w.Draw(69, 0, id(kTarget), id(kEvenOdd), shape);
     }, 2, 0, 0},
    {"alike arcs, points and segments", [](const Wire& w, const Ids& id) {
       uint32_t t = id(kTarget);
       return Repeat(2, [&] { return w.Draw(68, 0, t, id(kCopy), Arcs(w)); }) +
              Repeat(2, [&] { return w.Draw(71, 0, t, id(kCopyBlue), Arcs(w)); }) +
              Repeat(2, [&] { return w.Draw(64, 0, t, id(kCopy), Line(w)); }) +
              Repeat(2, [&] { return w.Draw(66, 0, t, id(kCopyBlue), Line(w)); }) +
              Repeat(2, [&] { return w.Draw(67, 0, t, id(kCopy), Rects(w)); });
     }, 10, 5, 0},
    {"an unknown GC in the middle of a run", [](const Wire& w, const Ids& id) {
       uint32_t t = id(kTarget);
       return w.Draw(70, 0, t, id(kCopy), Rects(w)) + w.Draw(70, 0, t, id(kMissing), Rects(w)) +
              w.Draw(70, 0, t, id(kCopy), Rects(w)) + w.Draw(70, 0, t, id(kCopyBlue), Rects(w));
     }, 4, 1, 1},
    {"a GC the drawable cannot take in the middle of a run", [](const Wire& w, const Ids& id) {
       uint32_t t = id(kTarget);
       return w.Draw(70, 0, t, id(kCopyBlue), Rects(w)) + w.Draw(70, 0, t, id(kDepth1), Rects(w)) +
              w.Draw(70, 0, t, id(kCopy), Rects(w));
     }, 3, 0, 1},
    {"alike fills of a drawable that does not exist", [](const Wire& w, const Ids& id) {
       return Repeat(3, [&] { return w.Draw(70, 0, id(kMissing), id(kCopy), Rects(w)); });
     }, 3, 0, 3},
    {"alike arcs of a length no list of arcs has", [](const Wire& w, const Ids& id) {
       return Repeat(3, [&] { return w.Draw(68, 0, id(kTarget), id(kCopy), Arcs(w) + w.Shorts({1, 2})); });
     }, 3, 0, 3},
    {"alike points of a coordinate mode that does not exist", [](const Wire& w, const Ids& id) {
       return Repeat(3, [&] { return w.Draw(64, 2, id(kTarget), id(kCopy), Line(w)); });
     }, 3, 0, 3},
    {"alike polygons of a shape that does not exist", [](const Wire& w, const Ids& id) {
       return Repeat(2, [&] { return w.Draw(69, 0, id(kTarget), id(kCopy), w.Shorts({3, 0}) + Star(w)); });
     }, 2, 0, 2},
    {"fills tiled from their own drawable", [](const Wire& w, const Ids& id) {
       return Repeat(2, [&] { return w.Draw(70, 0, id(kTarget), id(kTileSelf), w.Shorts({0, 0, kSize, kSize})); });
     }, 2, 0, 0},
    {"a request between two alike fills", [](const Wire& w, const Ids& id) {
       uint32_t t = id(kTarget);
       return w.Draw(70, 0, t, id(kCopy), Rects(w)) + w.Draw(65, 0, t, id(kCopyBlue), Line(w)) +
              w.Draw(70, 0, t, id(kCopy), Rects(w));
     }, 3, 0, 0},
};

std::string Describe(const RawX& x, const Bytes& e) {
  char s[96];
  std::snprintf(s, sizeof s, "error %d of request %d at sequence %u, value 0x%x", e[1], e[10], x.Get16(e.data() + 2),
                x.Get32(e.data() + 4));
  return s;
}

// Runs one case on a fresh client; the drawing requests the server ran
// are counted from its trace between the GetInputFocus before the run and
// the GetImage after it.
Seen RunCase(const Server& srv, char order, const Case& c) {
  Seen seen;
  RawX x(srv.display(), order);
  if (x.Handshake() != 1) {
    seen.errors.push_back("no connection");
    return seen;
  }
  Wire w{x};
  Ids id{x};
  const auto& setup = x.setup();
  uint32_t vendor = x.Get16(setup.data() + 16);
  uint8_t depth = setup[32 + ((vendor + 3) & ~3u) + 8u * setup[21] + 38];
  Bytes all = MakeGCs(w, id, depth) + Background(w, id) + w.GetInputFocus() + c.run(w, id) +
              w.GetImage(id(kTarget), kSize, kSize);
  if (!x.Send(all)) {
    seen.errors.push_back("send failed");
    return seen;
  }
  Bytes p;
  for (;;) {
    if (!x.ReadReplyOrError(p)) {
      seen.errors.push_back("no answer");
      return seen;
    }
    if (p[0] == 0) {
      seen.errors.push_back(Describe(x, p));
      continue;
    }
    if (p.size() > 32) break;  // the image; the focus reply has no data
  }
  seen.image.assign(p.begin() + 32, p.end());
  return seen;
}

// The drawing requests (opcodes 64 to 71) in the trace between each
// GetInputFocus and the GetImage after it, one count a run.
std::vector<int> DrawnPerRun(const std::string& log) {
  std::vector<int> runs;
  bool inRun = false;
  size_t at = 0;
  while ((at = log.find("Request: ", at)) != std::string::npos) {
    size_t eol = log.find('\n', at);
    size_t op = log.find("(# ", at);
    at += 9;
    if (op == std::string::npos) break;
    if (op > eol) continue;  // a request's end time
    int major = std::atoi(log.c_str() + op + 3);
    if (major == 43) {
      inRun = true;
      runs.push_back(0);
    } else if (major == 73) {
      inRun = false;
    } else if (inRun && major >= 64 && major <= 71) {
      runs.back()++;
    }
  }
  return runs;
}

TEST(RequestCoalescing, ClientsSeeTheSamePixelsErrorsAndSequenceNumbers) {
  ServerOptions on, off;
  on.profile["RequestCoalescing"] = "1";
  on.args = {"-dixlog"};
  off.profile["RequestCoalescing"] = "0";
  Server coalescing(on), plain(off);
  ASSERT_TRUE(coalescing.ready() && plain.ready());
  std::vector<int> drawn;
  for (char order : {'l', 'B'}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + (order == 'B' ? ", most significant byte first" : ""));
      Seen a = RunCase(coalescing, order, c), b = RunCase(plain, order, c);
      EXPECT_EQ(a.errors, b.errors);
      EXPECT_EQ(static_cast<int>(b.errors.size()), c.errors);
      ASSERT_GE(b.image.size(), size_t{kSize} * kSize * 3) << "no image";
      EXPECT_TRUE(a.image == b.image) << "the pixels differ";
      drawn.push_back(c.requests - c.dropped);
    }
  }
  EXPECT_EQ(DrawnPerRun(coalescing.logText()), drawn) << "the drawing requests the coalescing server ran, per run";
}

}  // namespace
