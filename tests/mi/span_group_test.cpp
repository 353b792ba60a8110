// Span groups: sorting and merging scanlines, cutting groups against each
// other, and drawing every pixel once.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "core/os/xalloc.h"
#include "mi/spans.h"
#include "tests/mi/software_drawable_fixture.h"

namespace {

using mitest::SoftGC;
using mitest::SoftPixmap;

// Copies the runs into Xalloc arrays, narrowing coordinates to 16 bits. At least one element is
// allocated, so an empty list still has both arrays. The tests free a list themselves after
// miSpanGroupCutOut, but leave one passed to miSpanGroupAdd to the group.
Spans MakeSpans(const std::vector<mitest::Span>& runs) {
  Spans s;
  s.count = static_cast<int32_t>(runs.size());
  s.points = XallocArray<DDXPoint>(runs.size() ? runs.size() : 1);
  s.widths = XallocArray<int32_t>(runs.size() ? runs.size() : 1);
  for (size_t i = 0; i < runs.size(); ++i) {
    s.points[i] = {static_cast<int16_t>(runs[i].x), static_cast<int16_t>(runs[i].y)};
    s.widths[i] = runs[i].width;
  }
  return s;
}

TEST(SpanGroups, SortAndMergeOneScanline) {
  std::mt19937 rng(1);
  for (int n : {1, 2, 8, 9, 50, 1000, 200000}) {
    std::vector<DDXPoint> pts(n);
    std::vector<int32_t> widths(n);
    // The remainder picks the input: 8, 1000 and 200000 get random x below 200, so long lists are
    // full of duplicates; 1 and 9 get equal x; 2 and 50 get a descending row.
    int pattern = n % 4;
    for (int i = 0; i < n; ++i) {
      int x = pattern == 0 ? static_cast<int>(rng() % 200) : pattern == 1 ? 7 : pattern == 2 ? n - i : i % 97;
      pts[i] = {static_cast<int16_t>(x), 3};
      widths[i] = x;  // widths travel with their points
    }
    miSpanSortByX(pts.data(), widths.data(), n);
    for (int i = 0; i < n; ++i) ASSERT_EQ(widths[i], pts[i].x);
    for (int i = 1; i < n; ++i) ASSERT_LE(pts[i - 1].x, pts[i].x) << "n " << n;
  }
  // Touching runs are joined, overlapping and contained ones merged.
  DDXPoint pts[] = {{0, 4}, {5, 4}, {12, 4}, {13, 4}, {20, 4}};
  // The runs cover 0-4, 5-9, 12-15, 13 and 20-21. The first two touch and give width 10, the
  // fourth lies inside the third, and the gaps after 9 and 15 leave three runs.
  int32_t widths[] = {5, 5, 4, 1, 2};
  DDXPoint outP[5];
  int32_t outW[5];
  ASSERT_EQ(miSpanMergeRow(pts, widths, 5, outP, outW), 3);
  EXPECT_EQ(outP[0].x, 0);
  EXPECT_EQ(outW[0], 10);
  EXPECT_EQ(outP[1].x, 12);
  EXPECT_EQ(outW[1], 4);
  EXPECT_EQ(outP[2].x, 20);
  EXPECT_EQ(outP[2].y, 4);
}

TEST(SpanGroups, FlushDrawsEveryPixelOnceInAscendingRows) {
  SoftPixmap pix(8, 8, 1);
  SoftGC gc(pix, GCForeground, {1});
  gc.Validate(pix);
  std::mt19937 rng(2);
  for (int round = 0; round < 50; ++round) {
    SpanGroupRecord g;
    miSpanGroupInit(&g);
    std::set<std::pair<int, int>> want;
    int lists = 1 + round % 7;
    for (int l = 0; l < lists; ++l) {
      std::vector<mitest::Span> runs;
      int y = static_cast<int>(rng() % 20) - 5;
      // The bound is drawn again on each pass, so a list has one to six runs. As y grows by 0 or
      // 1, runs of one list may share a row and overlap; a width of 0 adds no pixel.
      for (int k = 0; k < 1 + static_cast<int>(rng() % 6); ++k, y += static_cast<int>(rng() % 2)) {
        int x = static_cast<int>(rng() % 40) - 10, w = static_cast<int>(rng() % 12);
        runs.push_back({x, y, w});
        // Pixels outside the 8x8 pixmap count too, since they are compared with the recorded spans
        // and not with the bitmap.
        for (int i = 0; i < w; ++i) want.insert({x + i, y});
      }
      Spans s = MakeSpans(runs);
      miSpanGroupAdd(&g, nullptr, &s);
    }
    mitest::ClearCalls();
    miSpanGroupFlush(pix, gc, &g);
    EXPECT_EQ(g.count, 0);
    std::vector<mitest::Span> got = mitest::RecordedSpans();
    std::set<std::pair<int, int>> drawn;
    for (size_t i = 0; i < got.size(); ++i) {
      if (i > 0 && lists > 1) {
        ASSERT_LE(got[i - 1].y, got[i].y);
        if (got[i - 1].y == got[i].y) {
          // Strictly less, so runs that merely touch must have been joined: 0-4 followed by 5-9
          // would fail.
          ASSERT_LT(got[i - 1].x + got[i - 1].width, got[i].x);
        }
      }
      // A failed insert is a pixel drawn twice, which is accepted only in rounds with a single
      // list.
      for (int k = 0; k < got[i].width; ++k) ASSERT_TRUE(drawn.insert({got[i].x + k, got[i].y}).second || lists == 1);
    }
    EXPECT_EQ(drawn, want);
    for (const mitest::Call& c : mitest::CallsOf(mitest::Op::FillSpans)) EXPECT_TRUE(c.sorted);
    miSpanGroupRelease(&g);
  }
}

TEST(SpanGroups, TouchingRunsOfTwoListsBecomeOne) {
  SoftPixmap pix(16, 4, 1);
  SoftGC gc(pix, GCForeground, {1});
  gc.Validate(pix);
  SpanGroupRecord g;
  miSpanGroupInit(&g);
  Spans a = MakeSpans({{0, 1, 5}}), b = MakeSpans({{5, 1, 5}});
  miSpanGroupAdd(&g, nullptr, &a);
  miSpanGroupAdd(&g, nullptr, &b);
  mitest::ClearCalls();
  miSpanGroupFlush(pix, gc, &g);
  EXPECT_EQ(mitest::RecordedSpans(), (std::vector<mitest::Span>{{0, 1, 10}}));
  miSpanGroupRelease(&g);
}

TEST(SpanGroups, CutOutSplitsTrimsAndDeletes) {
  SoftPixmap pix(64, 8, 1);
  SoftGC gc(pix, GCForeground, {1});
  gc.Validate(pix);
  SpanGroupRecord g;
  miSpanGroupInit(&g);
  Spans a = MakeSpans({{0, 0, 20}, {0, 1, 20}, {0, 2, 20}, {0, 3, 20}, {30, 3, 4}});
  miSpanGroupAdd(&g, nullptr, &a);
  // Row 0 loses 5-9 from its middle and splits into 0-4 and 10-19. Row 1 loses 10-24 and keeps
  // 0-9. Row 2 loses everything up to 2 and keeps 3-19. In row 3 the cut covers -1 to 38, so both
  // of its runs disappear.
  Spans sub = MakeSpans({{5, 0, 5}, {10, 1, 15}, {-5, 2, 8}, {-1, 3, 40}});
  miSpanGroupCutOut(&g, &sub);
  mitest::ClearCalls();
  miSpanGroupFlush(pix, gc, &g);
  EXPECT_EQ(mitest::RecordedSpans(), (std::vector<mitest::Span>{{0, 0, 5}, {10, 0, 10}, {0, 1, 10}, {3, 2, 17}}));
  XallocFree(sub.points);
  XallocFree(sub.widths);
  miSpanGroupRelease(&g);
}

TEST(SpanGroups, BetweenTwoGroupsThePieceAddedLastWins) {
  // The pieces of a double-dashed line: a background piece added after a
  // foreground one takes its pixels, and so on in any order.
  SoftPixmap pix(8, 8, 1);
  SoftGC gc(pix, GCForeground, {1});
  gc.Validate(pix);
  std::mt19937 rng(4);
  for (int round = 0; round < 200; ++round) {
    SpanGroupPair pair;
    miSpanGroupInit(&pair.fg);
    miSpanGroupInit(&pair.bg);
    std::map<std::pair<int, int>, int> owner;  // 0 foreground, 1 background
    for (int piece = 0; piece < 2 + round % 9; ++piece) {
      int tag = static_cast<int>(rng() % 2);
      std::vector<mitest::Span> runs;
      int y = static_cast<int>(rng() % 6);
      // Each run has its own row, so a piece never overlaps itself; the check for repeated pixels
      // below needs no exception for a group holding one list.
      for (int k = 0; k < 1 + static_cast<int>(rng() % 4); ++k, ++y) {
        int x = static_cast<int>(rng() % 30), w = 1 + static_cast<int>(rng() % 10);
        runs.push_back({x, y, w});
        for (int i = 0; i < w; ++i) owner[{x + i, y}] = tag;
      }
      Spans s = MakeSpans(runs);
      // The second argument is the group that gives up the pixels of the new piece, matching the
      // overwrite in owner.
      if (tag == 0)
        miSpanGroupAdd(&pair.fg, &pair.bg, &s);
      else
        miSpanGroupAdd(&pair.bg, &pair.fg, &s);
    }
    std::set<std::pair<int, int>> got[2];
    for (int tag : {1, 0}) {
      mitest::ClearCalls();
      miSpanGroupFlush(pix, gc, tag ? &pair.bg : &pair.fg);
      for (const mitest::Span& s : mitest::RecordedSpans())
        for (int i = 0; i < s.width; ++i) ASSERT_TRUE(got[tag].insert({s.x + i, s.y}).second);
    }
    for (const auto& [p, tag] : owner) EXPECT_TRUE(got[tag].count(p)) << "round " << round;
    // Each owned pixel was found in its own group, so equal totals prove that no pixel is in both
    // groups or in neither map.
    EXPECT_EQ(got[0].size() + got[1].size(), owner.size()) << "round " << round;
    miSpanGroupRelease(&pair.fg);
    miSpanGroupRelease(&pair.bg);
  }
}

TEST(SpanGroups, EmptyListsAreNotKept) {
  SpanGroupRecord g;
  miSpanGroupInit(&g);
  Spans empty = MakeSpans({});
  miSpanGroupAdd(&g, nullptr, &empty);
  EXPECT_EQ(g.count, 0);
  // With nothing kept, the bounds stay an inverted range, ymin above ymax.
  EXPECT_EQ(g.ymin, 0x7fff);
  EXPECT_EQ(g.ymax, -0x7fff);
  miSpanGroupRelease(&g);
}

}  // namespace
