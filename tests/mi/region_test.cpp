// The region operations against the bitset oracle, with the invariants
// checked after every operation.
#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "core/os/xalloc.h"
#include "core/region/region.h"
#include "core/region/region_internal.h"
#include "tests/mi/region_oracle_fixture.h"

using namespace mitest;

namespace {

// Random regions live in kArea; the oracle's window leaves room around it
// for translations of up to kShift.
constexpr Box kArea = {0, 0, 32, 32};
constexpr int kShift = 8;
constexpr int kWin0 = -kShift, kWinSize = 32 + 2 * kShift;

RegionOracle Oracle(const Region* r) { return RegionOracle::Of(r, kWin0, kWin0, kWinSize, kWinSize); }

Region* Copy(const Region* r) {
  Region* c = miNewRegion(nullptr, 0);
  EXPECT_EQ(miCopyRegionContents(c, r), 1);
  return c;
}

bool SameBoxes(const Region* a, const Region* b) {
  if (RegionNumRects(a) != RegionNumRects(b)) return false;
  if (std::memcmp(&a->extents, &b->extents, sizeof(Box)) != 0) return false;
  return RegionNil(a) == RegionNil(b) &&
         std::memcmp(RegionRects(a), RegionRects(b), sizeof(Box) * RegionNumRects(a)) == 0;
}

std::vector<xRectangle> RandomRects(std::mt19937& rng, int n) {
  std::vector<xRectangle> rects;
  for (int i = 0; i < n; ++i) {
    Box b = RandomBox(rng, kArea);
    // Now and then an empty one, which must contribute nothing.
    uint16_t w = rng() % 16 ? static_cast<uint16_t>(b.x2 - b.x1) : 0;
    rects.push_back({static_cast<int16_t>(b.x1), static_cast<int16_t>(b.y1), w, static_cast<uint16_t>(b.y2 - b.y1)});
  }
  return rects;
}

RegionOracle OracleOfRects(const std::vector<xRectangle>& rects) {
  RegionOracle o(kWin0, kWin0, kWinSize, kWinSize);
  for (const auto& r : rects) o.AddBox({r.x, r.y, r.x + r.width, r.y + r.height});
  return o;
}

using SetOp = int (*)(Region*, const Region*, const Region*);

struct OpCase {
  const char* name;
  SetOp op;
  std::function<void(RegionOracle&, const RegionOracle&)> oracle;
};

const OpCase kOps[] = {
    {"intersect", miIntersect, [](RegionOracle& a, const RegionOracle& b) { a.IntersectWith(b); }},
    {"union", miRegionUnion, [](RegionOracle& a, const RegionOracle& b) { a.UnionWith(b); }},
    {"subtract", miRegionSubtract, [](RegionOracle& a, const RegionOracle& b) { a.Subtract(b); }},
};

void CheckRegion(const Region* r, const RegionOracle& want, const std::string& what) {
  EXPECT_TRUE(RegionIsValid(r)) << what;
  EXPECT_TRUE(RegionMatches(r, want)) << what;
}

// Every set operation with every aliasing of its destination, translation,
// the queries, appending and normalisation, on random regions.
TEST(Regions, RandomOperationsMatchTheOracle) {
  for (uint32_t seed = 1; seed <= 2500; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    int maxBoxes = seed % 10 == 0 ? 60 : 12;
    RegionPtr a(RandomRegion(rng, kArea, maxBoxes));
    RegionPtr b(RandomRegion(rng, kArea, maxBoxes));
    ASSERT_TRUE(a && b);
    const RegionOracle oa = Oracle(a), ob = Oracle(b);
    ASSERT_TRUE(RegionMatches(a, oa));

    for (const OpCase& op : kOps) {
      RegionOracle want = oa;
      op.oracle(want, ob);
      // A separate destination that already holds boxes of its own.
      RegionPtr dst(RandomRegion(rng, kArea, 8));
      ASSERT_EQ(op.op(dst, a, b), 1);
      CheckRegion(dst, want, op.name);
      EXPECT_TRUE(RegionMatches(a, oa) && RegionMatches(b, ob)) << op.name << " changed an operand";
      // The destination is the first or the second operand.
      RegionPtr t(Copy(a));
      ASSERT_EQ(op.op(t, t, b), 1);
      CheckRegion(t, want, std::string(op.name) + " into the first operand");
      RegionPtr u(Copy(b));
      ASSERT_EQ(op.op(u, a, u), 1);
      CheckRegion(u, want, std::string(op.name) + " into the second operand");
      // Both operands the same region.
      RegionOracle self = oa;
      op.oracle(self, oa);
      ASSERT_EQ(op.op(dst, a, a), 1);
      CheckRegion(dst, self, std::string(op.name) + " with itself");
    }

    {
      Box box = RandomBox(rng, {-4, -4, 36, 36});
      RegionOracle want(kWin0, kWin0, kWinSize, kWinSize);
      want.AddBox(box);
      want.Subtract(oa);
      RegionPtr dst(miNewRegion(nullptr, 0));
      ASSERT_EQ(miRegionInvertInBox(dst, a, &box), 1);
      CheckRegion(dst, want, "invert in box");
      RegionPtr t(Copy(a));
      ASSERT_EQ(miRegionInvertInBox(t, t, &box), 1);
      CheckRegion(t, want, "invert in box into the operand");
    }

    {
      int dx = static_cast<int>(rng() % (2 * kShift + 1)) - kShift;
      int dy = static_cast<int>(rng() % (2 * kShift + 1)) - kShift;
      RegionPtr t(Copy(a));
      miOffsetRegion(t, dx, dy);
      RegionOracle want = oa;
      want.Offset(dx, dy);
      CheckRegion(t, want, "offset");
    }

    for (int k = 0; k < 8; ++k) {
      Box box = RandomBox(rng, {-2, -2, 34, 34});
      EXPECT_EQ(miTestBoxInRegion(a, &box), oa.TestBox(box))
          << "box " << box.x1 << "," << box.y1 << "," << box.x2 << "," << box.y2 << " in " << DescribeRegion(a);
      int x = static_cast<int>(rng() % 36) - 2, y = static_cast<int>(rng() % 36) - 2;
      Box found = {};
      int hit = miFindBoxAtPoint(a, x, y, &found);
      EXPECT_EQ(hit, oa.Test(x, y) ? 1 : 0) << "point " << x << "," << y;
      if (hit) {
        EXPECT_TRUE(x >= found.x1 && x < found.x2 && y >= found.y1 && y < found.y2);
        const Box* rb = RegionRects(a);
        bool isBox = false;
        for (int i = 0; i < RegionNumRects(a); ++i) isBox |= std::memcmp(&rb[i], &found, sizeof(Box)) == 0;
        EXPECT_TRUE(isBox);
      }
    }

    {
      RegionOracle want = oa;
      want.UnionWith(ob);
      RegionPtr t(Copy(a));
      ASSERT_EQ(miAppendRegionBoxes(t, b), 1);
      bool kept = !t->data || t->extents.x1 < t->extents.x2;
      if (kept) CheckRegion(t, want, "append that stays banded");
      // Translation keeps an unnormalised region unnormalised.
      int dx = static_cast<int>(rng() % 5) - 2, dy = static_cast<int>(rng() % 5) - 2;
      miOffsetRegion(t, dx, dy);
      want.Offset(dx, dy);
      if (!kept) {
        EXPECT_GE(t->extents.x1, t->extents.x2);
      }
      int overlap = -1;
      ASSERT_EQ(miNormalizeRegion(t, &overlap), 1);
      CheckRegion(t, want, "append and normalise");
      RegionOracle both = oa;
      both.IntersectWith(ob);
      EXPECT_EQ(overlap, kept ? 0 : both.Empty() ? 0 : 1);
    }

    {
      RegionPtr dst(RandomRegion(rng, kArea, 30));
      ASSERT_EQ(miCopyRegionContents(dst, a), 1);
      EXPECT_TRUE(SameBoxes(dst, a));
    }
  }
}

// Rectangle lists in every ordering; a list claimed banded is checked.
// The combiner copies (or passes over) the leading bands of the operand
// that starts higher in one piece, and a subtraction passes over the bands
// its operands have alike at either end. Both must give exactly what the
// band loop gives, box for box, for every pair of valid regions: a parent's
// clip list with a grid of holes and windows in it, regions that share most
// bands with another, random ones.
TEST(Regions, CombinerShortcutsMatchTheBandLoop) {
  auto list = [](std::initializer_list<Box> boxes) {
    std::vector<xRectangle> r;
    for (const Box& b : boxes)
      r.push_back({static_cast<int16_t>(b.x1), static_cast<int16_t>(b.y1), static_cast<uint16_t>(b.x2 - b.x1),
                   static_cast<uint16_t>(b.y2 - b.y1)});
    return miRegionFromRectangles(static_cast<int>(r.size()), r.data(), CT_UNSORTED);
  };
  Region* parent = list({{0, 0, 100, 60}});
  for (int i = 0; i < 24; ++i) {
    Region hole = {{2 + 12 * (i / 4), 2 + 12 * (i % 4), 10 + 12 * (i / 4), 10 + 12 * (i % 4)}, nullptr};
    miRegionSubtract(parent, parent, &hole);
  }
  // Clip lists of parents with a few hundred children (and more than the
  // combiner builds on the stack): long bands, runs of alike boxes longer
  // than the blocks they are compared in.
  auto grid = [](int cols, int rows) {
    Region* r = miNewRegion(nullptr, 0);
    Box all = {0, 0, 12 * cols + 4, 12 * rows + 4};
    miSetRegionToBox(r, &all);
    for (int i = 0; i < cols * rows; ++i) {
      Region hole = {{2 + 12 * (i % cols), 2 + 12 * (i / cols), 10 + 12 * (i % cols), 10 + 12 * (i / cols)}, nullptr};
      miRegionSubtract(r, r, &hole);
    }
    return r;
  };
  Region* grid200 = grid(25, 8);
  Region* grid1300 = grid(40, 33);
  std::vector<Region*> cases = {
      parent,
      grid200,
      grid1300,
      list({{12, 6, 16, 10}}),
      list({{12, 30, 16, 34}}),
      list({{0, 50, 5, 60}}),
      list({{0, 0, 100, 2}}),
      list({{0, 58, 100, 60}}),
      list({{0, 10, 8, 20}, {40, 10, 48, 20}}),
      // One whose first band is the whole of another, a band that the
      // other continues.
      list({{0, 0, 5, 5}}),
      list({{0, 0, 5, 5}, {7, 0, 9, 5}}),
      list({{7, 0, 9, 5}, {0, 30, 5, 35}}),
      list({{0, 0, 5, 5}, {7, 0, 9, 5}, {0, 30, 5, 35}}),
  };
  std::mt19937 rng(99);
  for (int i = 0; i < 30; ++i) {
    auto rects = RandomRects(rng, 1 + static_cast<int>(rng() % 24));
    for (auto& r : rects) r.y = static_cast<int16_t>(r.y + (i % 3) * 12);
    cases.push_back(miRegionFromRectangles(static_cast<int>(rects.size()), rects.data(), CT_UNSORTED));
  }
  // Regions that share most of their bands with another case, as a clip
  // list before and after one window moved.
  for (size_t i = 0, n = cases.size(); i < n; ++i) {
    for (int k = 0; k < 2; ++k) {
      Box b = RandomBox(rng, kArea);
      if (i == 0) b = {b.x1 * 3, b.y1 * 2, b.x1 * 3 + 8, b.y1 * 2 + 8};
      // A child moved by a pixel or two, somewhere in a big grid.
      if (i == 1 || i == 2) b = {b.x1 * 5 + 3, b.y1 * 3 + 5, b.x1 * 5 + 11, b.y1 * 3 + 13};
      Region box = {b, nullptr};
      Region* near = Copy(cases[i]);
      if (k)
        miRegionSubtract(near, near, &box);
      else
        miRegionUnion(near, near, &box);
      cases.push_back(near);
    }
  }
  for (Region* r : cases) ASSERT_TRUE(RegionIsValid(r));
  int compared = 0;
  for (size_t i = 0; i < cases.size(); ++i)
    for (size_t j = 0; j < cases.size(); ++j)
      for (const OpCase& op : kOps) {
        Region* fast = miNewRegion(nullptr, 0);
        Region* plain = miNewRegion(nullptr, 0);
        region_detail::gCombineShortcuts = true;
        op.op(fast, cases[i], cases[j]);
        region_detail::gCombineShortcuts = false;
        op.op(plain, cases[i], cases[j]);
        region_detail::gCombineShortcuts = true;
        ASSERT_TRUE(SameBoxes(fast, plain)) << op.name << " of cases " << i << " and " << j;
        ++compared;
        miFreeRegion(fast);
        miFreeRegion(plain);
      }
  EXPECT_GT(compared, 10000);
  for (Region* r : cases) miFreeRegion(r);
}

TEST(Regions, RectangleListsInEveryOrdering) {
  for (uint32_t seed = 1; seed <= 1500; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::vector<xRectangle> rects = RandomRects(rng, static_cast<int>(rng() % 20));
    RegionOracle want = OracleOfRects(rects);
    auto byY = [](const xRectangle& p, const xRectangle& q) { return p.y < q.y; };
    auto byYX = [](const xRectangle& p, const xRectangle& q) { return p.y < q.y || (p.y == q.y && p.x < q.x); };
    std::vector<xRectangle> ySorted = rects, yxSorted = rects;
    std::stable_sort(ySorted.begin(), ySorted.end(), byY);
    std::stable_sort(yxSorted.begin(), yxSorted.end(), byYX);
    struct {
      const std::vector<xRectangle>* list;
      int ordering;
    } lists[] = {{&rects, CT_UNSORTED}, {&ySorted, CT_YSORTED}, {&yxSorted, CT_YXSORTED}, {&yxSorted, CT_YXBANDED}};
    for (auto& l : lists) {
      RegionPtr r(miRegionFromRectangles(static_cast<int>(l.list->size()), l.list->data(), l.ordering));
      ASSERT_NE(r.get(), nullptr);
      CheckRegion(r, want, "ordering " + std::to_string(l.ordering));
    }
    // A truly banded list (a region's own boxes) is taken as it is.
    RegionPtr ref(miRegionFromRectangles(static_cast<int>(rects.size()), rects.data(), CT_UNSORTED));
    std::vector<xRectangle> banded;
    if (!RegionNil(ref))
      for (int i = 0; i < RegionNumRects(ref); ++i) {
        const Box& b = RegionRects(ref)[i];
        banded.push_back({static_cast<int16_t>(b.x1), static_cast<int16_t>(b.y1), static_cast<uint16_t>(b.x2 - b.x1),
                          static_cast<uint16_t>(b.y2 - b.y1)});
      }
    RegionPtr again(miRegionFromRectangles(static_cast<int>(banded.size()), banded.data(), CT_YXBANDED));
    EXPECT_TRUE(SameBoxes(again, ref));
  }
}

std::vector<Box> BoxesOf(const Region* r) {
  if (RegionNil(r)) return {};
  return std::vector<Box>(RegionRects(r), RegionRects(r) + RegionNumRects(r));
}

Region* FromRects(std::vector<xRectangle> rects, int ordering) {
  return miRegionFromRectangles(static_cast<int>(rects.size()), rects.data(), ordering);
}

TEST(Regions, RectangleListEdges) {
  struct Case {
    const char* what;
    std::vector<xRectangle> rects;
    int ordering;
    std::vector<Box> boxes;
  } cases[] = {
      {"banded list taken as it is",
       {{0, 0, 4, 2}, {6, 0, 2, 2}, {1, 2, 3, 1}},
       CT_YXBANDED,
       {{0, 0, 4, 2}, {6, 0, 8, 2}, {1, 2, 4, 3}}},
      {"overlap in a band claimed banded", {{0, 0, 10, 10}, {5, 0, 10, 10}}, CT_YXBANDED, {{0, 0, 15, 10}}},
      {"touching boxes claimed banded", {{0, 0, 5, 3}, {5, 0, 5, 3}}, CT_YXBANDED, {{0, 0, 10, 3}}},
      {"bands that should coalesce claimed banded", {{0, 0, 10, 5}, {0, 5, 10, 5}}, CT_YXBANDED, {{0, 0, 10, 10}}},
      {"bands out of order claimed banded",
       {{0, 5, 2, 2}, {0, 0, 4, 2}},
       CT_YXBANDED,
       {{0, 0, 4, 2}, {0, 5, 2, 7}}},
      {"empty rectangles contribute nothing", {{3, 3, 0, 5}, {1, 1, 2, 0}, {0, 0, 0, 0}}, CT_UNSORTED, {}},
      {"one kept rectangle among several", {{3, 3, 0, 5}, {1, 1, 2, 2}, {9, 9, 4, 0}}, CT_UNSORTED, {{1, 1, 3, 3}}},
      {"far edges cut at 32767", {{32760, 32000, 100, 2}, {-32768, 0, 65535, 1}}, CT_UNSORTED,
       {{-32768, 0, 32767, 1}, {32760, 32000, 32767, 32002}}},
      {"a rectangle at the limit is empty", {{32767, 0, 5, 5}}, CT_UNSORTED, {}},
  };
  for (const Case& c : cases) {
    RegionPtr r(FromRects(c.rects, c.ordering));
    ASSERT_NE(r.get(), nullptr) << c.what;
    EXPECT_TRUE(RegionIsValid(r)) << c.what;
    EXPECT_EQ(BoxesOf(r), c.boxes) << c.what << ": " << DescribeRegion(r);
  }
}

// Shifts of a region of several boxes that end on the coordinate limits,
// one past them, or far past, and shifts whose sums leave 16 bits: a shift
// that stays within the range moves every box as it is, the others cut or
// drop boxes at the limits.
TEST(Regions, ShiftsOntoAndPastTheLimits) {
  // Three boxes in two bands: x from 0 to 30, y from 0 to 20.
  const std::vector<xRectangle> rects = {{0, 0, 10, 10}, {20, 0, 10, 10}, {5, 10, 10, 10}};
  struct Case {
    const char* what;
    int dx, dy;
    std::vector<Box> boxes;
  } cases[] = {
      {"right edge on the limit", 32737, 5, {{32737, 5, 32747, 15}, {32757, 5, 32767, 15}, {32742, 15, 32752, 25}}},
      {"right edge one past", 32738, 5, {{32738, 5, 32748, 15}, {32758, 5, 32767, 15}, {32743, 15, 32753, 25}}},
      {"bottom edge on the limit", 1, 32747, {{1, 32747, 11, 32757}, {21, 32747, 31, 32757}, {6, 32757, 16, 32767}}},
      {"bottom edge one past", 1, 32748, {{1, 32748, 11, 32758}, {21, 32748, 31, 32758}, {6, 32758, 16, 32767}}},
      {"left edge on the limit",
       -32767,
       0,
       {{-32767, 0, -32757, 10}, {-32747, 0, -32737, 10}, {-32762, 10, -32752, 20}}},
      {"left edge one past", -32768, 0, {{-32767, 0, -32758, 10}, {-32748, 0, -32738, 10}, {-32763, 10, -32753, 20}}},
      {"top edge one past", 0, -32768, {{0, -32767, 10, -32758}, {20, -32767, 30, -32758}, {5, -32758, 15, -32748}}},
      {"the first box wholly past", -32777, 0, {{-32757, 0, -32747, 10}, {-32767, 10, -32762, 20}}},
      {"all of it past", 32767, 0, {}},
      {"a sum past 16 bits", 70000, 0, {}},
      {"a sum past 16 bits, back again", -70000, 0, {}},
      {"a shift of the whole range and back", 65534, -65534, {}},
  };
  for (const Case& c : cases) {
    RegionPtr r(FromRects(rects, CT_UNSORTED));
    ASSERT_EQ(RegionNumRects(r), 3);
    miOffsetRegion(r, c.dx, c.dy);
    EXPECT_TRUE(RegionIsValid(r)) << c.what;
    EXPECT_EQ(BoxesOf(r), c.boxes) << c.what << ": " << DescribeRegion(r);
  }
}

// Appending keeps the bands when the source lies below the destination or
// continues its last band to the right, and merges bands made alike.
TEST(Regions, AppendKeepsBandsWhenItCan) {
  struct Case {
    const char* what;
    std::vector<xRectangle> dst, src;
    bool banded;
    std::vector<Box> boxes;  // after the append when banded
  } cases[] = {
      {"below", {{0, 0, 4, 2}}, {{1, 3, 2, 2}}, true, {{0, 0, 4, 2}, {1, 3, 3, 5}}},
      {"starting on the last row is not below", {{0, 0, 4, 2}}, {{0, 2, 4, 2}}, false, {}},
      {"continuing the last band", {{0, 0, 2, 2}}, {{5, 0, 2, 2}, {0, 2, 9, 1}}, true,
       {{0, 0, 2, 2}, {5, 0, 7, 2}, {0, 2, 9, 3}}},
      {"continuing into the band above's columns",
       {{0, 0, 2, 1}, {5, 0, 1, 1}, {0, 1, 2, 1}},
       {{5, 1, 1, 1}},
       true,
       {{0, 0, 2, 2}, {5, 0, 6, 2}}},
      {"continuing into the band below's columns",
       {{0, 0, 2, 1}},
       {{5, 0, 1, 1}, {0, 1, 2, 1}, {5, 1, 1, 1}},
       true,
       {{0, 0, 2, 2}, {5, 0, 6, 2}}},
      {"above", {{0, 5, 4, 2}}, {{0, 0, 4, 2}}, true, {{0, 0, 4, 2}, {0, 5, 4, 7}}},
      {"before, on the same band",
       {{5, 0, 1, 1}, {0, 1, 2, 1}, {5, 1, 1, 1}},
       {{0, 0, 2, 1}},
       true,
       {{0, 0, 2, 2}, {5, 0, 6, 2}}},
      {"overlapping", {{0, 0, 4, 4}}, {{2, 2, 4, 4}}, false, {}},
  };
  for (const Case& c : cases) {
    RegionPtr d(FromRects(c.dst, CT_UNSORTED)), s(FromRects(c.src, CT_UNSORTED));
    RegionOracle want = Oracle(d);
    want.UnionWith(Oracle(s));
    ASSERT_EQ(miAppendRegionBoxes(d, s), 1) << c.what;
    bool banded = !d->data || d->extents.x1 < d->extents.x2;
    EXPECT_EQ(banded, c.banded) << c.what;
    if (banded) {
      EXPECT_TRUE(RegionIsValid(d)) << c.what;
      EXPECT_EQ(BoxesOf(d), c.boxes) << c.what << ": " << DescribeRegion(d);
    }
    int overlap;
    ASSERT_EQ(miNormalizeRegion(d, &overlap), 1);
    CheckRegion(d, want, c.what);
  }

  // A source that is itself unnormalised never leaves the result banded.
  Box tall = {0, 5, 4, 9}, across = {2, 6, 6, 7}, top = {0, 0, 4, 2};
  RegionPtr s(miNewRegion(nullptr, 0)), one(miNewRegion(&tall, 0)), two(miNewRegion(&across, 0));
  ASSERT_EQ(miAppendRegionBoxes(s, one), 1);
  ASSERT_EQ(miAppendRegionBoxes(s, two), 1);
  ASSERT_GE(s->extents.x1, s->extents.x2);
  RegionPtr d(miNewRegion(&top, 0));
  ASSERT_EQ(miAppendRegionBoxes(d, s), 1);
  EXPECT_GE(d->extents.x1, d->extents.x2);
  RegionOracle want = Oracle(d);
  int overlap;
  ASSERT_EQ(miNormalizeRegion(d, &overlap), 1);
  EXPECT_EQ(overlap, 1);
  CheckRegion(d, want, "unnormalised source");
}

// One box appended inline to storage that has room and is out of band
// order, nothing appended inline for an empty source: after every append of
// a run the region must be what the general append makes of it, box for
// box, and so after normalising it. Runs start from an empty region, one
// box and a banded region, and append empty sources, single boxes (inside,
// overlapping, in and out of band order) and regions of several boxes.
TEST(Regions, InlineAppendsMatchTheGeneralAppend) {
  int differ = 0;
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    std::mt19937 rng(seed);
    int start = static_cast<int>(rng() % 3);
    auto initial = [&](std::mt19937& r) {
      if (start == 0) return miNewRegion(nullptr, 0);
      if (start == 1) {
        Box b = RandomBox(r, kArea);
        return miNewRegion(&b, 0);
      }
      return FromRects(RandomRects(r, 1 + static_cast<int>(r() % 5)), CT_UNSORTED);
    };
    std::mt19937 again = rng;
    RegionPtr fast(initial(rng)), general(initial(again));
    int n = 1 + static_cast<int>(rng() % 300);
    for (int i = 0; i < n; ++i) {
      int kind = static_cast<int>(rng() % 10);
      Box b = RandomBox(rng, kArea);
      RegionPtr src(kind == 0  ? miNewRegion(nullptr, 0)
                    : kind < 8 ? miNewRegion(&b, 0)
                               : FromRects(RandomRects(rng, 2 + static_cast<int>(rng() % 4)), CT_UNSORTED));
      ASSERT_EQ(miAppendRegionBoxes(fast, src), 1);
      ASSERT_EQ(miAppendRegionBoxesWith(general, src), 1);
      bool same = SameBoxes(fast, general) && (fast->data == nullptr) == (general->data == nullptr);
      if (!same && ++differ <= 10) ADD_FAILURE() << "seed " << seed << ", append " << i;
      if (!same) break;
    }
    int o1 = 0, o2 = 0;
    ASSERT_EQ(miNormalizeRegion(fast, &o1), 1);
    ASSERT_EQ(miNormalizeRegion(general, &o2), 1);
    EXPECT_TRUE(SameBoxes(fast, general)) << "seed " << seed << " normalised";
    EXPECT_EQ(o1, o2) << "seed " << seed;
  }
  EXPECT_EQ(differ, 0);
}

TEST(Regions, ShortcutsAndStorage) {
  Box b1 = {0, 0, 10, 10}, b2 = {10, 0, 20, 10}, b3 = {5, 0, 15, 10};
  RegionPtr r1(miNewRegion(&b1, 0)), r2(miNewRegion(&b2, 0)), r3(miNewRegion(&b3, 0));
  RegionPtr dst(miNewRegion(nullptr, 0));

  // Self-operations give a copy, a copy and an empty region.
  ASSERT_EQ(miIntersect(dst, r1, r1), 1);
  EXPECT_TRUE(SameBoxes(dst, r1));
  ASSERT_EQ(miRegionUnion(dst, r1, r1), 1);
  EXPECT_TRUE(SameBoxes(dst, r1));
  ASSERT_EQ(miRegionSubtract(dst, r1, r1), 1);
  EXPECT_EQ(dst->data, &EmptyRegionData);
  EXPECT_TRUE(RegionIsValid(dst));

  // Boxes touching in a band merge without the overlap flag; overlapping
  // ones set it.
  ASSERT_EQ(miRegionUnion(dst, r1, r2), 1);
  EXPECT_EQ(dst->data, nullptr);
  EXPECT_EQ(dst->extents.x2, 20);
  for (const Box* second : {&b2, &b3}) {
    RegionPtr t(miNewRegion(nullptr, 0));
    RegionPtr s(miNewRegion(second, 0));
    ASSERT_EQ(miAppendRegionBoxes(t, r1), 1);
    ASSERT_EQ(miAppendRegionBoxes(t, s), 1);
    t->extents.x2 = t->extents.x1;  // as if gathered in no order
    int overlap = -1;
    ASSERT_EQ(miNormalizeRegion(t, &overlap), 1);
    EXPECT_EQ(overlap, second == &b3 ? 1 : 0);
    EXPECT_EQ(t->data, nullptr);
  }

  // Vertically touching bands with the same columns coalesce; a gap keeps
  // them apart.
  Box lower = {0, 10, 10, 20}, apart = {0, 11, 10, 20};
  RegionPtr rl(miNewRegion(&lower, 0)), ra(miNewRegion(&apart, 0));
  ASSERT_EQ(miRegionUnion(dst, r1, rl), 1);
  EXPECT_EQ(dst->data, nullptr);
  ASSERT_EQ(miRegionUnion(dst, r1, ra), 1);
  EXPECT_EQ(RegionNumRects(dst), 2);

  // Growth: a full region of 600 boxes grows to 850, one of 10 to 20.
  for (auto [count, grown] : {std::pair{600, 850}, std::pair{10, 20}}) {
    RegionPtr g(miNewRegion(nullptr, count));
    ASSERT_EQ(g->data->size, count);
    g->data->count = count;
    ASSERT_EQ(miGrowRegionData(g, 1), 1);
    EXPECT_EQ(g->data->size, grown);
    g->data->count = 0;
  }

  // A result of 60 boxes built in storage for 200 is trimmed to 60; 20 in
  // storage for 40 stays.
  for (auto [rows, room, kept] : {std::tuple{60, 200, 60}, std::tuple{20, 40, 40}}) {
    std::vector<xRectangle> stripes, cols = {{0, 0, 10, 200}, {20, 0, 10, 200}};
    for (int i = 0; i < rows; ++i) stripes.push_back({0, static_cast<int16_t>(2 * i), 5, 1});
    RegionPtr s(miRegionFromRectangles(rows, stripes.data(), CT_YXBANDED));
    RegionPtr c(miRegionFromRectangles(2, cols.data(), CT_YXBANDED));
    RegionPtr out(miNewRegion(nullptr, room));
    ASSERT_EQ(miIntersect(out, s, c), 1);
    EXPECT_EQ(out->data->count, rows);
    EXPECT_EQ(out->data->size, kept);
  }

  // A box touching the region only along an edge is outside it.
  Box edge = {10, 0, 12, 10}, below = {0, 10, 10, 12};
  EXPECT_EQ(miTestBoxInRegion(r1, &edge), rgnOUT);
  EXPECT_EQ(miTestBoxInRegion(r1, &below), rgnOUT);

  // Empty boxes make empty regions, never a region of one empty box.
  Box empty = {5, 5, 5, 9};
  RegionPtr e(miNewRegion(&empty, 0));
  EXPECT_TRUE(RegionIsValid(e));
  EXPECT_FALSE(miRegionHasArea(e));
  miSetRegionToBox(dst, &empty);
  EXPECT_TRUE(RegionIsValid(dst));
  EXPECT_EQ(miRegionInvertInBox(dst, r1, &empty), 1);
  EXPECT_TRUE(RegionIsValid(dst));

  // A released embedded region is a valid empty one that may be reused.
  Region embedded;
  miInitRegion(&embedded, nullptr, 0);
  ASSERT_EQ(miRegionUnion(&embedded, r1, ra), 1);
  miReleaseRegionData(&embedded);
  EXPECT_TRUE(RegionIsValid(&embedded));
  miReleaseRegionData(&embedded);
  ASSERT_EQ(miRegionUnion(&embedded, r1, ra), 1);
  EXPECT_EQ(RegionNumRects(&embedded), 2);
  miReleaseRegionData(&embedded);
}

// Translation near the coordinate limits clamps boxes, drops those pushed
// wholly past, and empties a region pushed wholly past.
TEST(Regions, TranslationClampsAtTheLimits) {
  struct Case {
    int dx, dy;
  } cases[] = {{40, 0}, {47, 0}, {60, 3}, {0, 45}, {-40, 0}, {-70, -5}, {0, 0}};
  std::mt19937 rng(7);
  for (int i = 0; i < 200; ++i) {
    for (const Case& c : cases) {
      // Regions just inside the top-right or bottom-left limit.
      bool high = c.dx > 0 || c.dy > 0;
      Box area = high ? Box{32767 - 48, 32767 - 48, 32767, 32767} : Box{-32767, -32767, -32767 + 48, -32767 + 48};
      int x0 = area.x1 - 80;
      RegionPtr r(RandomRegion(rng, area, 10));
      // Every other region is a pile of boxes in no order.
      if (i % 2) {
        RegionPtr more(RandomRegion(rng, area, 10));
        ASSERT_EQ(miAppendRegionBoxes(r, more), 1);
        if (r->data && r->data->count) r->extents.x2 = r->extents.x1;
      }
      RegionOracle want = RegionOracle::Of(r, x0, x0, 208, 208);
      miOffsetRegion(r, c.dx, c.dy);
      want.Offset(c.dx, c.dy);
      int overlap;
      ASSERT_EQ(miNormalizeRegion(r, &overlap), 1);
      EXPECT_TRUE(RegionIsValid(r)) << c.dx << "," << c.dy;
      EXPECT_TRUE(RegionMatches(r, want)) << c.dx << "," << c.dy;
    }
  }
  Box b = {100, 100, 200, 200};
  RegionPtr r(miNewRegion(&b, 0));
  miOffsetRegion(r, 40000, 0);
  EXPECT_EQ(r->data, &EmptyRegionData);
  EXPECT_TRUE(RegionIsValid(r));
}

// Bands beyond row 32767 (bitmaps may be 65535 rows tall) combine exactly.
TEST(Regions, TallCoordinatesCombine) {
  std::vector<Box> boxes = {{0, 32760, 4, 32770}, {1, 32770, 3, 40000}, {0, 50000, 4, 65535}};
  RegionPtr a(miNewRegion(nullptr, 0));
  for (const Box& b : boxes) {
    RegionPtr one(miNewRegion(&b, 0));
    ASSERT_EQ(miRegionUnion(a, a, one), 1);
  }
  Box cut = {2, 32000, 6, 60000};
  RegionPtr c(miNewRegion(&cut, 0)), dst(miNewRegion(nullptr, 0));
  RegionOracle want(0, 32000, 8, 33535);
  for (const Box& b : boxes) want.AddBox(b);
  EXPECT_TRUE(RegionMatches(a, want));
  EXPECT_TRUE(RegionIsValid(a));
  ASSERT_EQ(miRegionSubtract(dst, a, c), 1);
  RegionOracle w2 = want;
  RegionOracle oc(0, 32000, 8, 33535);
  oc.AddBox(cut);
  w2.Subtract(oc);
  EXPECT_TRUE(RegionMatches(dst, w2));
  EXPECT_TRUE(RegionIsValid(dst));
}

// When storage runs out the operation says so and leaves valid regions;
// every allocation point is made to fail in turn.
TEST(Regions, FailedAllocationsLeaveValidRegions) {
  std::mt19937 rng(99);
  // Two grids of small squares, one shifted against the other.
  std::vector<xRectangle> grid, shifted;
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) {
      grid.push_back({static_cast<int16_t>(4 * i), static_cast<int16_t>(4 * j), 2, 2});
      shifted.push_back({static_cast<int16_t>(4 * i + 1), static_cast<int16_t>(4 * j + 1), 2, 2});
    }
  RegionPtr a(miRegionFromRectangles(36, grid.data(), CT_UNSORTED));
  RegionPtr b(miRegionFromRectangles(36, shifted.data(), CT_UNSORTED));
  ASSERT_EQ(RegionNumRects(a), 36);
  RegionPtr both(miNewRegion(nullptr, 0));
  ASSERT_EQ(miRegionUnion(both, a, b), 1);
  std::vector<xRectangle> rects = RandomRects(rng, 30);
  struct Step {
    const char* name;
    std::function<int(Region* work)> run;
  } steps[] = {
      {"union", [&](Region* w) { return miRegionUnion(w, w, b); }},
      {"subtract", [&](Region* w) { return miRegionSubtract(w, a, b); }},
      {"intersect", [&](Region* w) { return miIntersect(w, b, w); }},
      {"intersect into its own storage", [&](Region* w) { return miIntersect(w, both, b); }},
      {"copy", [&](Region* w) { return miCopyRegionContents(w, both); }},
      {"append and normalise",
       [&](Region* w) {
         if (!miAppendRegionBoxes(w, b)) return 0;
         w->extents.x2 = w->extents.x1;
         int overlap;
         return miNormalizeRegion(w, &overlap);
       }},
      {"rectangles",
       [&](Region* w) {
         Region* r = miRegionFromRectangles(static_cast<int>(rects.size()), rects.data(), CT_UNSORTED);
         if (!r) return 0;
         int ok = miCopyRegionContents(w, r);
         miFreeRegion(r);
         return ok;
       }},
  };
  // With the combiner's shortcuts a small result is built on the stack and
  // taken by the destination's own storage, so the intersections (in place,
  // and into storage too small to build in but large enough for the result)
  // allocate nothing and cannot fail; the plain way allocates as before.
  for (bool shortcuts : {false, true})
    for (const Step& s : steps) {
      region_detail::gCombineShortcuts = shortcuts;
      bool sawFailure = false, sawSuccess = false;
      for (int64_t allowed = 0; allowed < 40 && !sawSuccess; ++allowed) {
        RegionPtr w(Copy(a));
        region_detail::gAllocationsBeforeFailure = allowed;
        int ok = s.run(w);
        region_detail::gAllocationsBeforeFailure = -1;
        EXPECT_TRUE(RegionIsValid(w)) << s.name << " after " << allowed << " shortcuts " << shortcuts;
        (ok ? sawSuccess : sawFailure) = true;
      }
      region_detail::gCombineShortcuts = true;
      bool canFail = !shortcuts || std::string(s.name).rfind("intersect", 0) != 0;
      EXPECT_EQ(sawFailure, canFail) << s.name << " shortcuts " << shortcuts;
      EXPECT_TRUE(sawSuccess) << s.name << " shortcuts " << shortcuts;
    }
  // A failed growth leaves the region as it was.
  RegionPtr g(Copy(a));
  region_detail::gAllocationsBeforeFailure = 0;
  EXPECT_EQ(miGrowRegionData(g, 1000), 0);
  region_detail::gAllocationsBeforeFailure = -1;
  EXPECT_TRUE(SameBoxes(g, a));
}

// Small storage given back is kept for the next allocation of its size,
// at most four blocks of each size (had the last two released been kept,
// they would come back first). The malloc build gives every block back,
// for the sanitizers.
TEST(Regions, SmallStorageIsKeptForReuseWithinABound) {
#ifdef XT_ALLOC_MALLOC
  GTEST_SKIP() << "the malloc build keeps nothing";
#else
  for (int64_t n : {int64_t{1}, int64_t{7}, int64_t{64}}) {
    SCOPED_TRACE(n);
    // (Four taken first empty what earlier tests left kept.)
    std::vector<RegionData*> earlier, blocks;
    for (int i = 0; i < 4; ++i) earlier.push_back(region_detail::AllocData(n));
    for (int i = 0; i < 6; ++i) blocks.push_back(region_detail::AllocData(n));
    for (RegionData* d : blocks) {
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->size, n);
      region_detail::ReleaseData(d);
    }
    // The first four were kept: they come back, the last of them first.
    for (int i = 3; i >= 0; --i) {
      RegionData* d = region_detail::AllocData(n);
      EXPECT_EQ(d, blocks[static_cast<size_t>(i)]);
      EXPECT_EQ(d->count, 0);
      blocks[static_cast<size_t>(i)] = d;
    }
    for (int i = 0; i < 4; ++i) region_detail::ReleaseData(blocks[static_cast<size_t>(i)]);
    for (RegionData* d : earlier) region_detail::ReleaseData(d);
  }
#endif
}

TEST(Regions, NothingWritesTheSharedEmptyData) {
  // The shared data is read-only memory: a write would fault. Every way of
  // making and using empty regions goes through here.
  RegionPtr e(miNewRegion(nullptr, 1));
  Box b = {0, 0, 4, 4};
  RegionPtr one(miNewRegion(&b, 0));
  ASSERT_EQ(e->data, &EmptyRegionData);
  EXPECT_EQ(miRegionUnion(e, e, e), 1);
  EXPECT_EQ(miIntersect(e, e, one), 1);
  EXPECT_EQ(miRegionSubtract(e, e, one), 1);
  EXPECT_EQ(miAppendRegionBoxes(e, e), 1);
  int overlap;
  EXPECT_EQ(miNormalizeRegion(e, &overlap), 1);
  miOffsetRegion(e, 5, 5);
  miComputeExtents(e);
  EXPECT_EQ(miCopyRegionContents(one, e), 1);
  EXPECT_EQ(EmptyRegionData.size, 0);
  EXPECT_EQ(EmptyRegionData.count, 0);
  EXPECT_TRUE(RegionIsValid(e));
  EXPECT_TRUE(RegionIsValid(one));
}

}  // namespace
