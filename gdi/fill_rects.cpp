// Filled rectangles and spans through the batch-drawing library: solid
// brushes, two-pass brushes for plane masks, and tiles and stipples through
// the library's tile primitives with patterns enlarged toward the area they
// cover; long rectangle lists lose their duplicates first.
#include <algorithm>

#include "core/os/log.h"
#include "core/os/xalloc.h"
#include "gdi/dc_state.h"
#include "gdi/device.h"
#include "gdi/draw_helpers.h"
#include "gdi/draw_ops.h"
#include "gdi/gc_validate.h"
#include "gdi/gdi_cache.h"
#include "gdi/pixmap.h"
#include "gdi/rect_filter.h"
#include "gdi/rop_tables.h"
#include "core/region/region.h"
#include "platform/batchdraw/batchdraw.h"

namespace {

// As well as white, this is the value validation gives planeMaskColor exactly when every plane is
// in the mask, so comparisons with it below ask whether the plane mask is full.
constexpr COLORREF kWhite = 0xFFFFFF;

// Saturates where a plain cast would wrap: 40000 becomes 32767, not -25536, so a far coordinate
// stays on its own side of the origin.
SHORT Clamp16(int64_t v) { return static_cast<SHORT>(std::clamp<int64_t>(v, -32768, 32767)); }
// For extents: a negative one becomes 0, and the widest box between 16-bit coordinates, from
// -32768 to 32767, gives 65535 and still fits.
USHORT ClampU16(int64_t v) { return static_cast<USHORT>(std::clamp<int64_t>(v, 0, 65535)); }

void SelectFillBrush(DCState* dc, SysCacheNode* brush, GCRecord* gc, DrawableRecord* d) {
  if (brush)
    sysSelectBrush(dc, brush, gc, d);
  else
    sysSelectBrush(dc, nullptr, nullptr, nullptr);
}

// The GC's tile or stipple for its fill kind.
PixmapRecord* FillPattern(GCRecord* gc, SysGCPrivate* priv) {
  if (priv->fillKind == kFillTiled) return gc->tileIsPixel ? nullptr : gc->tile.pixmap;
  return gc->stipple;
}

// Colours, brush and ternary operation of a tiled or stippled fill; the
// brush reference taken here is dropped by the caller.
uint32_t PatternRop(DCState* dc, SysGCPrivate* priv, bool masked, SysCacheNode** brush) {
  *brush = nullptr;
  uint32_t rop;
  // GDI turns a monochrome source into colour through the destination DC: 0 bits take the text
  // colour and 1 bits the background colour. The colour settings in the cases below rest on this.
  switch (priv->fillKind) {
    case kFillTiled:
      // Under a partial mask the brush carries the plane mask, and the operation lets the tile
      // through only in the planes the brush has set.
      if (masked) *brush = sysSolidBrush(priv->planeMaskColor);
      rop = masked ? RopSourceThroughPatternTable[priv->fillAlu & 15] : RopSourceTable[priv->fillAlu & 15];
      if (sysIsMonochromeDisplay()) {
        sysSetTextColor(dc, 0);
        sysSetBkColor(dc, kWhite);
      }
      break;
    case kFillStippled:
      *brush = sysSolidBrush(priv->fillFgColor);
      // Source 0 bits become 0 and 1 bits become the plane mask, so the stipple acts as a mask for
      // the brush, which holds the foreground.
      sysSetTextColor(dc, 0);
      sysSetBkColor(dc, priv->planeMaskColor);
      rop = RopPatternThroughSourceTable[priv->fillAlu & 15];
      break;
    default:
      // The foreground goes in as the background colour because 1 bits of the stipple take that
      // one; exchanging the two calls' colours would invert the pattern.
      sysSetTextColor(dc, priv->fillBgColor);
      sysSetBkColor(dc, priv->fillFgColor);
      if (masked) *brush = sysSolidBrush(priv->planeMaskColor);
      rop = masked ? RopSourceThroughPatternTable[priv->fillAlu & 15] : RopSourceTable[priv->fillAlu & 15];
      break;
  }
  if (*brush) sysSelectBrush(dc, *brush, nullptr, nullptr);
  return rop;
}

// The pattern pixmap readable through a memory DC state other than the
// destination's: where it is selected, or the work DC state.
struct PatternDC {
  DCState* dc = nullptr;
  // What the work DC state held before, put back by ReleasePattern; meaningful only while inWork
  // is set.
  PixmapRecord* workPrevious = nullptr;
  bool inWork = false;
};

// GDI lets a bitmap be selected into one memory DC at a time, so a pattern already selected
// somewhere is read from there. Only one that is free, or sits in the destination's own DC state,
// goes to the work DC state. False means there is no source to read and the caller must not draw.
bool SelectPattern(PixmapRecord* p, DCState* dst, PatternDC* out) {
  SysCacheNode* node = sysPixmapNode(p);
  if (node->selectedIn && node->selectedIn != dst) {
    out->dc = node->selectedIn;
  } else {
    out->dc = gSysDevice.workDC;
    if (!out->dc || out->dc == dst) return false;
    out->workPrevious = sysSelectPixmap(out->dc, p);
    // The selection can fail, so the DC state is asked what it really holds before anything is
    // read from it.
    if (out->dc->pixmap != p) return false;
    out->inWork = true;
  }
  // Pattern coordinates count from the bitmap's corner, so an origin left by earlier drawing has
  // to go.
  sysSetViewportOrg(out->dc, 0, 0);
  return true;
}

// Undoes only a selection made by SelectPattern; a pattern found in another DC state stays there.
// `keep` is the enlarged pattern, or null when the GC's own tile or stipple was used, which is
// then taken out again.
void ReleasePattern(PatternDC* pat, PixmapRecord* keep) {
  // An enlarged pattern stays selected for the next fill.
  if (pat->inWork && pat->dc->pixmap != keep) sysSelectPixmap(pat->dc, pat->workPrevious);
}

// expandedTile is owned by the GC's private data. When chosen equals current nothing new was made,
// and this early return is also what keeps the GC's own tile or stipple from being stored here and
// later destroyed as if it were an enlargement.
void ReplaceExpandedTile(SysGCPrivate* priv, PixmapRecord* chosen, PixmapRecord* current) {
  if (chosen == current) return;
  if (priv->expandedTile && priv->expandedTile != chosen) sysDestroyPixmap(priv->expandedTile);
  priv->expandedTile = chosen;
}

// The first pattern cell at or before v for a period starting at origin.
int64_t CellAtOrBefore(int64_t v, int64_t origin, int64_t period) {
  // The two sides need separate formulas because integer division truncates toward zero. With
  // origin 3 and period 8, v = 25 gives 3 + 2 * 8 = 19, and v = -2 gives 3 - (0 + 1) * 8 = -5; the
  // first formula would give 3 for the latter, which lies past v.
  if (v >= origin) return origin + ((v - origin) / period) * period;
  return origin - ((origin - v) / period + 1) * period;
}

// Spans cut to the composite clip in software (for clips too complex for
// one GDI region), drawn in pieces by `draw`.
template <typename Draw>
void ClipSpans(const Region* clip, int n, const DDXPoint* points, const int* widths, Draw&& draw) {
  // Bounds the stack buffers; a longer result reaches `draw` in several calls, so `draw` must not
  // expect to see the whole list at once.
  constexpr int kChunk = 256;
  DDXPoint outPts[kChunk];
  int outW[kChunk];
  int k = 0;
  const Box* boxes = RegionRects(clip);
  int nb = RegionNil(clip) ? 0 : RegionNumRects(clip);
  for (int i = 0; i < n; ++i) {
    int32_t y = points[i].y, x1 = points[i].x;
    // Added in 64 bits so that a huge width cannot overflow the right edge.
    int64_t x2 = int64_t{x1} + widths[i];
    if (widths[i] <= 0) continue;
    // Region boxes are sorted in bands by y, so their y2 never decreases and a binary search finds
    // the first box ending below y. For bands 0-10 and 10-20, y = 10 skips the first, since y2 is
    // exclusive.
    const Box* b = std::lower_bound(boxes, boxes + nb, y, [](const Box& box, int32_t yy) { return box.y2 <= yy; });
    for (; b < boxes + nb && b->y1 <= y; ++b) {
      if (b->y2 <= y) continue;
      // One span can give several pieces: x 5 with width 20 against boxes 0-10 and 15-40 of its
      // band yields 5 with width 5 and 15 with width 10.
      int64_t a = std::max<int64_t>(x1, b->x1), e = std::min<int64_t>(x2, b->x2);
      if (a >= e) continue;
      outPts[k] = DDXPoint{static_cast<int16_t>(a), static_cast<int16_t>(y)};
      outW[k] = static_cast<int>(e - a);
      if (++k == kChunk) {
        draw(k, outPts, outW);
        k = 0;
      }
    }
  }
  // The last, partly filled chunk.
  if (k) draw(k, outPts, outW);
}

// Span points are already absolute, hence the zero origin. The casts rely on DDXPoint having the
// layout of POINTS, two 16-bit values, and on int being 32 bits wide.
void SolidSpans(DCState* dc, GCRecord* gc, SysGCPrivate* priv, DrawableRecord* d, int n, DDXPoint* points,
                int* widths, int sorted) {
  sysSetViewportOrg(dc, 0, 0);
  auto* pts = reinterpret_cast<const POINTS*>(points);
  auto* ws = reinterpret_cast<const uint32_t*>(widths);
  if ((priv->modeWord & kModeBrushMask) == kBrushTwo) {
    bool each = sysdraw::ItemByItem(gc, priv);
    // With step n the loop runs once and each pass covers the whole list; with step 1 both passes
    // finish on one span before the next begins. That matters where spans overlap: a first pass
    // that XORs would cancel itself there if it ran over both spans before the second pass.
    for (int i = 0, step = each ? 1 : n; i < n; i += step) {
      SelectFillBrush(dc, priv->passBrush1, gc, d);
      BatchFillSpans(dc->hdc, pts + i, step, ws + i, RopPatternTable[priv->alu & 15], sorted);
      SelectFillBrush(dc, priv->passBrush2, gc, d);
      BatchFillSpans(dc->hdc, pts + i, step, ws + i, RopPatternTable[priv->alu2 & 15], sorted);
    }
  } else {
    SelectFillBrush(dc, priv->fillBrush, gc, d);
    BatchFillSpans(dc->hdc, pts, n, ws, RopPatternTable[priv->fillAlu & 15], sorted);
  }
}

// A tile or stipple for which validation made a pattern brush under a full plane mask keeps the
// plan kBrushOne and so is not a pattern here: it fills through fillBrush like a solid colour. The
// two plans tested are for patterns without such a brush or under a partial mask.
bool PatternMode(const SysGCPrivate* priv) {
  uint32_t mode = BrushPlanOf(priv);
  return mode == kBrushTiled || mode == kBrushTiledMasked;
}

// Which code serves a PolyFillRectangle, from what validation chose for
// the GC (modeWord), tested in this order:
enum class FillRectsCase : uint8_t {
  kBoxByBox,   // a complex clip: each rectangle cut by the clip region (sysPolyFillRectNoClip)
  kPattern,    // a tile or stipple brush plan: sysFillTiledRects, in absolute coordinates
  kTwoPasses,  // two brushes, a pass each, item by item where the passes do not commute
  kOneBrush,   // the fill brush through the fill function, every rectangle in one batch
};
// Works on plain values so that the check of the table can run at compile time. The clip is tested
// first, so a complex clip wins over whatever the brush plan is.
constexpr FillRectsCase FillRectsCaseOf(bool complexClip, uint32_t brushPlan) {
  if (complexClip) return FillRectsCase::kBoxByBox;
  if (brushPlan == kBrushTiled || brushPlan == kBrushTiledMasked) return FillRectsCase::kPattern;
  return brushPlan == kBrushTwo ? FillRectsCase::kTwoPasses : FillRectsCase::kOneBrush;
}
FillRectsCase FillRectsCaseOf(const SysGCPrivate* priv) {
  return FillRectsCaseOf(priv->modeWord & kModeComplexClip, BrushPlanOf(priv));
}

// Every state and the case that serves it.
struct FillRectsRow {
  bool complexClip;
  uint32_t brushPlan;
  FillRectsCase served;
};
// Two clip states by four brush plans make eight rows. The check visits only the rows listed, so a
// new brush plan needs its two rows added by hand.
constexpr FillRectsRow kFillRectsCases[] = {
    {true, kBrushOne, FillRectsCase::kBoxByBox},      {true, kBrushTwo, FillRectsCase::kBoxByBox},
    {true, kBrushTiled, FillRectsCase::kBoxByBox},    {true, kBrushTiledMasked, FillRectsCase::kBoxByBox},
    {false, kBrushTiled, FillRectsCase::kPattern},    {false, kBrushTiledMasked, FillRectsCase::kPattern},
    {false, kBrushTwo, FillRectsCase::kTwoPasses},    {false, kBrushOne, FillRectsCase::kOneBrush},
};
constexpr bool FillRectsCasesHold() {
  for (const FillRectsRow& row : kFillRectsCases)
    if (FillRectsCaseOf(row.complexClip, row.brushPlan) != row.served) return false;
  return true;
}
static_assert(FillRectsCasesHold(), "kFillRectsCases lists what sysPolyFillRect does");

}  // namespace

// Leaves a pending clip unselected, so a caller that draws must select it or set a clip of its
// own. Null means there is nothing to draw on, for instance a window that is not viewable, to
// which validation binds no DC state.
DCState* sysDrawTargetClipPending(DrawableRecord* d, GCRecord* gc) {
  SysGCPrivate* priv = sysGCPrivate(gc);
  DCState* dc = priv->dcState;
  // Another GC took the DC state within this request (the exact code draws
  // into scratch bitmaps with a scratch GC): this one binds again, as its
  // next request would.
  if (!dc || dc->gc != gc) {
    ValidateGCIfNeeded(d, gc);
    dc = priv->dcState;
    if (!dc || dc->gc != gc) return nullptr;
  }
  // The DC state may have been given another pixmap since validation, so the right one is selected
  // again and the result checked.
  if (d->type == DRAWABLE_PIXMAP && dc->pixmap != reinterpret_cast<PixmapRecord*>(d)) {
    sysSelectPixmap(dc, reinterpret_cast<PixmapRecord*>(d));
    if (dc->pixmap != reinterpret_cast<PixmapRecord*>(d)) return nullptr;
  }
  return dc;
}

// Completes what LeaveClipToDrawing put off. The flag is cleared first, so later drawings leave
// the DC's clip alone until the next validation.
void sysSelectPendingClip(DCState* dc, GCRecord* gc) {
  SysGCPrivate* priv = sysGCPrivate(gc);
  if (!(priv->flags & kPrivClipPending)) return;
  priv->flags &= ~kPrivClipPending;
  // The same node may still be selected from an earlier drawing, and then the GDI call is saved.
  if (dc->clipNode != priv->clipRgn) sysSelectGCClip(dc, priv->clipRgn);
}

// Validation leaves the clip region to the first drawing after it: only
// then is it selected, once, so a drawing that changes the DC's clip for
// a while keeps it so through its own calls in here.
DCState* sysDrawTarget(DrawableRecord* d, GCRecord* gc) {
  DCState* dc = sysDrawTargetClipPending(d, gc);
  if (dc) sysSelectPendingClip(dc, gc);
  return dc;
}

void sysPatBltBoxes(DCState* dc, const Box* boxes, int n, uint32_t rop3) {
  if (n <= 0) return;
  if (n == 1) {
    // A single box needs no allocation and keeps its coordinates unclamped, since PatBlt takes
    // full integers.
    PatBlt(dc->hdc, boxes[0].x1, boxes[0].y1, boxes[0].x2 - boxes[0].x1, boxes[0].y2 - boxes[0].y1, rop3);
    return;
  }
  auto* r = XallocArray<BatchRect>(static_cast<size_t>(n));
  if (!r) return;
  for (int i = 0; i < n; ++i)
    r[i] = BatchRect{Clamp16(boxes[i].x1), Clamp16(boxes[i].y1), ClampU16(boxes[i].x2 - boxes[i].x1),
                     ClampU16(boxes[i].y2 - boxes[i].y1)};
  BatchFillRects(dc->hdc, r, n, rop3);
  XallocFree(r);
}

// Rectangles come relative to the drawable. The fill follows the case chosen from modeWord, and
// sysDrawTarget must come first because it may validate the GC and so change that word.
void sysPolyFillRect(DrawableRecord* d, GCRecord* gc, int n, xRectangle* rects) {
  if (n <= 0) return;
  SysGCPrivate* priv = sysGCPrivate(gc);
  DCState* dc = sysDrawTarget(d, gc);
  if (!dc) return;
  const FillRectsCase how = FillRectsCaseOf(priv);
  if (how == FillRectsCase::kBoxByBox) {
    SysCacheNode* saved = priv->clipRgn;
    // The clip node is set aside, with its reference, so that nothing called meanwhile can select
    // the simplified GDI region again. Afterwards it has to go back both into the GC and into the
    // DC, whose clip the callee removes.
    priv->clipRgn = nullptr;
    sysPolyFillRectNoClip(d, gc, n, rects);
    priv->clipRgn = saved;
    sysSelectGCClip(dc, saved);
    return;
  }
  xRectangle* list = rects;
  // The function goes along because duplicates do not mean the same to all of them: a rectangle
  // copied twice equals one copy, while one XORed twice cancels. The count may shrink, even to 0,
  // and `list` may no longer be `rects`, so the code below reads `list`.
  if (FilterApplies(n)) n = sysFilterFillRects(n, rects, &list, priv->fillAlu);
  if (n <= 0) return;
  if (how == FillRectsCase::kPattern) {
    // The tile code works in absolute coordinates, as its pattern origin does. The sum is made in
    // 64 bits and then clamped: x 32000 in a drawable at 1000 gives 33000, stored as 32767.
    auto* abs = XallocArray<xRectangle>(static_cast<size_t>(n));
    if (!abs) return;
    for (int i = 0; i < n; ++i)
      abs[i] = xRectangle{Clamp16(int64_t{list[i].x} + d->x), Clamp16(int64_t{list[i].y} + d->y), list[i].width,
                          list[i].height};
    sysFillTiledRects(dc, gc, abs, n, d);
    XallocFree(abs);
    return;
  }
  // Relies on xRectangle and BatchRect sharing one layout.
  auto* r = reinterpret_cast<const BatchRect*>(list);
  // The viewport origin moves the rectangles to the drawable's place, so the list needs no
  // translation; the paths with absolute coordinates set it to zero instead.
  sysSetViewportOrg(dc, d->x, d->y);
  // Two passes arise when one function and colour cannot respect the plane mask. In 8 planes,
  // GXcopy of 0x35 under mask 0x0F becomes AND with 0xF0, then OR with 0x05: a destination of 0xAB
  // goes to 0xA0 and then 0xA5.
  if (how == FillRectsCase::kTwoPasses) {
    bool each = sysdraw::ItemByItem(gc, priv);
    for (int i = 0, step = each ? 1 : n; i < n; i += step) {
      SelectFillBrush(dc, priv->passBrush1, gc, d);
      BatchFillRects(dc->hdc, r + i, step, RopPatternTable[priv->alu & 15]);
      SelectFillBrush(dc, priv->passBrush2, gc, d);
      BatchFillRects(dc->hdc, r + i, step, RopPatternTable[priv->alu2 & 15]);
    }
  } else {
    SelectFillBrush(dc, priv->fillBrush, gc, d);
    BatchFillRects(dc->hdc, r, n, RopPatternTable[priv->fillAlu & 15]);
  }
}

namespace {

// The boxes of one region drawn by the GC's fill, in absolute coordinates.
void FillBoxes(DCState* dc, GCRecord* gc, SysGCPrivate* priv, DrawableRecord* d, const Region* clipped) {
  // An empty intersection ends here, before any brush is selected.
  int nb = RegionNil(clipped) ? 0 : RegionNumRects(clipped);
  if (!nb) return;
  const Box* boxes = RegionRects(clipped);
  if (PatternMode(priv)) {
    auto* list = XallocArray<xRectangle>(static_cast<size_t>(nb));
    if (!list) return;
    for (int i = 0; i < nb; ++i)
      list[i] = xRectangle{Clamp16(boxes[i].x1), Clamp16(boxes[i].y1), ClampU16(boxes[i].x2 - boxes[i].x1),
                           ClampU16(boxes[i].y2 - boxes[i].y1)};
    sysFillTiledRects(dc, gc, list, nb, d);
    XallocFree(list);
    return;
  }
  sysSetViewportOrg(dc, 0, 0);
  // The boxes of a region never overlap, so each pass can take all of them at once whatever the
  // functions are, without the item-by-item test the rectangle and span lists need.
  if ((priv->modeWord & kModeBrushMask) == kBrushTwo) {
    SelectFillBrush(dc, priv->passBrush1, gc, d);
    sysPatBltBoxes(dc, boxes, nb, RopPatternTable[priv->alu & 15]);
    SelectFillBrush(dc, priv->passBrush2, gc, d);
    sysPatBltBoxes(dc, boxes, nb, RopPatternTable[priv->alu2 & 15]);
  } else {
    SelectFillBrush(dc, priv->fillBrush, gc, d);
    sysPatBltBoxes(dc, boxes, nb, RopPatternTable[priv->fillAlu & 15]);
  }
}

}  // namespace

// Does the clipping in software: rectangles become a region, are cut by the exact composite clip
// and go to FillBoxes. It leaves the DC with no clip selected; sysPolyFillRect puts the GC's clip
// back after the call.
void sysPolyFillRectNoClip(DrawableRecord* d, GCRecord* gc, int n, xRectangle* rects) {
  SysGCPrivate* priv = sysGCPrivate(gc);
  DCState* dc = sysDrawTarget(d, gc);
  if (!dc || !priv->compositeClip || n <= 0) return;
  sysSelectGCClip(dc, nullptr);
  // The union of the rectangles draws overlaps once: right for functions
  // that may draw a pixel twice; the others take one rectangle at a time.
  bool together = sysdraw::Idempotent(gc->alu);
  // Three rectangles take one round as a union or three rounds singly. Under GXxor a union would
  // paint an overlap once, where the second rectangle has to undo the first.
  for (int i = 0; i < n; i += together ? n : 1) {
    Region* r = miRegionFromRectangles(together ? n : 1, rects + i, CT_UNSORTED);
    if (!r) return;
    // The composite clip is in absolute coordinates, so the rectangles must be moved before the
    // two are intersected.
    miOffsetRegion(r, d->x, d->y);
    Region* clipped = miNewRegion(nullptr, 1);
    if (!clipped) {
      miFreeRegion(r);
      return;
    }
    if (!miIntersect(clipped, r, priv->compositeClip)) LogPrintf("miIntersect Failed in sysPolyFillRectNoClip\n");
    FillBoxes(dc, gc, priv, d, clipped);
    miFreeRegion(clipped);
    miFreeRegion(r);
  }
}

void sysFillSpans(DrawableRecord* d, GCRecord* gc, int n, DDXPoint* points, int* widths, int sorted) {
  if (n <= 0) return;
  SysGCPrivate* priv = sysGCPrivate(gc);
  DCState* dc = sysDrawTarget(d, gc);
  if (!dc) return;
  bool pattern = PatternMode(priv);
  if ((priv->modeWord & kModeComplexClip) && priv->compositeClip) {
    // The GDI region of a clip this complex is a simplified one: the
    // spans are cut to the exact clip here.
    sysSelectGCClip(dc, nullptr);
    // Pieces come out in the order of the spans they were cut from, so a list sorted by y stays
    // sorted and `sorted` can be passed on.
    ClipSpans(priv->compositeClip, n, points, widths, [&](int k, DDXPoint* p, int* w) {
      if (pattern)
        sysFillTiledSpans(dc, gc, k, p, w, d);
      else
        SolidSpans(dc, gc, priv, d, k, p, w, sorted);
    });
    sysSelectGCClip(dc, priv->clipRgn);
    return;
  }
  if (pattern)
    sysFillTiledSpans(dc, gc, n, points, widths, d);
  else
    SolidSpans(dc, gc, priv, d, n, points, widths, sorted);
}

// Returns either the pixmap it was given or a new scratch pixmap that the caller then owns; the
// callers here hand it to ReplaceExpandedTile. Failure is not an error for them: the pattern
// simply stays at its smaller size.
PixmapRecord* sysExpandTile(PixmapRecord* pixmap, int wantW, int wantH) {
  if (!pixmap || (wantW < 16 && wantH < 16)) return pixmap;
  // Sizes only double, so the result holds whole copies of the tile and repeats without a seam. A
  // 10 x 6 tile wanted at 100 x 40 first grows to 40 x 48, past 32 each way, then to 160 x 48. The
  // area is tested before a doubling, so the last one may go beyond 65536 pixels.
  int64_t w = pixmap->drawable.width, h = pixmap->drawable.height;
  if ((wantW <= w && wantH <= h) || w * h >= 65536) return pixmap;
  while (w < 32) w *= 2;
  while (h < 32) h *= 2;
  while (w < wantW && w * h < 65536) w *= 2;
  while (h < wantH && w * h < 65536) h *= 2;
  DCState* work = gSysDevice.workDC;
  DCState* source = gSysDevice.sourceDC;
  PixmapRecord* scratch = work && source && w <= 32767 && h <= 32767
                              ? sysGetScratchPixmap(pixmap->drawable.screen, static_cast<int>(w), static_cast<int>(h),
                                                    pixmap->drawable.depth, kScratchExact)
                              : nullptr;
  if (!scratch) {
    LogPrintf("Failed to create expanded pixmap size %d x %d\n", static_cast<int>(w), static_cast<int>(h));
    return pixmap;
  }
  SysCacheNode* node = sysPixmapNode(pixmap);
  // The work DC state is about to receive the scratch pixmap, so a tile selected there, such as an
  // earlier enlargement, is moved to the source DC state first.
  DCState* src = node->selectedIn && node->selectedIn != work ? node->selectedIn : source;
  if (src->pixmap != pixmap) sysSelectPixmap(src, pixmap);
  sysSelectPixmap(work, scratch);
  // Both selections must have worked before copying; otherwise the scratch pixmap, which nobody
  // else holds yet, is destroyed here.
  if (src->pixmap != pixmap || work->pixmap != scratch) {
    sysDestroyPixmap(scratch);
    return pixmap;
  }
  sysSetViewportOrg(src, 0, 0);
  sysSetViewportOrg(work, 0, 0);
  // Black for 0 bits and white for 1 bits, so a monochrome pattern is copied bit for bit.
  sysSetTextColor(work, 0);
  sysSetBkColor(work, kWhite);
  BatchExpandPattern(src->hdc, work->hdc, pixmap->drawable.width, pixmap->drawable.height, static_cast<int>(w),
                     static_cast<int>(h));
  return scratch;
}

// Expects absolute rectangles. It picks a pattern size, tiles the list from it and keeps any
// enlargement in the GC for later fills; MakeBrushes drops that enlargement when the brush plan is
// rebuilt.
void sysFillTiledRects(DCState* dc, GCRecord* gc, xRectangle* rects, int n, DrawableRecord* d) {
  if (n <= 0) return;
  SysGCPrivate* priv = sysGCPrivate(gc);
  PixmapRecord* pattern = FillPattern(gc, priv);
  if (!pattern) return;
  int64_t ox = int64_t{gc->patOrg.x} + d->x, oy = int64_t{gc->patOrg.y} + d->y;
  sysSetViewportOrg(dc, 0, 0);
  // An estimate from the first and last rectangle, used to choose the pattern's size. With n == 1
  // both are the same rectangle, so the coverage test below works with exact values.
  int maxW = std::max(rects[0].width, rects[n - 1].width), maxH = std::max(rects[0].height, rects[n - 1].height);
  SysCacheNode* brush;
  uint32_t rop = PatternRop(dc, priv, (priv->modeWord & kModeBrushMask) == kBrushTiledMasked, &brush);
  int pw = pattern->drawable.width, ph = pattern->drawable.height;
  // Enlarging starts from the previous enlargement when there is one. Its size is a multiple of pw
  // x ph, which is why the draw call receives both the chosen size and the original period.
  PixmapRecord* current = priv->expandedTile ? priv->expandedTile : pattern;
  PixmapRecord* chosen = current;
  int cw = current->drawable.width, ch = current->drawable.height;
  BOOL direct = FALSE;
  RECT clipBox{};
  bool covered = false;
  if (n == 1) {
    // Covered means one copy of the pattern, laid on the cell holding the rectangle's corner,
    // reaches its far edges. With origin 0, period 8 and a 32-wide pattern, x 10 starts at cell 8
    // and reaches 40, enough for width 30 but not for 31.
    int64_t x0 = CellAtOrBefore(rects[0].x, ox, pw), y0 = CellAtOrBefore(rects[0].y, oy, ph);
    covered = x0 + cw >= int64_t{rects[0].x} + maxW && y0 + ch >= int64_t{rects[0].y} + maxH;
  }
  if (!covered) {
    bool copyLike = priv->fillAlu == GXcopy || priv->fillAlu == GXcopyInverted;
    bool small = static_cast<unsigned>(cw) < static_cast<unsigned>(maxW) / 2 ||
                 static_cast<unsigned>(ch) < static_cast<unsigned>(maxH) / 2;
    // GetClipBox comes last so that it is called only when the other conditions hold. SIMPLEREGION
    // means the clip is one rectangle, so the box it fills in describes that clip fully.
    if (priv->planeMaskColor == kWhite && copyLike && small && priv->fillKind == kFillTiled &&
        GetClipBox(dc->hdc, &clipBox) == SIMPLEREGION) {
      direct = TRUE;
      if (sysdraw::CategoryMode(kOptComplexFills) == kChoiceExact) chosen = sysExpandTile(current, pw + maxW, ph + maxH);
    } else if (maxW != 1 && maxH != 1) {
      // The extra period makes room for any starting phase: with an 8-wide tile and a 20-wide area
      // the offset into the tile is at most 7, and 7 + 20 fits in the 28 asked for.
      chosen = sysExpandTile(current, pw + maxW, ph + maxH);
    }
  }
  PatternDC pat;
  if (SelectPattern(chosen, dc, &pat)) {
    auto* r = reinterpret_cast<const BatchRect*>(rects);
    BatchTileRects(dc->hdc, pat.dc->hdc, r, n, direct ? &clipBox : nullptr, direct, static_cast<int>(ox),
                   static_cast<int>(oy), chosen->drawable.width, chosen->drawable.height, pw, ph, rop);
    ReleasePattern(&pat, chosen != pattern ? chosen : nullptr);
  }
  // Runs even when the pattern could not be selected, so that a newly made enlargement always has
  // an owner.
  ReplaceExpandedTile(priv, chosen, current);
  sysReleaseCacheNode(brush);
}

void sysFillTiledSpans(DCState* dc, GCRecord* gc, int n, DDXPoint* points, int* widths, DrawableRecord* d) {
  if (n <= 0) return;
  SysGCPrivate* priv = sysGCPrivate(gc);
  PixmapRecord* base = FillPattern(gc, priv);
  if (!base) return;
  int64_t ox = int64_t{gc->patOrg.x} + d->x, oy = int64_t{gc->patOrg.y} + d->y;
  sysSetViewportOrg(dc, 0, 0);
  SysCacheNode* brush;
  // The mask is read from the plane-mask colour here, not from the brush plan as in the rectangle
  // version.
  uint32_t rop = PatternRop(dc, priv, priv->planeMaskColor != kWhite, &brush);
  PixmapRecord* current = priv->expandedTile ? priv->expandedTile : base;
  // A span is one row high, so only width is worth asking for. An 8 x 8 tile becomes 1024 x 32,
  // the height coming from the minimum in sysExpandTile.
  PixmapRecord* chosen = sysExpandTile(current, 1024, 1);
  PatternDC pat;
  if (SelectPattern(chosen, dc, &pat)) {
    BatchTileSpans(dc->hdc, reinterpret_cast<const POINTS*>(points), n, reinterpret_cast<const uint32_t*>(widths),
                   pat.dc->hdc, static_cast<int>(ox), static_cast<int>(oy), chosen->drawable.width,
                   chosen->drawable.height, base->drawable.width, base->drawable.height, rop);
    ReleasePattern(&pat, chosen != base ? chosen : nullptr);
  }
  ReplaceExpandedTile(priv, chosen, current);
  // Drops the reference PatternRop took, once the drawing that used the brush is done.
  sysReleaseCacheNode(brush);
}
