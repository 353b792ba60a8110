// GC validation: binding a GC to the DC state of its drawable, Windows
// colours for its pixels, the plane-mask reduction of its function, the
// plans for its brushes, pens and masked blits, its composite clip and the
// drawing table it gets.
#include "gdi/gc_validate.h"

#include <cstring>
#include <initializer_list>
#include <utility>

#include "core/base/modes.h"
#include "core/os/log.h"
#include "core/os/settings.h"
#include "core/protocol/window.h"
#include "gdi/colormap_device.h"
#include "gdi/dc_state.h"
#include "gdi/device.h"
#include "gdi/draw_ops.h"
#include "gdi/gdi_cache.h"
#include "gdi/pixmap.h"
#include "gdi/rop_tables.h"
#include "gdi/text_draw.h"
#include "mi/gc_client_clip.h"

int gSysGCPrivateIndex = -1;

namespace {

void NothingChange(GCRecord*, uint32_t) {}
void NothingCopy(GCRecord*, uint32_t, GCRecord*) {}

constexpr uint32_t kWhite = 0xFFFFFF;

bool UnsupportedDepth(const GCRecord* gc) { return gc->depth != 1 && gc->depth != sysDisplayDepth(); }

COLORREF Color(const GCRecord* gc, uint32_t pixel) { return sysPixelToColorRef(gc->depth, pixel); }

// 0xFFFFFF exactly when every plane is in the mask, so the full mask can be
// told from a partial one that happens to be the white pixel.
COLORREF PlaneMaskColor(const GCRecord* gc, uint32_t pm) {
  uint32_t d = sysDepthMask(gc->depth);
  if (pm == d) return kWhite;
  if (sysIsTrueColorDisplay() || gc->depth == 1) return pm;
  return PALETTEINDEX(static_cast<WORD>(pm & 0xFFFF));
}

bool IsRootWindow(const DrawableRecord* d) {
  return d->type == DRAWABLE_WINDOW && !reinterpret_cast<const WindowRecord*>(d)->parent;
}

void ReleaseBrushes(SysGCPrivate* priv) {
  sysReleaseCacheNode(priv->fillBrush);
  sysReleaseCacheNode(priv->passBrush1);
  sysReleaseCacheNode(priv->passBrush2);
  priv->fillBrush = priv->passBrush1 = priv->passBrush2 = nullptr;
}

void DropExpandedTile(SysGCPrivate* priv) {
  if (priv->expandedTile) sysDestroyPixmap(priv->expandedTile);
  priv->expandedTile = nullptr;
}

void DropKeptClips(SysGCPrivate* priv) {
  for (SysKeptClip& k : priv->kept) {
    sysReleaseCacheNode(k.node);
    k = SysKeptClip{};
  }
}

// A window's DC state when it is not the root drawn including inferiors.
DCState* WindowDCState(WindowRecord* w) {
  HostWindowRecord* host = sysGetWindowHost(w);
  return host ? sysHostDCState(host) : nullptr;
}

void HostOrigin(const DCState* dc, int* ox, int* oy) {
  *ox = *oy = 0;
  if (dc->host && gSysHostHooks.screenOrigin) gSysHostHooks.screenOrigin(dc->host, ox, oy);
}

// The clip node of a window's own clip list `cc` on `dc`: a kept one when
// the window has not changed since, else the region cache's (then kept).
// The node comes with a reference for the caller, as the cache's does.
[[gnu::always_inline]] inline SysCacheNode* WindowClipNode(SysGCPrivate* priv, DCState* dc, DrawableRecord* d,
                                                           const Region* cc) {
  int ox, oy;
  HostOrigin(dc, &ox, &oy);
  for (SysKeptClip& k : priv->kept) {
    if (k.drawable != d || k.serial != d->serialNumber || !k.node || k.dc != dc || k.host != dc->host ||
        k.region != cc || k.ox != ox || k.oy != oy)
      continue;
    k.used = ++priv->keptClock;
    k.node->refcnt++;
    return k.node;
  }
  SysKeptClip* oldest = &priv->kept[0];
  for (SysKeptClip& k : priv->kept)
    if (k.used < oldest->used) oldest = &k;
  SysCacheNode* node = sysrgn(dc, cc);
  if (!node) return nullptr;
  sysReleaseCacheNode(oldest->node);
  node->refcnt++;
  *oldest = SysKeptClip{d, d->serialNumber, dc, dc->host, cc, node, ox, oy, ++priv->keptClock};
  return node;
}

// The clip region is selected by the first drawing (sysDrawTarget), not
// here, when GDI has it already: a GC taking turns between windows of one
// DC state then selects it only for drawings that need it. One still to be
// made for GDI (which may simplify it, and logs when it does) is made and
// selected now.
void LeaveClipToDrawing(DCState* dc, SysGCPrivate* priv) {
  SysCacheNode* node = priv->clipRgn;
  if (node && !node->handle) {
    priv->flags &= ~kPrivClipPending;
    if (dc->clipNode != node) sysSelectGCClip(dc, node);
    return;
  }
  priv->flags |= kPrivClipPending;
}

// The text paths (TextPath): the kTextPathCases table of text_draw.cpp
// lists the cases and what serves each.
uint32_t TextPaths(GCRecord* gc, SysGCPrivate* priv) {
  bool windowsFont = !gc->font || FontWindowsHandle(gc->font);
  if (!windowsFont) return TextPathBits(TextPath::kGlyphs, TextPath::kGlyphs);
  const bool partialMask = priv->modeWord & kModePartialMask;
  TextPath image = partialMask ? TextPath::kThroughPlaneMask : TextPath::kTextOut;
  TextPath poly = gc->alu != GXcopy || gc->fillStyle != FillSolid || partialMask ? TextPath::kThroughMask
                                                                                 : TextPath::kTextOut;
  return TextPathBits(image, poly);
}

// The brush plan of a solid fill under the full plane mask (one brush of
// the foreground through the GC's function); true when the brush must be
// made again.
bool SolidBrushPlan(GCRecord* gc, SysGCPrivate* priv, uint32_t changes) {
  const COLORREF a = priv->fgColor;
  const bool rebuild = priv->fillKind != kFillSolid || a != priv->fillFgColor || (changes & GCPlaneMask);
  priv->fillKind = kFillSolid;
  priv->fillAlu = static_cast<uint8_t>(gc->alu & 15);
  priv->fillFgColor = a;
  priv->fillBgColor = priv->bgColor;
  priv->modeWord = (priv->modeWord & ~kModeBrushMask) | kBrushOne;
  return rebuild;
}

// A solid fill's masked-blit plan follows the foreground, the plane mask
// and the function alone (and the colours of its pixels, fixed unless the
// palette is emulated): the last two are kept. False when the plan is not
// one of them.
bool TakeKeptMaskPlan(GCRecord* gc, SysGCPrivate* priv) {
  if (priv->fillKind != kFillSolid || PseudoColorEmulation) return false;
  const uint32_t D = sysDepthMask(gc->depth);
  const uint32_t pm = gc->planemask & D, fg = gc->fgPixel & D;
  const int f = gc->alu & 15;
  for (SysGCPrivate::MaskPlan& m : priv->maskPlans) {
    if (!m.used || m.fg != fg || m.pm != pm || m.alu != f) continue;
    m.used = ++priv->keptClock;
    priv->maskAlu = m.maskAlu;
    priv->maskColorA = m.colorA;
    priv->maskColorB = m.colorB;
    priv->modeWord = (priv->modeWord & ~(kModeMaskBlitPath | kModeMaskBlitExact)) | m.modeBits;
    return true;
  }
  return false;
}

}  // namespace

const GCFunctionTable gSysGCFuncs = {sysValidateGC, NothingChange, NothingCopy,      sysDestroyGC,
                                     miSetClientClip, sysDestroyClip, miCopyClientClip, nullptr};

COLORREF sysPixelToColorRef(int depth, uint32_t pixel) {
  pixel &= sysDepthMask(depth);
  if (depth == 1) return pixel ? kWhite : 0;
  ScreenRecord* s = gSysDevice.screen;
  if (s && pixel == s->whitePixel) return kWhite;
  if (s && pixel == s->blackPixel) return 0;
  if (sysIsTrueColorDisplay()) return pixel;
  if (PseudoColorEmulation) {
    ColormapRecord* cmap = sysCurrentColormap();
    if (!cmap || !cmap->devPriv) return 0;
    uint32_t state = static_cast<SysColormapPrivate*>(cmap->devPriv)->cells[pixel & 0xFF].state;
    return state < 0x01000000 ? state : 0;
  }
  return PALETTEINDEX(static_cast<WORD>(pixel & 0xFFFF));
}

int sysConstantSourceRop(int function, int sourceAllOnes) {
  if (function < 0 || function > 15) return 0;
  return sourceAllOnes ? 5 * (function & 3) : 5 * ((function >> 2) & 3);
}

bool sysInitGCPrivate(GCRecord* gc) {
  SysGCPrivate* priv = sysGCPrivate(gc);
  std::memset(priv, 0, sizeof *priv);
  gc->clientClip = nullptr;
  gc->clientClipType = CT_NONE;
  gc->miTranslate = 1;
  priv->alu = gc->alu;
  priv->flags = kPrivCopyExposures;
  return true;
}

bool sysCreateGC(GCRecord* gc) {
  if (UnsupportedDepth(gc)) {
    LogPrintf("sysCreateGC: unsupported depth: %d\n", gc->depth);
    return false;
  }
  if (gSysGCPrivateIndex < 0 || !gc->devPrivates || !gc->devPrivates[gSysGCPrivateIndex]) return false;
  sysInitGCPrivate(gc);
  SysGCPrivate* priv = sysGCPrivate(gc);
  sysChooseDrawOps(gc, priv);
  gc->funcs = &gSysGCFuncs;
  uint32_t d = sysDepthMask(gc->depth);
  uint32_t pm = gc->planemask & d;
  priv->fgColor = Color(gc, gc->fgPixel & pm);
  priv->bgColor = Color(gc, gc->bgPixel & pm);
  priv->planeMaskColor = PlaneMaskColor(gc, pm);
  priv->fillFgColor = priv->fgColor;
  priv->fillBgColor = priv->bgColor;
  priv->alu = priv->fillAlu = gc->alu;
  priv->fillKind = gc->fillStyle;
  priv->fillBrush = sysSolidBrush(priv->fgColor);
  priv->passColor1 = priv->fgColor;
  sysValidatePen(gc, priv, priv->fgColor, 0);
  priv->modeWord &= ~0x3FFu;
  return true;
}

void sysUnbindGC(GCRecord* gc) {
  SysGCPrivate* priv = sysGCPrivate(gc);
  if (!priv->dcState) return;
  if (priv->dcState->gc == gc) priv->dcState->gc = nullptr;
  priv->dcState = nullptr;
}

void sysFreeCompositeClip(GCRecord* gc) {
  SysGCPrivate* priv = sysGCPrivate(gc);
  if ((priv->flags & kPrivOwnsClip) && priv->compositeClip) gc->screen->FreeRegion(priv->compositeClip);
  priv->compositeClip = nullptr;
  priv->flags &= ~kPrivOwnsClip;
}

void sysDestroyGC(GCRecord* gc) {
  if (UnsupportedDepth(gc)) {
    LogPrintf("sysDestroyGC: unsupported depth: %d\n", gc->depth);
    return;
  }
  SysGCPrivate* priv = sysGCPrivate(gc);
  sysFreeCompositeClip(gc);
  sysUnbindGC(gc);
  ReleaseBrushes(priv);
  sysReleaseCacheNode(priv->pen);
  sysReleaseCacheNode(priv->pen2);
  sysReleaseCacheNode(priv->clipRgn);
  sysReleaseCacheNode(priv->sparePen);
  sysReleaseCacheNode(priv->spareBrush);
  priv->pen = priv->pen2 = priv->clipRgn = priv->sparePen = priv->spareBrush = nullptr;
  DropKeptClips(priv);
  DropExpandedTile(priv);
}

void sysDestroyClip(GCRecord* gc) {
  if (gc->clientClipType == CT_PIXMAP) {
    if (gc->clientClip) gc->screen->DestroyPixmap(static_cast<PixmapRecord*>(gc->clientClip));
  } else if (gc->clientClipType != CT_NONE && gc->clientClip) {
    gc->screen->FreeRegion(static_cast<Region*>(gc->clientClip));
  }
  gc->clientClip = nullptr;
  gc->clientClipType = CT_NONE;
}

void sysChooseDrawOps(GCRecord* gc, SysGCPrivate* priv) {
  int g = (priv->modeWord & kModeTwoPass) ? 1 : 0;
  int s = 0;
  if (gc->lineStyle == LineOnOffDash) s = 2;
  if (gc->lineStyle == LineDoubleDash) {
    s = 2;
    if (priv->modeWord & kModePlaneMaskBits) g = 1;
  }
  int w = (gc->lineWidth == 0 || (gc->lineWidth == 1 && GraphicsMode() != kChoiceExact)) ? 0 : 1;
  gc->ops = &gSysDrawOps[5 * g + s + w];
}

void sysValidatePen(GCRecord* gc, SysGCPrivate* priv, COLORREF first, COLORREF second) {
  int style = PS_SOLID;
  int width = gc->lineWidth;
  if (gc->lineStyle == LineSolid) {
    priv->penBkMode = OPAQUE;
    if (GraphicsMode() == kChoiceExact) width = 0;
  } else if (gc->lineStyle == LineOnOffDash) {
    style = PS_DOT;
    priv->penBkMode = TRANSPARENT;
  } else {
    style = PS_DOT;
    priv->penBkMode = OPAQUE;
  }
  // The pen before is kept aside (its reference with it); the one kept
  // before that is taken when it is the pen asked for, as sysPen would
  // find it.
  SysCacheNode* before = priv->pen;
  SysCacheNode* spare = priv->sparePen;
  if (spare && spare->color == first && spare->style == style && spare->width == width) {
    priv->pen = spare;
  } else {
    sysReleaseCacheNode(spare);
    priv->pen = sysPen(style, width, first);
  }
  priv->sparePen = before;
  sysReleaseCacheNode(priv->pen2);
  priv->pen2 = (priv->modeWord & kModeTwoPass) ? sysPen(style, width, second) : nullptr;
}

bool sysReducePlaneMaskRop(GCRecord* gc, SysGCPrivate* priv) {
  uint32_t D = sysDepthMask(gc->depth);
  uint32_t A = gc->fgPixel & D, M = gc->planemask & D, nA = ~A & D;
  static constexpr uint8_t kG[16] = {0, 1, 1, 0, 2, 3, 3, 2, 2, 3, 3, 2, 0, 1, 1, 0};  // 0 zero, 1 A, 2 ~A, 3 D
  static constexpr uint8_t kH[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};
  auto value = [&](int which) { return which == 0 ? 0u : which == 1 ? A : which == 2 ? nA : D; };
  int f = gc->alu & 15;
  uint32_t g = value(kG[f]), h = value(kH[f]);
  uint32_t l = (g | ~M) & D;
  h &= M;
  int alu1, alu2 = GXnoop;
  uint32_t c1 = 0, c2 = 0;
  bool two = false;
  if (l == 0) {
    alu1 = GXcopy;
    c1 = h;
  } else if (l == D && h == 0) {
    alu1 = GXnoop;
  } else if (l == D) {
    alu1 = GXxor;
    c1 = h;
  } else if (h == 0) {
    alu1 = GXand;
    c1 = l;
  } else if ((h ^ l) == D) {
    alu1 = GXor;
    c1 = h;
  } else {
    two = true;
    if (f == GXorReverse || f == GXnand) {
      alu1 = GXxor;
      c1 = M;
      alu2 = GXor;
      c2 = f == GXorReverse ? (M & A) : (M & nA);
    } else {
      alu1 = GXand;
      c1 = l;
      alu2 = (h & g) ? GXxor : GXor;
      c2 = h;
    }
  }
  priv->alu = static_cast<uint8_t>(alu1);
  priv->alu2 = static_cast<uint8_t>(alu2);
  priv->passColor1 = Color(gc, c1);
  priv->passColor2 = Color(gc, c2);
  priv->modeWord &= ~kModeTwoPass;
  if (two) priv->modeWord |= 1;
  return two;
}

bool sysValidateBrushPlan(GCRecord* gc, SysGCPrivate* priv, uint32_t changes) {
  if (gc->fillStyle == FillSolid && priv->planeMaskColor == kWhite) return SolidBrushPlan(gc, priv, changes);
  uint32_t D = sysDepthMask(gc->depth);
  uint32_t pm = gc->planemask & D, fg = gc->fgPixel & D, bg = gc->bgPixel & D;
  COLORREF F = priv->fgColor, B = priv->bgColor, P = priv->planeMaskColor;
  COLORREF a = F, b = B;
  int f = gc->alu & 15, t = f;
  bool partial = P != kWhite;
  int kind = gc->fillStyle;
  auto col = [&](uint32_t v) { return Color(gc, v & D); };
  auto ones = [&] { return col(D); };
  switch (gc->fillStyle) {
    case FillSolid:
      kind = kFillSolid;
      break;
    case FillTiled:
      kind = (f == GXclear || f == GXnoop || f == GXinvert || f == GXset) ? kFillSolid : kFillTiled;
      break;
    case FillStippled: {
      // Made opaque where the 0 bits can take a colour that leaves the
      // destination alone: AND with all ones, OR and XOR with zero.
      kind = kFillOpaqueStippled;
      uint32_t Fp = fg & pm;
      switch (f) {
        case GXclear: a = col(~pm), b = ones(), t = GXand; break;
        case GXand: a = col(fg | ~pm), b = ones(), t = GXand; break;
        case GXandInverted: a = col(~fg | ~pm), b = ones(), t = GXand; break;
        case GXnoop: a = F, b = B, kind = kFillSolid, t = GXnoop; break;
        case GXxor:
        case GXor: a = F, b = 0, t = f; break;
        case GXequiv: a = col(pm & ~fg), b = 0, t = GXxor; break;
        case GXorInverted: a = col(pm & ~fg), b = 0, t = GXor; break;
        case GXset: a = col(pm), b = 0, t = GXor; break;
        case GXcopy:
          if (Fp == pm) {
            a = col(pm), b = 0, t = GXor;
          } else if (Fp == 0) {
            a = col(~pm), b = ones(), t = GXand;
          } else {
            kind = kFillStippled, a = F, b = B;
          }
          break;
        case GXcopyInverted:
          if (Fp == 0) {
            a = col(pm), b = 0, t = GXor;
          } else if (Fp == pm) {
            a = col(~pm), b = ones(), t = GXand;
          } else {
            kind = kFillStippled, a = F, b = B;
          }
          break;
        default:  // andReverse, nor, invert, orReverse, nand
          kind = kFillStippled, a = F, b = ones();
          break;
      }
      if (kind != kFillStippled) partial = false;
      break;
    }
    case FillOpaqueStippled:
      kind = kFillOpaqueStippled;
      switch (f) {
        case GXand: a = col(fg | ~pm), b = col(bg | ~pm), t = GXand, partial = false; break;
        case GXandInverted: a = col(~fg | ~pm), b = col(~bg | ~pm), t = GXand, partial = false; break;
        case GXequiv: a = col(pm & ~fg), b = col(pm & ~bg), t = GXxor, partial = false; break;
        case GXorInverted: a = col(pm & ~fg), b = col(pm & ~bg), t = GXor, partial = false; break;
        case GXxor:
        case GXor: partial = false; break;
        default: break;
      }
      if (t == GXclear || t == GXnoop || t == GXinvert || t == GXset) kind = kFillSolid;
      break;
  }
  // Two equal colours are a solid fill; it also keeps the depth-1 rule
  // below from inverting a constant.
  if (kind == kFillOpaqueStippled && a == b) kind = kFillSolid;
  // Monochrome patterns reach depth-1 bitmaps as their bits, whatever the
  // colours: 1 bits that must give 0 are drawn through the inverted source.
  if (kind == kFillOpaqueStippled && gc->depth == 1 && a == 0) t = SourceInvertedFunction[t];
  bool rebuild = kind != priv->fillKind;
  if (!rebuild) {
    switch (kind) {
      case kFillSolid:
        rebuild = a != priv->fillFgColor || (changes & GCPlaneMask) || (partial && (changes & GCFunction));
        break;
      case kFillTiled: rebuild = changes & (GCTile | GCPlaneMask); break;
      default: rebuild = changes & GCStipple; break;
    }
  }
  priv->fillKind = static_cast<uint8_t>(kind);
  priv->fillAlu = static_cast<uint8_t>(t);
  priv->fillFgColor = a;
  priv->fillBgColor = b;
  priv->modeWord = (priv->modeWord & ~kModeBrushMask) | (partial ? kBrushTiledMasked : kBrushOne);
  return rebuild;
}

void sysValidateMaskBlit(GCRecord* gc, SysGCPrivate* priv) {
  if (TakeKeptMaskPlan(gc, priv)) return;
  uint32_t D = sysDepthMask(gc->depth);
  uint32_t a = gc->planemask & D, fg = gc->fgPixel & D, second = 0;
  int f = gc->alu & 15, alu = f;
  const bool keep = priv->fillKind == kFillSolid && !PseudoColorEmulation;
  const uint32_t pm = a;
  bool exact = false;
  switch (f) {
    case GXand:
      a = (fg | ~a) & D;
      second = D;
      break;
    case GXcopy:
      if ((a & fg) == a) {
        alu = GXor;
      } else if ((a & fg) == 0) {
        alu = GXand;
        a = ~a & D;
        second = D;
      } else {
        exact = true;
      }
      break;
    case GXxor:
    case GXor:
      a &= fg;
      break;
    default:
      exact = true;
      break;
  }
  priv->maskAlu = static_cast<uint8_t>(alu);
  priv->maskColorA = Color(gc, a);
  priv->maskColorB = Color(gc, second);
  MaskBlitPath path;
  switch (priv->fillKind) {
    case kFillSolid: path = exact ? MaskBlitPath::kBrushOnMask : MaskBlitPath::kMaskColors; break;
    case kFillTiled:
      path = !priv->fillBrush                           ? MaskBlitPath::kLowerHalfFill
             : priv->fillBrush->fixedText == CLR_INVALID ? MaskBlitPath::kBrushOnMask
                                                         : MaskBlitPath::kBrushOnPlanes;
      break;
    default: path = priv->fillBrush ? MaskBlitPath::kBrushOnPlanes : MaskBlitPath::kLowerHalfFill; break;
  }
  priv->modeWord &= ~(kModeMaskBlitPath | kModeMaskBlitExact);
  priv->modeWord |= MaskBlitPathBits(path);
  if (exact) priv->modeWord |= kModeMaskBlitExact;
  if (keep) {
    SysGCPrivate::MaskPlan& m =
        priv->maskPlans[priv->maskPlans[0].used <= priv->maskPlans[1].used ? 0 : 1];
    m = SysGCPrivate::MaskPlan{fg,
                               pm,
                               ++priv->keptClock,
                               static_cast<uint8_t>(f),
                               priv->maskAlu,
                               priv->maskColorA,
                               priv->maskColorB,
                               priv->modeWord & (kModeMaskBlitPath | kModeMaskBlitExact)};
  }
}

void sysValidateCompositeClip(GCRecord* gc, uint32_t changes, DrawableRecord* d) {
  SysGCPrivate* priv = sysGCPrivate(gc);
  ScreenRecord* s = gc->screen;
  gc->lastWinOrg.x = d->x;
  gc->lastWinOrg.y = d->y;
  bool serials = (gc->serialNumber & ~kSerialChanged) != d->serialNumber;
  if (!(changes & (GCSubwindowMode | GCClipXOrigin | GCClipYOrigin | GCClipMask)) && !serials && priv->compositeClip)
    return;
  auto* clientClip = gc->clientClipType == CT_REGION ? static_cast<Region*>(gc->clientClip) : nullptr;
  if (d->type == DRAWABLE_WINDOW) {
    auto* w = reinterpret_cast<WindowRecord*>(d);
    Region* base;
    bool baseOwned;
    if (gc->subWindowMode == IncludeInferiors) {
      base = WindowVisibleRegion(w);
      baseOwned = true;
      if (!base) return;
    } else {
      base = &w->clipList;
      baseOwned = false;
    }
    if (clientClip) {
      int dx = d->x + gc->clipOrg.x, dy = d->y + gc->clipOrg.y;
      Region* comp = (priv->flags & kPrivOwnsClip) && priv->compositeClip ? priv->compositeClip : s->NewRegion(nullptr, 1);
      if (!comp) {
        if (baseOwned) s->FreeRegion(base);
        return;
      }
      s->OffsetRegion(clientClip, dx, dy);
      s->Intersect(comp, base, clientClip);
      s->OffsetRegion(clientClip, -dx, -dy);
      if (baseOwned) s->FreeRegion(base);
      priv->compositeClip = comp;
      priv->flags |= kPrivOwnsClip;
    } else {
      if ((priv->flags & kPrivOwnsClip) && priv->compositeClip) s->FreeRegion(priv->compositeClip);
      priv->compositeClip = base;
      priv->flags = baseOwned ? (priv->flags | kPrivOwnsClip) : (priv->flags & ~kPrivOwnsClip);
    }
    return;
  }
  Box box{0, 0, d->width, d->height};
  Region* comp = (priv->flags & kPrivOwnsClip) && priv->compositeClip ? priv->compositeClip : s->NewRegion(&box, 1);
  if (!comp) return;
  s->SetRegionToBox(comp, &box);
  priv->compositeClip = comp;
  priv->flags |= kPrivOwnsClip;
  if (clientClip) {
    s->OffsetRegion(clientClip, gc->clipOrg.x, gc->clipOrg.y);
    s->Intersect(comp, comp, clientClip);
    s->OffsetRegion(clientClip, -gc->clipOrg.x, -gc->clipOrg.y);
  }
}

DCState* sysDrawableDCState(DrawableRecord* d, GCRecord* gc) {
  if (d->type == DRAWABLE_PIXMAP) return sysPixmapNode(reinterpret_cast<PixmapRecord*>(d))->pixDC;
  if (d->type != DRAWABLE_WINDOW) return nullptr;
  if (gSysDevice.multiWindow && IsRootWindow(d) && gc && gc->subWindowMode == IncludeInferiors)
    return gSysDevice.displayDC;
  return WindowDCState(reinterpret_cast<WindowRecord*>(d));
}

namespace {

// The raster operation of a full plane mask: the GC's own function, in
// one pass of the foreground.
void FullMaskRop(GCRecord* gc, SysGCPrivate* priv) {
  priv->alu = gc->alu;
  priv->modeWord &= ~kModeTwoPass;
  priv->passColor1 = priv->fgColor;
  priv->passColor2 = 0;
}

// The brushes of a new brush plan.
void MakeBrushes(GCRecord* gc, SysGCPrivate* priv, DrawableRecord* d) {
  DropExpandedTile(priv);
  // A solid fill brush is kept aside as the pen is (its reference with
  // it), and the one kept before is taken when it is of the colour.
  SysCacheNode* before = priv->fillBrush;
  SysCacheNode* spare = nullptr;
  if (before && before->type == kNodeSolidBrush) {
    priv->fillBrush = nullptr;
    spare = priv->spareBrush;
    priv->spareBrush = before;
  }
  ReleaseBrushes(priv);
  uint32_t mode = priv->modeWord & kModeBrushMask;
  bool two = priv->modeWord & kModeTwoPass;
  switch (priv->fillKind) {
    case kFillSolid:
      if (mode == kBrushOne && spare && spare->color == priv->fillFgColor) {
        priv->fillBrush = spare;
        spare = nullptr;
      } else if (mode == kBrushOne) {
        priv->fillBrush = sysSolidBrush(priv->fillFgColor);
      } else if (two) {
        priv->passBrush1 = sysSolidBrush(priv->passColor1);
        priv->passBrush2 = sysSolidBrush(priv->passColor2);
        priv->fillBrush = sysSolidBrush(priv->fillFgColor);
      } else {
        priv->fillBrush = sysSolidBrush(priv->passColor1);
      }
      break;
    case kFillTiled:
    case kFillOpaqueStippled: {
      PixmapRecord* pattern =
          priv->fillKind == kFillTiled ? (gc->tileIsPixel ? nullptr : gc->tile.pixmap) : gc->stipple;
      if (pattern && (gDrawingOptions[kOptFeatures] & kFeatureTilePatterns) && sysCanBePatternBrush(pattern))
        priv->fillBrush = sysCreatePatternBrush(d, gc, pattern);
      break;
    }
    default:
      break;
  }
  sysReleaseCacheNode(spare);
}

// The brush plan and the brushes it asks for.
void PlanBrushes(GCRecord* gc, SysGCPrivate* priv, uint32_t changes, DrawableRecord* d) {
  if (sysValidateBrushPlan(gc, priv, changes)) MakeBrushes(gc, priv, d);
  uint32_t mode = priv->modeWord & kModeBrushMask;
  if (priv->fillKind == kFillSolid && mode == kBrushTiledMasked) {
    bool two = priv->modeWord & kModeTwoPass;
    if (!two) priv->fillAlu = priv->alu;
    priv->modeWord = (priv->modeWord & ~kModeBrushMask) | (two ? kBrushTwo : kBrushOne);
  } else if (priv->fillKind != kFillSolid && mode == kBrushOne && !priv->fillBrush) {
    priv->modeWord = (priv->modeWord & ~kModeBrushMask) | kBrushTiled;
  }
}

// The text paths and the plane-mask bits of modeWord.
void PlaneMaskAndTextModes(GCRecord* gc, SysGCPrivate* priv) {
  if (priv->planeMaskColor != kWhite) {
    priv->modeWord = (priv->modeWord & ~kModePlaneMaskBits) | kModePartialMask;
  } else {
    priv->modeWord &= ~kModePlaneMaskBits;
  }
  priv->modeWord = (priv->modeWord & ~kModeTextPaths) | TextPaths(gc, priv);
}

// The clip region of a new composite clip cc (the one before goes first).
void SetClipRegion(SysGCPrivate* priv, SysCacheNode* node, const Region* cc) {
  priv->clipRgn = node;
  if (RegionNumRects(cc) > gCoreSettings.complexClipSize) priv->modeWord |= kModeComplexClip;
}
void DropClipRegion(SysGCPrivate* priv) {
  sysReleaseCacheNode(priv->clipRgn);
  priv->clipRgn = nullptr;
  priv->modeWord &= ~kModeComplexClip;
}

// The clip region of a new composite clip: none for a pixmap clipped to
// its bounds, a window's kept node for its own clip list.
void TakeClipRegion(GCRecord* gc, SysGCPrivate* priv, DCState* dc, DrawableRecord* d) {
  DropClipRegion(priv);
  Region* cc = priv->compositeClip;
  // A pixmap clipped to its own bounds needs no clip region. The root of
  // multi-window mode draws through the display DC, which shows other
  // surfaces too: it always keeps its composite clip (with the client
  // clip in it).
  bool noClip = cc && d->type == DRAWABLE_PIXMAP && !cc->data && cc->extents == (Box{0, 0, d->width, d->height});
  if (!noClip && cc) {
    // A window's own clip list (the composite clip is not the GC's) is
    // the same region while the window keeps its serial number.
    bool own = d->type == DRAWABLE_WINDOW && !(priv->flags & kPrivOwnsClip);
    SetClipRegion(priv, own ? WindowClipNode(priv, dc, d, cc) : sysrgn(dc, cc), cc);
  }
}

// The drawing table once the clip is known: none when nothing can be
// drawn, and one chosen again (with its pen) after such a time.
[[gnu::always_inline]] inline void ChooseOpsForClip(GCRecord* gc, SysGCPrivate* priv, uint32_t pm) {
  Region* cc = priv->compositeClip;
  bool drawable = cc && !RegionNil(cc) && gc->alu != GXnoop && pm != 0;
  if (!drawable) {
    gc->ops = &gSysDrawOps[kEmptyOps];
  } else if (gc->ops == &gSysDrawOps[kEmptyOps] || gc->ops == &gSysDrawOps[9] || !gc->ops) {
    sysChooseDrawOps(gc, priv);
    sysValidatePen(gc, priv, priv->passColor1, priv->passColor2);
  }
}

// A GC taking turns between viewable windows of the DC state it is bound
// to (x11perf's GC test; a client drawing into several windows in turn),
// solid, with the full plane mask, no client clip, clipped by children,
// and nothing changed since its last validation but perhaps the
// foreground: what the general validation below would do for that, and
// no more (the window's clip list is the composite clip; its clip node is
// the one kept). False, with nothing done, for anything else.
bool TakeTurn(GCRecord* gc, SysGCPrivate* priv, uint32_t changes, DrawableRecord* d) {
  if ((changes & ~GCForeground) || d->type != DRAWABLE_WINDOW || gc->fillStyle != FillSolid ||
      gc->subWindowMode != ClipByChildren || (gc->clientClipType == CT_REGION && gc->clientClip) ||
      priv->planeMaskColor != kWhite || PseudoColorEmulation)
    return false;
  auto* w = reinterpret_cast<WindowRecord*>(d);
  DCState* dc = priv->dcState;
  const bool serials = (gc->serialNumber & ~kSerialChanged) != d->serialNumber;
  if ((!changes && !serials && priv->compositeClip) || !dc || dc->gc != gc || !IsViewable(w) || WindowDCState(w) != dc)
    return false;
  const uint32_t pm = gc->planemask & sysDepthMask(gc->depth);
  if (changes) priv->fgColor = Color(gc, gc->fgPixel & pm);
  FullMaskRop(gc, priv);
  if (changes) {
    if (SolidBrushPlan(gc, priv, changes)) MakeBrushes(gc, priv, d);
    if (!TakeKeptMaskPlan(gc, priv)) sysValidateMaskBlit(gc, priv);
  }
  PlaneMaskAndTextModes(gc, priv);
  gc->lastWinOrg.x = d->x;
  gc->lastWinOrg.y = d->y;
  const bool clipChanged = serials || !priv->compositeClip;
  if (clipChanged) {
    if ((priv->flags & kPrivOwnsClip) && priv->compositeClip) gc->screen->FreeRegion(priv->compositeClip);
    priv->compositeClip = &w->clipList;
    priv->flags &= ~kPrivOwnsClip;
  }
  if (changes) sysValidatePen(gc, priv, priv->passColor1, priv->passColor2);
  sysSetRop2(dc, RopTwoTable[priv->alu & 15]);
  if (clipChanged) {
    DropClipRegion(priv);
    SetClipRegion(priv, WindowClipNode(priv, dc, d, &w->clipList), &w->clipList);
  }
  LeaveClipToDrawing(dc, priv);
  ChooseOpsForClip(gc, priv, pm);
  return true;
}

}  // namespace

void sysValidateGC(GCRecord* gc, uint32_t changes, DrawableRecord* d) {
  if (UnsupportedDepth(gc)) {
    LogPrintf("sysValidateGC: unsupported depth: %d\n", gc->depth);
    return;
  }
  SysGCPrivate* priv = sysGCPrivate(gc);
  if (TakeTurn(gc, priv, changes, d)) return;
  bool isPixmap = d->type == DRAWABLE_PIXMAP;
  bool viewable = isPixmap || (d->type == DRAWABLE_WINDOW && IsViewable(reinterpret_cast<WindowRecord*>(d)));
  DCState* dc = sysDrawableDCState(d, gc);
  auto* pixmap = isPixmap ? reinterpret_cast<PixmapRecord*>(d) : nullptr;
  if (dc && viewable) {
    if (pixmap && dc->pixmap != pixmap) sysSelectPixmap(dc, pixmap);
    if (pixmap) sysTouchPixmap(sysPixmapNode(pixmap));
    if (gc->font && (dc->gc != gc || (changes & GCFont)))
      if (HGDIOBJ wf = FontWindowsHandle(gc->font)) sysSelectFont(dc, wf, gc->font);
    if (dc->gc != gc) {
      if (dc->gc) {
        dc->gc->serialNumber |= kSerialChanged;
        sysUnbindGC(dc->gc);
      }
      sysUnbindGC(gc);
      dc->gc = gc;
      priv->dcState = dc;
    }
  }
  if (!changes && (gc->serialNumber & ~kSerialChanged) == d->serialNumber && priv->compositeClip) {
    if (!viewable || !dc) {
      gc->ops = &gSysDrawOps[kEmptyOps];
      return;
    }
    sysSetRop2(dc, RopTwoTable[priv->alu & 15]);
    LeaveClipToDrawing(dc, priv);
    return;
  }
  uint32_t D = sysDepthMask(gc->depth);
  uint32_t pm = gc->planemask & D;
  if (changes & (GCForeground | GCPlaneMask)) priv->fgColor = Color(gc, gc->fgPixel & pm);
  if (changes & (GCBackground | GCPlaneMask)) priv->bgColor = Color(gc, gc->bgPixel & pm);
  if (changes & GCPlaneMask) priv->planeMaskColor = PlaneMaskColor(gc, pm);
  bool rechoose, rebuildPen;
  if (priv->planeMaskColor == kWhite) {
    FullMaskRop(gc, priv);
    rechoose = changes & (GCPlaneMask | GCLineWidth | GCLineStyle | GCJoinStyle);
    rebuildPen = changes & (GCFunction | GCPlaneMask | GCForeground | GCLineWidth | GCLineStyle | GCDashList);
  } else {
    bool two = sysReducePlaneMaskRop(gc, priv);
    rechoose = two || (changes & (GCPlaneMask | GCLineWidth | GCLineStyle | GCJoinStyle));
    rebuildPen = true;
  }
  bool solid = gc->fillStyle == FillSolid, tiled = gc->fillStyle == FillTiled, stippled = !solid && !tiled;
  bool brushPlanned = false;
  if ((changes & (GCFunction | GCPlaneMask | GCFillStyle)) || ((changes & GCForeground) && solid) ||
      ((changes & GCTile) && tiled) || ((changes & (GCForeground | GCBackground | GCStipple)) && stippled)) {
    brushPlanned = true;
    PlanBrushes(gc, priv, changes, d);
  }
  // The masked-blit plan follows the function, the plane mask, the
  // foreground and the brush plan; with an emulated palette its colours
  // follow the colormap too.
  if (brushPlanned || (changes & (GCFunction | GCPlaneMask | GCForeground)) || PseudoColorEmulation)
    sysValidateMaskBlit(gc, priv);
  PlaneMaskAndTextModes(gc, priv);
  if (!dc || !viewable) {
    gc->ops = &gSysDrawOps[kEmptyOps];
    return;
  }
  bool serials = (gc->serialNumber & ~kSerialChanged) != d->serialNumber;
  bool clipChanged = (changes & (GCSubwindowMode | GCClipXOrigin | GCClipYOrigin | GCClipMask)) || serials ||
                     !priv->compositeClip;
  sysValidateCompositeClip(gc, changes, d);
  if (rechoose) sysChooseDrawOps(gc, priv);
  if (rebuildPen) sysValidatePen(gc, priv, priv->passColor1, priv->passColor2);
  if (pixmap) sysTouchPixmap(sysPixmapNode(pixmap));
  sysSetRop2(dc, RopTwoTable[priv->alu & 15]);
  if (clipChanged) TakeClipRegion(gc, priv, dc, d);
  LeaveClipToDrawing(dc, priv);
  ChooseOpsForClip(gc, priv, pm);
}
