// Client clips of GCs on the software screen, set through the core's GC
// code as clients set them.
#include "core/os/xalloc.h"
#include "mi/gc_client_clip.h"
#include "core/region/region.h"
#include "core/region/region_internal.h"
#include "tests/mi/region_oracle_fixture.h"
#include "tests/mi/software_drawable_fixture.h"

using namespace mitest;

namespace {

// The cast holds only while clientClipType is CT_REGION, so check the type before reading a clip
// through this.
const Region* ClipOf(GCRecord* gc) { return static_cast<const Region*>(gc->clientClip); }

TEST(GCClientClip, RectanglesBecomeARegionThatClipsDrawing) {
  SoftPixmap pix(12, 6, 1);
  SoftGC gc(pix, GCForeground, {1});
  // Cleared first, so a GCClipMask bit seen afterwards can only come from setting the clip.
  gc->stateChanges = 0;
  const xRectangle rects[] = {{0, 0, 3, 2}, {5, 0, 2, 2}, {1, 2, 2, 1}};
  // The origin (2, 1) stays out of the region, which is compared with the boxes as given. It shows
  // only in the drawing: the box at (0, 0) appears at column 2, row 1.
  ASSERT_EQ(SetGCClipRectangles(gc, 2, 1, 3, rects, 3), Success);
  ASSERT_EQ(gc->clientClipType, CT_REGION);
  EXPECT_TRUE(gc->stateChanges & GCClipMask);
  RegionOracle want(0, 0, 12, 6);
  for (const auto& r : rects) want.AddBox({r.x, r.y, r.x + r.width, r.y + r.height});
  EXPECT_TRUE(RegionIsValid(ClipOf(gc)));
  EXPECT_TRUE(RegionMatches(ClipOf(gc), want));

  xRectangle all{0, 0, 12, 6};
  gc->ops->PolyFillRect(pix, gc, 1, &all);
  EXPECT_TRUE(PictureIs(pix, {"............",  //
                              "..###..##...",  //
                              "..###..##...",  //
                              "...##.......",  //
                              "............",  //
                              "............"}));

  // Touching rectangles pass the protocol's banded test but are merged
  // before the region is trusted.
  const xRectangle touching[] = {{0, 0, 5, 5}, {5, 0, 5, 5}};
  ASSERT_EQ(SetGCClipRectangles(gc, 0, 0, 2, touching, 3), Success);
  EXPECT_TRUE(RegionIsValid(ClipOf(gc)));
  // The two 5 x 5 boxes share the edge x = 5 and become one 10 x 5 box, which a region holds in
  // its extents alone, with null data.
  EXPECT_EQ(ClipOf(gc)->data, nullptr);
  EXPECT_EQ(ClipOf(gc)->extents, (Box{0, 0, 10, 5}));

  // No clip: the old one is freed and the change flagged.
  gc->stateChanges = 0;
  miSetClientClip(gc, CT_NONE, nullptr, 0);
  EXPECT_EQ(gc->clientClipType, CT_NONE);
  EXPECT_EQ(gc->clientClip, nullptr);
  EXPECT_TRUE(gc->stateChanges & GCClipMask);
}

TEST(GCClientClip, BitmapClipTakesTheReference) {
  SoftPixmap mask(8, 3, 1);
  LoadPicture(mask, {"##......", "..####..", "..####.."});
  SoftPixmap pix(8, 3, 1);
  SoftGC gc(pix);
  ASSERT_EQ(gc.Change(GCClipMask, {{.ptr = mask.pixmap()}}), Success);
  EXPECT_EQ(mask.pixmap()->refcnt, 1);  // the GC's reference went with the bitmap
  ASSERT_EQ(gc->clientClipType, CT_REGION);
  // Far corners are exclusive: row 0 has columns 0 and 1 set, giving (0, 0) to (2, 1); rows 1 and
  // 2 share columns 2 to 5, giving (2, 1) to (6, 3).
  RegionOracle want(0, 0, 8, 3);
  want.AddBox({0, 0, 2, 1});
  want.AddBox({2, 1, 6, 3});
  EXPECT_TRUE(RegionMatches(ClipOf(gc), want));
}

TEST(GCClientClip, CopiesAreTheirOwn) {
  SoftPixmap pix(8, 8, 1);
  SoftGC a(pix), b(pix);
  const xRectangle rects[] = {{1, 1, 3, 3}, {5, 5, 2, 2}};
  ASSERT_EQ(SetGCClipRectangles(a, 0, 0, 2, rects, 0), Success);
  ASSERT_EQ(CopyGCCore(a, b, GCClipMask), Success);
  ASSERT_EQ(b->clientClipType, CT_REGION);
  EXPECT_NE(b->clientClip, a->clientClip);
  // Taken while a still has its clip, because the same picture must match b again after a's region
  // is gone.
  RegionOracle want = RegionOracle::Of(ClipOf(a), 0, 0, 8, 8);
  EXPECT_TRUE(RegionMatches(ClipOf(b), want));
  miSetClientClip(a, CT_NONE, nullptr, 0);
  EXPECT_TRUE(RegionMatches(ClipOf(b), want));
  // Copying no clip removes the copy's.
  ASSERT_EQ(CopyGCCore(a, b, GCClipMask), Success);
  EXPECT_EQ(b->clientClipType, CT_NONE);
}

TEST(GCClientClip, ARegionThatCannotBeBuiltLeavesNoClip) {
  SoftPixmap pix(8, 8, 1);
  SoftGC gc(pix);
  // On the heap because the call below is handed the array; the test does not free it itself. The
  // third box overlaps both others, so the union is no single box and needs storage of its own.
  auto* rects = XallocArray<xRectangle>(3);
  rects[0] = {0, 0, 2, 2};
  rects[1] = {4, 4, 2, 2};
  rects[2] = {1, 1, 4, 4};
  gc->stateChanges = 0;
  region_detail::gAllocationsBeforeFailure = 1;  // the record, then no storage
  miSetClientClip(gc, CT_UNSORTED, rects, 3);
  region_detail::gAllocationsBeforeFailure = -1;
  EXPECT_EQ(gc->clientClipType, CT_NONE);
  EXPECT_EQ(gc->clientClip, nullptr);
  // The change is flagged even when the build fails, since the GC now has no clip.
  EXPECT_TRUE(gc->stateChanges & GCClipMask);
}

}  // namespace
