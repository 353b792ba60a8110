// The ten drawing tables and the rendering choice per drawing category:
// exact (machine-independent), Windows, or custom.
#include "gdi/draw_ops.h"

#include <cstring>
#include <initializer_list>
#include <iterator>
#include <utility>

#include "core/base/modes.h"
#include "core/os/client.h"
#include "mi/arcs.h"
#include "gdi/gdi_cache.h"
#include "gdi/text_draw.h"
#include "mi/dashes.h"
#include "mi/push_pixels.h"
#include "mi/thin_lines.h"
#include "mi/wide_lines.h"

// Fills the device's drawing tables in two stages. BuildTables runs once and gives each table its
// fixed procedures; ApplyDrawingOptions then stores the option words, normalises them and
// overwrites the slots that depend on a category's choice. Until its first call the tables hold
// only null pointers, so it must run before anything draws through them. Later calls rewrite the
// same tables in place. Tables 0 to 3 and 5 to 8 are parallel: adding 5 to a plain table's index
// gives its two-pass form.
GCDrawOps gSysDrawOps[10];
// The defaults, by DrawingOptionWord: each category its own choice; GDI
// for thin rectangles and wide arcs, exact polygons, big polygons and arc
// fills, custom for the rest; both derived features; budget level 1.
int32_t gDrawingOptions[16] = {
    /* kOptGraphicsMode */ kChoicePerCategory,
    /* kOptThinDashed */ kChoiceCustom,
    /* kOptThinRects */ kChoiceWindows,
    /* kOptThinArcs */ kChoiceCustom,
    /* kOptWideLines */ kChoiceCustom,
    /* kOptWideRects */ kChoiceCustom,
    /* kOptWideArcs */ kChoiceWindows,
    /* kOptPolygons */ kChoiceExact,
    /* kOptBigPolygons */ kChoiceExact,
    /* kOptArcFills */ kChoiceExact,
    /* kOptTiledAreas */ kChoiceCustom,
    /* kOptComplexFills */ kChoiceCustom,
    /* kOptWindows */ kChoiceCustom,
    /* kOptFeatures */ kFeatureTilePatterns | kFeatureComplexFills,
    /* kOptResourceUsage */ 1,
    /* kOptWideLineLimit */ 1,
};
// The defaults above are matched to their words by position alone, so their order must follow the
// enum.
static_assert(kOptWideLineLimit == 15 && std::size(gDrawingOptions) == 16, "one default per DrawingOptionWord");

namespace {

// Used by the drawing tables as well as the empty ones: the slot is filled so that a call through
// it is harmless, but it sets no pixels.
void SetSpansNothing(DrawableRecord*, GCRecord*, char*, DDXPoint*, int*, int, int) {}
void GlyphsNothing(DrawableRecord*, GCRecord*, int, int, unsigned, CharInfo**, void*) {}
void SpareNothing() {}

// What serves a drawing category under each DrawingChoice.
template <typename F>
struct Triple {
  F exact, windows, custom;
  // Any value other than exact or Windows picks custom.
  F Pick(int choice) const { return choice == kChoiceExact ? exact : choice == kChoiceWindows ? windows : custom; }
};

// Leaves the point, line, segment, rectangle outline and arc slots null, since they differ by line
// kind; BuildTables must fill them in each copy. The polygon and filled-arc entries are starting
// values that ApplyDrawingOptions replaces.
GCDrawOps Common() {
  GCDrawOps o{};
  o.FillSpans = sysFillSpans;
  o.SetSpans = SetSpansNothing;
  o.PutImage = sysPutimage;
  o.CopyArea = sysCopyArea;
  o.CopyPlane = sysCopyPlane;
  o.FillPolygon = sysFillPolygonDispatch;
  o.PolyFillRect = sysPolyFillRect;
  o.PolyFillArc = miFillArcs;
  o.PolyText8 = sysPolyText8;
  o.PolyText16 = sysPolyText16;
  o.ImageText8 = sysImageText8;
  o.ImageText16 = sysImageText16;
  o.ImageGlyphBlt = GlyphsNothing;
  o.PolyGlyphBlt = GlyphsNothing;
  o.PushPixels = miPushPixels;
  o.SpareDrawOp = SpareNothing;
  return o;
}

// Procedures that draw nothing stand in the slots instead of null, so a GC bound to an empty table
// can be called like any other. Copies answer a null region and the PolyText calls answer 0.
GCDrawOps Empty() {
  GCDrawOps o{};
  o.FillSpans = [](DrawableRecord*, GCRecord*, int, DDXPoint*, int*, int) {};
  o.SetSpans = SetSpansNothing;
  o.PutImage = [](DrawableRecord*, GCRecord*, int, int, int, int, int, int, int, char*) {};
  o.CopyArea = [](DrawableRecord*, DrawableRecord*, GCRecord*, int, int, int, int, int, int) -> Region* {
    return nullptr;
  };
  o.CopyPlane = [](DrawableRecord*, DrawableRecord*, GCRecord*, int, int, int, int, int, int,
                   uint32_t) -> Region* { return nullptr; };
  o.PolyPoint = [](DrawableRecord*, GCRecord*, int, int, xPoint*) {};
  o.Polylines = [](DrawableRecord*, GCRecord*, int, int, DDXPoint*) {};
  o.PolySegment = [](DrawableRecord*, GCRecord*, int, xSegment*) {};
  o.PolyRectangle = [](DrawableRecord*, GCRecord*, int, xRectangle*) {};
  o.PolyArc = [](DrawableRecord*, GCRecord*, int, xArc*) {};
  o.FillPolygon = [](DrawableRecord*, GCRecord*, int, int, int, DDXPoint*) {};
  o.PolyFillRect = [](DrawableRecord*, GCRecord*, int, xRectangle*) {};
  o.PolyFillArc = [](DrawableRecord*, GCRecord*, int, xArc*) {};
  o.PolyText8 = [](DrawableRecord*, GCRecord*, int, int, int, char*) { return 0; };
  o.PolyText16 = [](DrawableRecord*, GCRecord*, int, int, int, uint16_t*) { return 0; };
  o.ImageText8 = [](DrawableRecord*, GCRecord*, int, int, int, char*) {};
  o.ImageText16 = [](DrawableRecord*, GCRecord*, int, int, int, uint16_t*) {};
  o.ImageGlyphBlt = GlyphsNothing;
  o.PolyGlyphBlt = GlyphsNothing;
  o.PushPixels = [](GCRecord*, PixmapRecord*, DrawableRecord*, int, int, int, int) {};
  o.SpareDrawOp = SpareNothing;
  return o;
}

using LinesFn = void (*)(DrawableRecord*, GCRecord*, int, int, DDXPoint*);
using ArcsFn = void (*)(DrawableRecord*, GCRecord*, int, xArc*);
using RectsFn = void (*)(DrawableRecord*, GCRecord*, int, xRectangle*);
using SegsFn = void (*)(DrawableRecord*, GCRecord*, int, xSegment*);
using PolyFn = void (*)(DrawableRecord*, GCRecord*, int, int, int, DDXPoint*);

void BuildTables() {
  GCDrawOps c = Common();
  for (int i : {0, 1, 2, 3, 5, 6, 7, 8}) gSysDrawOps[i] = c;
  gSysDrawOps[4] = gSysDrawOps[9] = Empty();
  // g is the first table of a group: 0 for the plain tables, 5 for the two-pass ones.
  for (int g : {0, 5}) {
    const bool two = g != 0;
    // One point procedure serves all four line kinds of a group, and no option changes it.
    for (int t = 0; t < 4; ++t) gSysDrawOps[g + t].PolyPoint = two ? sysPolyPointMasked : sysPolyPoint;
    GCDrawOps& thin = gSysDrawOps[g + 0];
    // Thin solid lines and segments have no option word, so these two stay as set here; the
    // outline and arc below are chosen again by ApplyDrawingOptions.
    thin.Polylines = two ? sysPolylinesMasked : sysPolylines;
    thin.PolySegment = two ? sysPolySegmentMasked : sysPolySegment;
    thin.PolyRectangle = two ? sysPolyRectangleMasked : sysPolyRectangleFast;
    thin.PolyArc = miDrawThinArcs;
    GCDrawOps& wide = gSysDrawOps[g + 1];
    wide.Polylines = miDrawWideLines;
    wide.PolySegment = two ? miDrawSegmentsAsLines : sysPolySegmentBySegment;
    wide.PolyRectangle = miDrawRectangleOutlines;
    wide.PolyArc = miDrawArcs;
    GCDrawOps& dashed = gSysDrawOps[g + 2];
    dashed.Polylines = two ? miDrawWideDashedLines : sysPolylinesDashed;
    dashed.PolySegment = miDrawSegmentsAsLines;
    dashed.PolyRectangle = miDrawRectangleOutlines;
    dashed.PolyArc = miDrawThinArcs;
    // No category covers wide dashed lines: these four slots keep the machine-independent code
    // under every choice.
    GCDrawOps& wideDashed = gSysDrawOps[g + 3];
    wideDashed.Polylines = miDrawWideDashedLines;
    wideDashed.PolySegment = miDrawSegmentsAsLines;
    wideDashed.PolyRectangle = miDrawRectangleOutlines;
    wideDashed.PolyArc = miDrawArcs;
  }
}

}  // namespace

// A null pointer keeps the stored words and only derives and rebuilds from them. Otherwise options
// must hold 16 words, as the whole array is copied.
void ApplyDrawingOptions(const int32_t* options) {
  static bool built = false;
  if (!built) {
    BuildTables();
    built = true;
  }
  // Passing gDrawingOptions itself is allowed; the test avoids a memcpy of the array onto itself.
  if (options && options != gDrawingOptions) std::memcpy(gDrawingOptions, options, sizeof gDrawingOptions);
  int32_t* w = gDrawingOptions;
  // Overwrites the categories' stored choices, so going back to kChoicePerCategory needs them
  // passed in again. It runs before the range check: a mode of 7 is spread to words 1 to 12, and
  // each then becomes custom.
  if (w[kOptGraphicsMode] != kChoicePerCategory)
    for (int i = kFirstCategoryWord; i <= kLastCategoryWord; ++i) w[i] = w[kOptGraphicsMode];
  for (int i = kFirstCategoryWord; i <= kLastCategoryWord; ++i)
    if (w[i] < kChoiceExact || w[i] > kChoiceCustom) w[i] = kChoiceCustom;
  // The derived bits are cleared first so that a feature switched off does not linger. With 0xF
  // stored, exact tiles and custom complex fills, 0x8 remains and 0x4 is added, giving 0xC.
  w[kOptFeatures] &= ~kFeaturesDerived;
  if (w[kOptTiledAreas] != kChoiceExact) w[kOptFeatures] |= kFeatureTilePatterns;
  if (w[kOptComplexFills] != kChoiceExact) w[kOptFeatures] |= kFeatureComplexFills;
  // Replaces whatever limit was passed in. After the range check one of the three cases applies.
  if (w[kOptWindows] == kChoiceExact) w[kOptWideLineLimit] = 32767;
  else if (w[kOptWindows] == kChoiceWindows) w[kOptWideLineLimit] = 0;
  else if (w[kOptWindows] == kChoiceCustom) w[kOptWideLineLimit] = 1;
  sysSetResourceUsage(w[kOptResourceUsage]);

  // The plain tables' choices, then the two-pass tables'.
  // Exact thin dashes are the pixels of the dash records' path, as the
  // library's pens draw them: one line, one set of pixels in every choice.
  const Triple<LinesFn> thinDashed[2] = {{miThinDashedLines, sysPolylinesDashed, sysPolylinesDashedSelect},
                                         {miThinDashedLines, sysPolylinesDashedByWidth,
                                          sysPolylinesDashedMaskedSelect}};
  const Triple<ArcsFn> thinDashedArcs[2] = {{miDrawThinArcs, sysPolyArcDashedSelect, sysPolyArcDashedSelect},
                                            {miDrawThinArcs, sysPolyArcDashedMaskedSelect,
                                             sysPolyArcDashedMaskedSelect}};
  const Triple<RectsFn> thinRects[2] = {{miDrawRectangleOutlines, sysPolyRectangleFast, sysPolyRectangleFast},
                                        {miDrawRectangleOutlines, sysPolyRectangleMasked, sysPolyRectangleMasked}};
  const Triple<ArcsFn> thinArcs[2] = {{miDrawThinArcs, sysPolyArcFast, sysPolyArcEllipse},
                                      {miDrawThinArcs, sysPolyArcMaskedFast, sysPolyArcMaskedEllipse}};
  // Index 0 is for the plain tables, 1 for the two-pass ones. The custom entry is the same
  // procedure in both, so it has to deal with two-pass GCs itself.
  const Triple<LinesFn> wideLines[2] = {{miDrawWideLines, sysPolylines, sysPolylinesMixed},
                                        {miDrawWideLines, sysPolylinesMasked, sysPolylinesMixed}};
  const Triple<RectsFn> wideRects[2] = {{miDrawRectangleOutlines, sysPolyRectangleFast, sysPolyRectangleWide},
                                        {miDrawRectangleOutlines, sysPolyRectangleMasked, sysPolyRectangleWide}};
  const Triple<ArcsFn> wideArcs[2] = {{miDrawArcs, sysPolyArcFast, sysPolyArcEllipse},
                                      {miDrawArcs, sysPolyArcMaskedFast, sysPolyArcMaskedEllipse}};
  const Triple<PolyFn> polygons{sysFillPolygonDispatch, sysFillPolygonClipped, sysFillPolygonGDI};
  const Triple<ArcsFn> arcFills{miFillArcs, sysPolyFillArcFast, sysPolyFillArcSelect};
  for (int k = 0; k < 2; ++k) {
    int g = 5 * k;
    // For example, k = 1 with the custom choice puts sysPolylinesDashedMaskedSelect into table 7.
    gSysDrawOps[g + 2].Polylines = thinDashed[k].Pick(w[kOptThinDashed]);
    gSysDrawOps[g + 2].PolyArc = thinDashedArcs[k].Pick(w[kOptThinDashed]);
    // Dashed segments follow the thin-dash word too, but Windows and custom share one procedure.
    gSysDrawOps[g + 2].PolySegment =
        w[kOptThinDashed] == kChoiceExact ? miDrawSegmentsAsLines : (k ? sysPolySegmentMaskedFast : sysPolySegmentFast);
    gSysDrawOps[g + 0].PolyRectangle = thinRects[k].Pick(w[kOptThinRects]);
    gSysDrawOps[g + 0].PolyArc = thinArcs[k].Pick(w[kOptThinArcs]);
    gSysDrawOps[g + 1].Polylines = wideLines[k].Pick(w[kOptWideLines]);
    gSysDrawOps[g + 1].PolyRectangle = wideRects[k].Pick(w[kOptWideRects]);
    gSysDrawOps[g + 1].PolyArc = wideArcs[k].Pick(w[kOptWideArcs]);
  }
  // Set on all ten tables, the empty ones included, because BuildTables leaves this field unset.
  for (GCDrawOps& t : gSysDrawOps) t.wrapped = gGeneralPath;
  // Tables 4 and 9 are left out: they must keep their empty procedures, or polygons and filled
  // arcs would be drawn through them.
  for (int i : {0, 1, 2, 3, 5, 6, 7, 8}) {
    gSysDrawOps[i].FillPolygon = polygons.Pick(w[kOptPolygons]);
    gSysDrawOps[i].PolyFillArc = arcFills.Pick(w[kOptArcFills]);
  }
}
