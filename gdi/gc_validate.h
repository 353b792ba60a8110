// GC validation: the device private of every GC, the binding of a GC to the
// DC state of the drawable it draws into, the raster operations, brush and
// pen plans, the composite clip and the choice of drawing table.
#pragma once

#include <cstdint>

#include "core/protocol/gc.h"
#include "core/region/region.h"
#include "gdi/windows_device.h"
#include "platform/win32/gdi.h"

struct DCState;
struct SysCacheNode;
struct WindowRecord;

// modeWord: what validation chose for the GC's drawing. Bits 0-1 two
// passes, 2-3 the brush plan, 4-5 the image-text path, 6-7 the poly-text
// path, 8-9 the plane mask, 12 a complex clip, 13-14 the masked-blit path,
// 15 an exact masked blit. The drawing functions read the fields through
// the accessors below.
constexpr uint32_t kModeTwoPass = 0x3;
constexpr uint32_t kModeBrushMask = 0xC;
constexpr uint32_t kBrushOne = 0;
constexpr uint32_t kBrushTwo = 4;
constexpr uint32_t kBrushTiled = 8;
constexpr uint32_t kBrushTiledMasked = 12;
constexpr int kImageTextShift = 4;
constexpr int kPolyTextShift = 6;
constexpr uint32_t kModeTextPaths = 0xF0;
constexpr uint32_t kModePlaneMaskBits = 0x300;  // bits 8-9
constexpr uint32_t kModePartialMask = 0x200;
constexpr uint32_t kModeComplexClip = 0x1000;
constexpr int kMaskBlitShift = 13;
constexpr uint32_t kModeMaskBlitPath = 0x6000;
constexpr uint32_t kModeMaskBlitExact = 0x8000;

// How a text request of the GC is drawn (the image-text and the poly-text
// field each hold one).
enum class TextPath : uint32_t {
  kTextOut = 0,           // the Windows font straight into the drawable
  kThroughMask = 1,       // poly text: a function or fill other than a solid copy, or a partial plane mask
  kThroughPlaneMask = 2,  // image text: a partial plane mask
  kGlyphs = 3,            // the font has no Windows font: its own glyph bitmaps
};
// The glyph mask of text drawn through a mask reaches the drawable as:
enum class MaskBlitPath : uint32_t {
  kMaskColors = 0,     // solid fill: the mask's two colours through the reduced function (maskAlu)
  kBrushOnMask = 1,    // the fill brush through a 1-bit mask, the plane mask's colour around it
  kBrushOnPlanes = 2,  // the fill brush through a mask of the drawable's depth in the plane mask's colour
  kLowerHalfFill = 3,  // no brush for the pattern: the pattern drawn through the lower half of the mask
};

// The text-path fields of a modeWord for the two paths.
constexpr uint32_t TextPathBits(TextPath image, TextPath poly) {
  return static_cast<uint32_t>(image) << kImageTextShift | static_cast<uint32_t>(poly) << kPolyTextShift;
}
constexpr uint32_t MaskBlitPathBits(MaskBlitPath path) { return static_cast<uint32_t>(path) << kMaskBlitShift; }

enum : uint8_t { kFillSolid = 0, kFillTiled = 1, kFillStippled = 2, kFillOpaqueStippled = 3 };

// A clip region node the GC took for a window's own clip list (no client
// clip, clipped by children): good again while the window keeps that
// serial number, on the same DC state with the host at the same place.
struct SysKeptClip {
  const DrawableRecord* drawable;
  uint64_t serial;
  const DCState* dc;
  const HostWindowRecord* host;
  const Region* region;
  SysCacheNode* node;  // holds a reference of its own
  int ox, oy;          // the host's screen origin when it was made
  uint32_t used;       // keptClock when last taken; the oldest goes first
};
constexpr int kKeptClips = 2;

struct SysGCPrivate {
  uint8_t alu;
  uint8_t fillAlu;
  uint8_t maskAlu;
  uint32_t flags;  // kPriv* bits
  Region* compositeClip;
  DCState* dcState;
  SysCacheNode* fillBrush;
  SysCacheNode* pen;
  int penBkMode;
  COLORREF fgColor;
  COLORREF bgColor;
  PixmapRecord* expandedTile;
  COLORREF fillFgColor;
  COLORREF fillBgColor;
  uint8_t fillKind;
  SysCacheNode* clipRgn;
  COLORREF planeMaskColor;
  SysCacheNode* passBrush1;
  SysCacheNode* passBrush2;
  SysCacheNode* pen2;
  COLORREF maskColorA;
  COLORREF maskColorB;
  uint32_t modeWord;
  uint8_t alu2;
  COLORREF passColor1;  // the colours of the two passes (sysReducePlaneMaskRop)
  COLORREF passColor2;
  // The clip nodes of the windows drawn into last, so that a GC taking
  // turns between windows finds each one's node again.
  SysKeptClip kept[kKeptClips];
  uint32_t keptClock;
  // The pen and the solid fill brush the foreground had before (each with
  // a reference of its own), and the masked-blit plans of the last two
  // foregrounds of a solid fill: a foreground going back and forth takes
  // them again instead of looking them up and working them out.
  SysCacheNode* sparePen;
  SysCacheNode* spareBrush;
  struct MaskPlan {
    uint32_t fg, pm, used;
    uint8_t alu, maskAlu;
    COLORREF colorA, colorB;
    uint32_t modeBits;  // kModeMaskBlitPath and kModeMaskBlitExact of modeWord
  } maskPlans[2];
};

constexpr uint32_t kPrivCopyExposures = 0x1;
constexpr uint32_t kPrivOwnsClip = 0x2;
// The clip region (clipRgn) is still to be selected in the DC state; the
// first drawing selects it (sysDrawTarget).
constexpr uint32_t kPrivClipPending = 0x4;

inline TextPath ImageTextPathOf(const SysGCPrivate* priv) {
  return static_cast<TextPath>((priv->modeWord >> kImageTextShift) & 3);
}
inline TextPath PolyTextPathOf(const SysGCPrivate* priv) {
  return static_cast<TextPath>((priv->modeWord >> kPolyTextShift) & 3);
}
inline MaskBlitPath MaskBlitPathOf(const SysGCPrivate* priv) {
  return static_cast<MaskBlitPath>((priv->modeWord & kModeMaskBlitPath) >> kMaskBlitShift);
}
// kBrushOne, kBrushTwo, kBrushTiled or kBrushTiledMasked.
inline uint32_t BrushPlanOf(const SysGCPrivate* priv) { return priv->modeWord & kModeBrushMask; }

extern int gSysGCPrivateIndex;
inline SysGCPrivate* sysGCPrivate(GCRecord* gc) {
  return static_cast<SysGCPrivate*>(gc->devPrivates[gSysGCPrivateIndex]);
}

extern const GCFunctionTable gSysGCFuncs;

bool sysCreateGC(GCRecord* gc);
bool sysInitGCPrivate(GCRecord* gc);
void sysValidateGC(GCRecord* gc, uint32_t changes, DrawableRecord* drawable);
void sysDestroyGC(GCRecord* gc);
void sysDestroyClip(GCRecord* gc);
void sysFreeCompositeClip(GCRecord* gc);
void sysUnbindGC(GCRecord* gc);
void sysChooseDrawOps(GCRecord* gc, SysGCPrivate* priv);
void sysValidatePen(GCRecord* gc, SysGCPrivate* priv, COLORREF first, COLORREF second);
bool sysReducePlaneMaskRop(GCRecord* gc, SysGCPrivate* priv);
bool sysValidateBrushPlan(GCRecord* gc, SysGCPrivate* priv, uint32_t changes);
void sysValidateMaskBlit(GCRecord* gc, SysGCPrivate* priv);
void sysValidateCompositeClip(GCRecord* gc, uint32_t changes, DrawableRecord* drawable);

COLORREF sysPixelToColorRef(int depth, uint32_t pixel);
int sysConstantSourceRop(int function, int sourceAllOnes);
void sysSelectFont(DCState* dc, HGDIOBJ windowsFont, FontRecord* font);

// The drawable's origin and DC state as validation bound them.
DCState* sysDrawableDCState(DrawableRecord* drawable, GCRecord* gc);
