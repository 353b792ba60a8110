// The bitset oracle and the invariant checker of the region tests.
#include "tests/mi/region_oracle_fixture.h"

#include <algorithm>
#include <sstream>

#include "core/os/xalloc.h"

namespace mitest {

// Models a region as one bit per pixel of a fixed window, so that set operations become plain
// loops whose results real regions can be held against. RegionMatches turns a region's boxes into
// such a grid and reports the first pixel that differs; RegionIsValid checks the form of the box
// list, which pixels alone cannot show. Bits are stored row by row from (x0, y0); outside the
// window a pixel reads as clear and setting it does nothing. RandomBox and RandomRegion supply the
// input.
RegionOracle::RegionOracle(int x0, int y0, int width, int height)
    : x0_(x0), y0_(y0), w_(width), h_(height), bits_(static_cast<size_t>(width) * height) {}

// Boxes that reach past the window are cut off silently, so a caller that cares must check them
// first, as RegionMatches does.
RegionOracle RegionOracle::Of(const Region* r, int x0, int y0, int width, int height) {
  RegionOracle o(x0, y0, width, height);
  const Box* b = RegionRects(r);
  if (!RegionNil(r))
    for (int i = 0, n = RegionNumRects(r); i < n; ++i) o.AddBox(b[i]);
  return o;
}

bool RegionOracle::Contains(int x, int y) const { return x >= x0_ && y >= y0_ && x < x0_ + w_ && y < y0_ + h_; }

bool RegionOracle::Test(int x, int y) const {
  return Contains(x, y) && bits_[static_cast<size_t>(y - y0_) * w_ + (x - x0_)];
}

void RegionOracle::Set(int x, int y, bool on) {
  if (Contains(x, y)) bits_[static_cast<size_t>(y - y0_) * w_ + (x - x0_)] = on;
}

// Boxes are half-open: x2 and y2 are the first column and row not covered. A box with x1 >= x2 or
// y1 >= y2 sets nothing.
void RegionOracle::AddBox(const Box& b) {
  for (int y = std::max(b.y1, y0_); y < std::min(b.y2, y0_ + h_); ++y)
    for (int x = std::max(b.x1, x0_); x < std::min(b.x2, x0_ + w_); ++x) Set(x, y, true);
}

void RegionOracle::RemoveBox(const Box& b) {
  for (int y = std::max(b.y1, y0_); y < std::min(b.y2, y0_ + h_); ++y)
    for (int x = std::max(b.x1, x0_); x < std::min(b.x2, x0_ + w_); ++x) Set(x, y, false);
}

void RegionOracle::Clear() { std::fill(bits_.begin(), bits_.end(), false); }

// Bits are paired by index, here and in the two operations below, so both oracles must have the
// same origin and size.
void RegionOracle::UnionWith(const RegionOracle& o) {
  for (size_t i = 0; i < bits_.size(); ++i) bits_[i] = bits_[i] || o.bits_[i];
}

void RegionOracle::IntersectWith(const RegionOracle& o) {
  for (size_t i = 0; i < bits_.size(); ++i) bits_[i] = bits_[i] && o.bits_[i];
}

void RegionOracle::Subtract(const RegionOracle& o) {
  for (size_t i = 0; i < bits_.size(); ++i) bits_[i] = bits_[i] && !o.bits_[i];
}

void RegionOracle::Offset(int dx, int dy) {
  // Moved bits go to a second grid; shifting in place would overwrite bits not yet read.
  RegionOracle moved(x0_, y0_, w_, h_);
  for (int y = y0_; y < y0_ + h_; ++y)
    for (int x = x0_; x < x0_ + w_; ++x) {
      if (!Test(x, y)) continue;
      // 64 bits, so that a large offset cannot overflow the sum.
      int64_t nx = int64_t{x} + dx, ny = int64_t{y} + dy;
      // Pixels moved out of the coordinate range are dropped: x = 32760 moved by 10 gives 32770
      // and disappears.
      if (nx < -32767 || nx > 32766 || ny < -32767 || ny > 32766) continue;
      // A pixel still in range but outside the window would be lost in Set without a trace, so the
      // test fails here instead.
      EXPECT_TRUE(moved.Contains(static_cast<int>(nx), static_cast<int>(ny)))
          << "the oracle's window does not hold the translated pixel";
      moved.Set(static_cast<int>(nx), static_cast<int>(ny), true);
    }
  bits_ = std::move(moved.bits_);
}

bool RegionOracle::Empty() const { return std::find(bits_.begin(), bits_.end(), true) == bits_.end(); }

int64_t RegionOracle::Count() const { return std::count(bits_.begin(), bits_.end(), true); }

Box RegionOracle::Extents() const {
  Box e = {0, 0, 0, 0};
  bool any = false;
  for (int y = y0_; y < y0_ + h_; ++y)
    for (int x = x0_; x < x0_ + w_; ++x) {
      if (!Test(x, y)) continue;
      // Rows are visited from top to bottom, so y1 is final with the first pixel and y2 follows
      // the latest one; only the x range needs min and max. Pixels (3,1) and (1,4) give
      // (1,1)-(4,5). With no pixel set the box stays all zero.
      if (!any) {
        e = {x, y, x + 1, y + 1};
        any = true;
      }
      e.x1 = std::min(e.x1, x);
      e.x2 = std::max(e.x2, x + 1);
      e.y2 = y + 1;
    }
  return e;
}

int RegionOracle::TestBox(const Box& b) const {
  bool in = false, out = false;
  for (int y = b.y1; y < b.y2; ++y)
    for (int x = b.x1; x < b.x2; ++x) (Test(x, y) ? in : out) = true;
  // An empty box has no pixel in and counts as rgnOUT. Pixels outside the window count as out, so
  // a box that sticks out of it is rgnPART at best.
  return !in ? rgnOUT : out ? rgnPART : rgnIN;
}

bool RegionOracle::operator==(const RegionOracle& o) const {
  return x0_ == o.x0_ && y0_ == o.y0_ && w_ == o.w_ && h_ == o.h_ && bits_ == o.bits_;
}

std::string RegionOracle::Picture() const {
  std::string s;
  for (int y = y0_; y < y0_ + h_; ++y) {
    for (int x = x0_; x < x0_ + w_; ++x) s += Test(x, y) ? '#' : '.';
    s += '\n';
  }
  return s;
}

::testing::AssertionResult RegionMatches(const Region* r, const RegionOracle& o) {
  // Must come before the comparison: Of cuts boxes to the window, so anything beyond it would go
  // unseen.
  if (!RegionNil(r)) {
    const Box* b = RegionRects(r);
    for (int i = 0, n = RegionNumRects(r); i < n; ++i)
      if (b[i].x1 < o.x0() || b[i].y1 < o.y0() || b[i].x2 > o.x0() + o.width() || b[i].y2 > o.y0() + o.height())
        return ::testing::AssertionFailure() << "box " << i << " reaches outside the oracle's window: "
                                             << DescribeRegion(r);
  }
  RegionOracle got = RegionOracle::Of(r, o.x0(), o.y0(), o.width(), o.height());
  if (got == o) return ::testing::AssertionSuccess();
  for (int y = o.y0(); y < o.y0() + o.height(); ++y)
    for (int x = o.x0(); x < o.x0() + o.width(); ++x)
      if (got.Test(x, y) != o.Test(x, y))
        return ::testing::AssertionFailure()
               << "pixel (" << x << ", " << y << ") is " << (got.Test(x, y) ? "in" : "not in")
               << " the region but " << (o.Test(x, y) ? "is" : "is not") << " in the oracle; region "
               << DescribeRegion(r);
  // Both grids share one window, so unequal grids differ in some bit and the loop returns before
  // this.
  return ::testing::AssertionFailure() << "regions differ";
}

::testing::AssertionResult RegionIsValid(const Region* r) {
  const Box& e = r->extents;
  auto fail = [&](const std::string& why) {
    return ::testing::AssertionFailure() << why << ": " << DescribeRegion(r);
  };
  // With no data the region is a single box, held in the extents themselves.
  if (!r->data) {
    if (e.x1 >= e.x2 || e.y1 >= e.y2) return fail("a one-box region with an empty box");
    return ::testing::AssertionSuccess();
  }
  const RegionData* d = r->data;
  if (d->count == 0) {
    // Every empty region has to point at the one shared record. Its extents may collapse at any
    // position.
    if (d != &EmptyRegionData) return fail("an empty region with storage of its own");
    if (e.x1 != e.x2 || e.y1 != e.y2) return fail("an empty region whose extents are not collapsed");
    return ::testing::AssertionSuccess();
  }
  if (d->size == 0) return fail("boxes in storage that is not owned");
  if (d->count > d->size) return fail("more boxes than room");
  // A single box belongs in the extents with no data, so each region has just one valid form.
  if (d->count == 1) return fail("one box kept in storage");
  const Box* b = d->boxes();
  // The top of the first box and the bottom of the last are already exact if the bands are in
  // order; the loop widens the x range.
  Box want = {b[0].x1, b[0].y1, b[0].x2, b[d->count - 1].y2};
  // Both are indices of a band's first box; prevBand is -1 until one band has been closed.
  int prevBand = -1, band = 0;
  // Runs one step past the last box so that the last band is closed by the same code; b[i] is read
  // only where i < count.
  for (int i = 0; i <= d->count; ++i) {
    if (i < d->count) {
      if (b[i].x1 >= b[i].x2 || b[i].y1 >= b[i].y2) return fail("an empty box at " + std::to_string(i));
      want.x1 = std::min(want.x1, b[i].x1);
      want.x2 = std::max(want.x2, b[i].x2);
      if (i > band && b[i].y1 == b[band].y1) {
        if (b[i].y2 != b[band].y2) return fail("boxes of one band with different bottoms at " + std::to_string(i));
        // Touching counts as wrong too: [0,5) and [5,9) in one band should be the single box
        // [0,9).
        if (b[i].x1 <= b[i - 1].x2) return fail("boxes of a band out of order or touching at " + std::to_string(i));
        continue;
      }
      if (i == 0) continue;
    }
    // Band `band` ends at i.
    if (prevBand >= 0 && b[prevBand].y2 == b[band].y1 && band - prevBand == i - band) {
      // The two bands meet without a gap and have equally many boxes. If their x ranges also agree
      // they should be one: (0,0,4,2) above (0,2,4,5) must be stored as (0,0,4,5).
      bool same = true;
      for (int k = 0; k < i - band && same; ++k)
        same = b[prevBand + k].x1 == b[band + k].x1 && b[prevBand + k].x2 == b[band + k].x2;
      if (same) return fail("bands not coalesced at " + std::to_string(band));
    }
    // The next band may start exactly at this one's bottom, but not above it.
    if (i < d->count && b[i].y1 < b[band].y2) return fail("bands overlap or are out of order at " + std::to_string(i));
    prevBand = band;
    band = i;
  }
  if (e.x1 != want.x1 || e.y1 != want.y1 || e.x2 != want.x2 || e.y2 != want.y2) return fail("extents not exact");
  return ::testing::AssertionSuccess();
}

std::string DescribeRegion(const Region* r) {
  std::ostringstream os;
  os << "extents (" << r->extents.x1 << "," << r->extents.y1 << ")-(" << r->extents.x2 << "," << r->extents.y2
     << ")";
  if (!r->data) return os.str() + " one box";
  if (r->data == &EmptyRegionData) return os.str() + " empty";
  os << " size " << r->data->size << " count " << r->data->count << ":";
  const Box* b = r->data->boxes();
  // At most 64 boxes are listed, to keep failure messages readable.
  for (int i = 0; i < r->data->count && i < 64; ++i)
    os << " [" << b[i].x1 << "," << b[i].y1 << "," << b[i].x2 << "," << b[i].y2 << ")";
  if (r->data->count > 64) os << " ...";
  return os.str();
}

Box RandomBox(std::mt19937& rng, const Box& area) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  int w = area.x2 - area.x1, h = area.y2 - area.y1;
  // Mostly small boxes, some up to the whole area.
  int bw = pick(0, 3) ? pick(1, std::max(1, w / 4)) : pick(1, w);
  // pick(0, 3) gives 0 one time in four. For a height of 64 that means 1 to 64 rows, otherwise 1
  // to 16. The max keeps the range valid for areas less than 4 high.
  int bh = pick(0, 3) ? pick(1, std::max(1, h / 4)) : pick(1, h);
  // The size is never larger than the area, so the upper limit is not below the lower one and the
  // box stays inside.
  int x = pick(area.x1, area.x2 - bw), y = pick(area.y1, area.y2 - bh);
  return {x, y, x + bw, y + bh};
}

// The boxes may overlap and come in no order, hence CT_UNSORTED, and n may be 0, which asks for an
// empty region. The area must fit 16-bit coordinates, as the boxes pass through xRectangle.
Region* RandomRegion(std::mt19937& rng, const Box& area, int maxBoxes) {
  int n = std::uniform_int_distribution<int>(0, maxBoxes)(rng);
  std::vector<xRectangle> rects;
  for (int i = 0; i < n; ++i) {
    Box b = RandomBox(rng, area);
    rects.push_back({static_cast<int16_t>(b.x1), static_cast<int16_t>(b.y1), static_cast<uint16_t>(b.x2 - b.x1),
                     static_cast<uint16_t>(b.y2 - b.y1)});
  }
  Region* r = miRegionFromRectangles(n, rects.data(), CT_UNSORTED);
  EXPECT_NE(r, nullptr);
  if (r) {
    EXPECT_TRUE(RegionIsValid(r));
  }
  return r;
}

}  // namespace mitest
